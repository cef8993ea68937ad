// What a module's resources become on disk, and the hosting pieces around
// controls: a window that hosts one, the property bag, and a window whose
// events a control sees first.
#include "movie_test_support.h"

#include "movie/ax_window.h"
#include "movie/control.h"
#include "movie/movie.h"
#include "movie/resource.h"

#include "support/qt_test_app.h"
#include "support/temp_dir.h"

#include <QContextMenuEvent>
#include <QTest>
#include <QWidget>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <sys/stat.h>

namespace fs = std::filesystem;
using movie::test::LoadMovie;
using movie::test::MakePlayer;

// The tests below find these by number and type together.
MOVIE_RESOURCE(228, "SWF", movie::kBusyMovie)
MOVIE_RESOURCE(229, "TXT", "")

namespace {

// TMPDIR pointed at a private folder for the test.
class TempFolderTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The value is copied at once because the pointer from getenv may not survive the setenv
        // below. A separate flag is kept so that TearDown can tell a variable that was unset from
        // one set to an empty text.
        const char* old = std::getenv("TMPDIR");
        saved_ = old ? old : "";
        hadTmpdir_ = old != nullptr;
        setenv("TMPDIR", temp.path().c_str(), 1);
    }
    void TearDown() override
    {
        if (hadTmpdir_)
            setenv("TMPDIR", saved_.c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

    // Counts the entries directly in the folder, so a leftover of any name is noticed.
    size_t FilesInTemp() const
    {
        return static_cast<size_t>(std::distance(fs::directory_iterator(temp.path()), fs::directory_iterator()));
    }

    orvane::test::TempDir temp;

private:
    std::string saved_;
    bool hadTmpdir_ = false;
};

// Records the events that reach it.
class EventLog : public QWidget {
public:
    std::vector<QEvent::Type> seen;

protected:
    // Only these two types are recorded, so paint, show and move events cannot disturb an exact
    // comparison of the log. Each event still goes on to QWidget.
    bool event(QEvent* event) override
    {
        if (event->type() == QEvent::MouseButtonPress || event->type() == QEvent::ContextMenu)
            seen.push_back(event->type());
        return QWidget::event(event);
    }
};

}  // namespace

TEST_F(TempFolderTest, AResourceBecomesANewPrivateFileEachTime)
{
    std::string first, second;
    ASSERT_TRUE(movie::ExtractResourceToTempFile(228, "SWF", &first));
    ASSERT_TRUE(movie::ExtractResourceToTempFile(228, "SWF", &second));
    // Two extractions of the same resource must not share a file, so one user of it cannot
    // overwrite the other's copy.
    EXPECT_NE(first, second);
    for (const std::string& path : {first, second}) {
        EXPECT_EQ(fs::path(path).parent_path(), fs::path(temp.path()));
        EXPECT_EQ(orvane::test::readFile(path), movie::kBusyMovie);
        struct stat status {};
        ASSERT_EQ(stat(path.c_str(), &status), 0);
        EXPECT_EQ(status.st_mode & 0777, 0600u) << path;
    }
    EXPECT_EQ(FilesInTemp(), 2u);
}

TEST_F(TempFolderTest, AResourceTheModuleLacksOrCannotWriteLeavesNoFile)
{
    struct Case {
        int id;
        const char* type;
    };
    // Number 228 exists, but not as an OCX, and 999 is not registered at all. Each call starts
    // with a path that is not empty, so the check after it proves that a failure clears the path.
    for (const Case& c : {Case{228, "OCX"}, Case{999, "SWF"}, Case{229, "TXT"}}) {
        std::string path = "left over";
        EXPECT_FALSE(movie::ExtractResourceToTempFile(c.id, c.type, &path)) << c.id << c.type;
        EXPECT_TRUE(path.empty());
    }
    EXPECT_EQ(FilesInTemp(), 0u);

    // A folder that does not exist makes creating the file fail although the resource itself is
    // there. TearDown puts the variable back.
    setenv("TMPDIR", (temp.path() + "/missing").c_str(), 1);
    std::string path;
    EXPECT_FALSE(movie::ExtractResourceToTempFile(228, "SWF", &path));
    EXPECT_EQ(FilesInTemp(), 0u);
}

TEST(ControlHosting, AHostedControlFillsItsWindowAndGoesWithIt)
{
    orvane::test::qtTestApp();
    orvane::test::TempDir folder;
    CComPtr<IMoviePlayer> player = MakePlayer();
    ASSERT_EQ(LoadMovie(player, folder, movie::kBusyMovie), S_OK);
    // Kept apart from the host so that the control can still be asked for its window after the
    // host is deleted.
    CComQIPtr<IOleWindow> oleWindow(player.p);

    // On the heap because the test must choose the moment the host goes, while the control's own
    // references live on.
    auto* host = new movie::CAxWindow;
    host->resize(120, 80);
    host->show();
    ASSERT_EQ(host->AttachControl(player), S_OK);
    QWidget* window = nullptr;
    ASSERT_EQ(oleWindow->GetWindow(&window), S_OK);
    EXPECT_EQ(window->parentWidget(), host);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 120, 80));
    // The control has to follow a later change of size as well as the size at the time it was
    // attached.
    host->resize(200, 50);
    EXPECT_EQ(window->geometry(), QRect(0, 0, 200, 50));

    CComPtr<IMoviePlayer> asked;
    EXPECT_EQ(host->QueryControl(&asked), S_OK);
    // Compares COM identity, as the same object may be reached through different interface
    // pointers.
    EXPECT_TRUE(asked.IsEqualObject(player));
    CComPtr<IUnknown> attached;
    EXPECT_EQ(movie::AtlAxGetControl(host, &attached), S_OK);
    EXPECT_TRUE(attached.IsEqualObject(player));
    attached.Release();
    asked.Release();

    // The player and oleWindow references keep the control alive here, so the E_FAIL below means
    // that its window was closed, not that the object is gone.
    delete host;
    EXPECT_EQ(oleWindow->GetWindow(&window), E_FAIL) << "the host closed the control when it went";

    // With no control attached, a query fails, while detaching reports S_FALSE because there is
    // nothing to undo. An unregistered ProgID gives the class string error.
    movie::CAxWindow empty;
    CComPtr<IMoviePlayer> none;
    EXPECT_EQ(empty.QueryControl(&none), E_FAIL);
    EXPECT_EQ(movie::AtlAxDetachControl(&empty), S_FALSE);
    EXPECT_EQ(empty.CreateControl("Orvane.NoSuchControl"), CO_E_CLASSSTRING);
}

TEST(ControlHosting, ThePropertyBagReadsNamesWithoutCaseAndConvertsToTheTypeAsked)
{
    CComPtr<IPropertyBag> bag =
        movie::CreatePropertyBag({{"_alignmode", CComVariant("LT")}, {"_scalemode", CComVariant(LONG(3))}});
    ASSERT_TRUE(bag);
    // An empty variant asks for the value in the type it is stored in.
    CComVariant text;
    EXPECT_EQ(bag->Read(CComBSTR("_AlignMode"), &text), S_OK);
    EXPECT_EQ(text.vt, VT_BSTR);
    EXPECT_EQ(ocom::FromBSTR(text.bstrVal), "LT");

    CComVariant asText;
    // The type set beforehand is the one asked for, so the stored long 3 comes back as "3". A null
    // BSTR is a valid empty string, so the variant may be cleared at any point.
    asText.vt = VT_BSTR;
    asText.bstrVal = nullptr;
    EXPECT_EQ(bag->Read(CComBSTR("_scalemode"), &asText), S_OK);
    EXPECT_EQ(ocom::FromBSTR(asText.bstrVal), "3");

    CComVariant asNumber;
    asNumber.vt = VT_I4;
    // The stored "LT" cannot become a number, which is a different error from a name the bag does
    // not hold.
    EXPECT_EQ(bag->Read(CComBSTR("_alignmode"), &asNumber), DISP_E_TYPEMISMATCH);
    CComVariant missing;
    EXPECT_EQ(bag->Read(CComBSTR("_movie"), &missing), E_INVALIDARG);

    CComVariant written(LONG(7));
    // The name was not in the initial list, so Write has to add it; reading it back in capitals
    // shows that written names ignore case as well.
    EXPECT_EQ(bag->Write(CComBSTR("_quality"), &written), S_OK);
    CComVariant read;
    EXPECT_EQ(bag->Read(CComBSTR("_QUALITY"), &read), S_OK);
    EXPECT_EQ(read.lVal, 7);
}

TEST(ControlHosting, AContainedWindowsHandlerSeesItsEventsFirst)
{
    orvane::test::qtTestApp();
    EventLog window;
    window.resize(50, 50);
    window.show();
    int handled = 0;
    // A true result stops the event here, and a false one lets it go on to the window.
    movie::CContainedWindow contained([&](QEvent* event) {
        ++handled;
        return event->type() == QEvent::ContextMenu;  // kept from the window
    });
    ASSERT_TRUE(contained.SubclassWindow(&window));
    EXPECT_FALSE(contained.SubclassWindow(&window)) << "one window at a time";

    QTest::mousePress(&window, Qt::RightButton, {}, QPoint(5, 5));
    // Sent by hand so that the test does not depend on whether the platform makes a menu event
    // from a right press.
    QContextMenuEvent menu(QContextMenuEvent::Mouse, QPoint(5, 5), window.mapToGlobal(QPoint(5, 5)));
    QApplication::sendEvent(&window, &menu);
    // Only a lower bound, because the handler also sees events that EventLog does not record.
    EXPECT_GT(handled, 0);
    EXPECT_EQ(window.seen, std::vector<QEvent::Type>{QEvent::MouseButtonPress});

    EXPECT_EQ(contained.UnsubclassWindow(), &window);
    // The same event that was held back before now reaches the window, which shows that the
    // handler is really gone.
    QApplication::sendEvent(&window, &menu);
    EXPECT_EQ(window.seen.back(), QEvent::ContextMenu);
    EXPECT_FALSE(contained.IsWindow());
}
