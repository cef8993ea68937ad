// The add and modify station dialog: the stream address found in fetched
// playlists served on 127.0.0.1 (and what is refused), a server that stalls
// while the dialog stays live and Cancel ends the fetch, the address
// history, the clipboard, and the station list's Add, Modify, Insert and
// double click through the real dialog.
#include "radio_test_support.h"

#include "views/radio/add_location_dlg.h"
#include "views/radio/playlist_fetch.h"

#include "app/framework/cmd_target.h"
#include "app/profile.h"
#include "app/resource.h"
#include "app/station_address.h"
#include "support/http_page_server.h"
#include "support/qt_test_app.h"
#include "support/temp_dir.h"

#include <QApplication>
#include <QCheckBox>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QTimer>

#include <functional>
#include <memory>

using namespace radio::test;
using orvane::test::HttpPageServer;
using orvane::test::qtRunUntil;

namespace {

// Bound of every wait on the fetch: generous for sanitizer builds on a busy machine.
constexpr int kWaitMs = 60000;

QComboBox* Address(QDialog& dialog) { return dialog.findChild<QComboBox*>(QStringLiteral("Control1024")); }
QPushButton* Retrieve(QDialog& dialog) { return dialog.findChild<QPushButton*>(QStringLiteral("Control1158")); }
QPushButton* Ok(QDialog& dialog) { return dialog.findChild<QPushButton*>(QStringLiteral("Control1")); }
QPushButton* Cancel(QDialog& dialog) { return dialog.findChild<QPushButton*>(QStringLiteral("Control2")); }
QLineEdit* Description(QDialog& dialog) { return dialog.findChild<QLineEdit*>(QStringLiteral("Control1135")); }
QComboBox* Genre(QDialog& dialog) { return dialog.findChild<QComboBox*>(QStringLiteral("Control1146")); }
QCheckBox* DefaultAction(QDialog& dialog) { return dialog.findChild<QCheckBox*>(QStringLiteral("Control1213")); }
QCheckBox* Recognize(QDialog& dialog) { return dialog.findChild<QCheckBox*>(QStringLiteral("Control1214")); }

std::string AddressText(QDialog& dialog) { return Address(dialog)->currentText().toStdString(); }

// Types into the address box as a user does (the "..." check runs on it).
void TypeAddress(QDialog& dialog, const std::string& text)
{
    QLineEdit* edit = Address(dialog)->lineEdit();
    edit->selectAll();
    QTest::keyClick(edit, Qt::Key_Backspace);
    QTest::keyClicks(edit, QString::fromStdString(text));
}

// The texts of the dialog's message box of that name; "" while none is shown.
std::string ShownMessage(QDialog& dialog, const char* name)
{
    auto* box = dialog.findChild<QMessageBox*>(QString::fromUtf8(name));
    return box && box->isVisible() ? (box->text() + " / " + box->informativeText()).toStdString() : std::string();
}

// The fetch's error box.
std::string FetchError(QDialog& dialog) { return ShownMessage(dialog, "FetchError"); }

class AddLocationDlgTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::qtTestApp();
        QGuiApplication::clipboard()->clear();
        options.m_nNewURLAction = 0;
    }

    // An Add dialog shown (not modal) with an empty address.
    std::unique_ptr<CAddLocationDlg> OpenAdd()
    {
        auto dialog = std::make_unique<CAddLocationDlg>("", "", "", nullptr, FALSE, -1, &options);
        dialog->OnInitDialog();
        dialog->show();
        return dialog;
    }

    // Types the address, presses "..." and waits for the fetch's end.
    void Fetch(CAddLocationDlg& dialog, const std::string& url)
    {
        TypeAddress(dialog, url);
        ASSERT_TRUE(Retrieve(dialog)->isEnabled()) << url;
        Retrieve(dialog)->click();
        ASSERT_TRUE(qtRunUntil([&] { return !dialog.IsFetching(); }, kWaitMs));
    }

    CMainOptions options;
    HttpPageServer server;
};

TEST(PlaylistText, TheFirstMmsOrElseTheFirstHttpAddressIsTheStream)
{
    const struct {
        const char* text;
        const char* url;
    } cases[] = {
        {"[playlist]\r\nNumberOfEntries=1\r\nFile1=http://a.test:8000/live\r\nTitle1=A\r\n", "http://a.test:8000/live"},
        {"#EXTM3U\n#EXTINF:-1,B\nhttp://b.test/stream?x=1&y=2\n", "http://b.test/stream?x=1&y=2"},
        {"<asx version=\"3.0\"><entry><ref href=\"http://c.test/x\"/><ref href=\"mms://c.test/y\"/></entry></asx>",
         "mms://c.test/y"},
        // "mms" inside a word: the first http counts, not a later mms:
        {"comms ok http://d.test/a mms://d.test/b", "http://d.test/a"},
        {"mmsh://e.test/s\n", "mmsh://e.test/s"},
        {"File1=https://f.test/s.mp3\n", "https://f.test/s.mp3"},
        // The address ends before a blank, a quote, '<' or a line end.
        {"http://g.test/a b", "http://g.test/a"},
        {"\"http://g.test/b\"", "http://g.test/b"},
        {"<ref href=http://g.test/c></ref>", "http://g.test/c"},
        {"http://g.test/d\r\nhttp://g.test/e", "http://g.test/d"},
        // Case counts.
        {"HTTP://h.test/", ""},
        {"[playlist]\nFile1=/home/me/a.mp3\n", ""},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FindStreamUrl(c.text), c.url) << c.text;
}

TEST(AddLocationDlgValues, GenresLoseTheirSubGenreMarkAndPlaylistAddressesAreKnownInAnyCase)
{
    EXPECT_EQ(CAddLocationDlg::CutGenre("- Punk"), "Punk");
    EXPECT_EQ(CAddLocationDlg::CutGenre("-=[Top 25 Streams]=-"), "=[Top 25 Streams]=-");
    EXPECT_EQ(CAddLocationDlg::CutGenre(" -- Jazz \t "), "Jazz");
    EXPECT_EQ(CAddLocationDlg::CutGenre("R&B/Soul"), "R&B/Soul");
    EXPECT_EQ(CAddLocationDlg::CutGenre(""), "");
    for (const char* url : {"http://a/LIST.PLS", "http://a/x.m3u?id=1", "a.asx", "http://a/b.RAM"})
        EXPECT_TRUE(CAddLocationDlg::IsPlaylistAddress(url)) << url;
    for (const char* url : {"http://a/stream", "http://a/x.mp3", "", "http://a/pls"})
        EXPECT_FALSE(CAddLocationDlg::IsPlaylistAddress(url)) << url;
}

TEST_F(AddLocationDlgTest, TheFetchPutsTheStreamOfAServedPlaylistIntoTheAddressBox)
{
    server.setPage("/radio.pls", "[playlist]\nNumberOfEntries=2\nFile1=http://one.test:8000/\nFile2=http://two.test/\n",
                   "audio/x-scpls");
    server.setPage("/radio.m3u", "#EXTM3U\r\n#EXTINF:-1,One & Two\r\nhttp://one.test/live?a=1&b=2\r\n",
                   "audio/x-mpegurl");
    server.setPage("/radio.asx", "<ASX version=\"3\"><Entry><Ref href=\"mms://wm.test/live\" /></Entry></ASX>",
                   "video/x-ms-asf");
    server.setRedirect("/moved.pls", server.url("/radio.pls"));
    const struct {
        const char* path;
        const char* stream;
    } cases[] = {
        {"/radio.pls", "http://one.test:8000/"},
        {"/radio.m3u", "http://one.test/live?a=1&b=2"},
        {"/radio.asx", "mms://wm.test/live"},
        {"/moved.pls", "http://one.test:8000/"},
    };
    for (const auto& c : cases) {
        auto dialog = OpenAdd();
        Fetch(*dialog, server.url(c.path));
        EXPECT_EQ(AddressText(*dialog), c.stream) << c.path;
        EXPECT_EQ(FetchError(*dialog), "") << c.path;
        EXPECT_TRUE(Address(*dialog)->isEnabled());
        EXPECT_TRUE(Ok(*dialog)->isEnabled());
        EXPECT_FALSE(Retrieve(*dialog)->isEnabled());
        // OK takes the found address.
        Ok(*dialog)->click();
        EXPECT_EQ(dialog->result(), QDialog::Accepted);
        EXPECT_EQ(dialog->GetUrl(), c.stream);
    }
}

TEST_F(AddLocationDlgTest, AnAnswerThatIsNoPlaylistOfStreamsSaysWhyAndGivesTheAddressBack)
{
    server.setPage("/page.pls", "<!DOCTYPE html><html><body><a href=\"http://ads.test/\">x</a></body></html>");
    server.setPage("/bare.m3u", "\n  <html><head><link href=\"http://css.test/a.css\"></head></html>",
                   "audio/x-mpegurl");
    server.setPage("/files.m3u", "#EXTM3U\n#EXTINF:1,Song\nfile:///home/me/song.mp3\n/home/me/b.mp3\n",
                   "audio/x-mpegurl");
    server.setPage("/files.pls", "[playlist]\nFile1=C:\\music\\a.mp3\nNumberOfEntries=1\n", "audio/x-scpls");
    server.setPage("/none.pls", "[playlist]\nNumberOfEntries=0\n", "audio/x-scpls");
    server.setPage("/empty.pls", "", "audio/x-scpls");
    server.setPage("/big.m3u", "http://big.test/\n" + std::string(2 * 1024 * 1024, '#'), "audio/x-mpegurl");
    const struct {
        std::string path;
        const char* reason;
    } cases[] = {
        {"/page.pls", "web page"},
        {"/bare.m3u", "web page"},
        {"/files.m3u", "files on a computer"},
        {"/files.pls", "files on a computer"},
        {"/none.pls", "no stream address"},
        {"/empty.pls", "sent nothing"},
        {"/big.m3u", "more than 1024 KB"},
        {"/missing.pls", "HTTP 404"},
    };
    for (const auto& c : cases) {
        auto dialog = OpenAdd();
        const std::string typed = server.url(c.path);
        Fetch(*dialog, typed);
        const std::string error = FetchError(*dialog);
        EXPECT_NE(error.find("Cannot fetch radio URL"), std::string::npos) << c.path << ": " << error;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.path << ": " << error;
        EXPECT_EQ(AddressText(*dialog), typed);
        EXPECT_TRUE(dialog->isVisible());
        EXPECT_TRUE(Ok(*dialog)->isEnabled());
    }
}

TEST_F(AddLocationDlgTest, AStallingServerLeavesTheDialogLiveAndCancelEndsTheFetchAtOnce)
{
    server.setPage("/slow.pls", "File1=http://late.test/\n", "audio/x-scpls");
    server.setDelay("/slow.pls", 10 * 60 * 1000);
    CAddLocationDlg dialog("", "", "", nullptr, FALSE, -1, &options);
    int result = -1;
    bool sawLiveDialog = false;
    qint64 cancelMs = -1;
    // The user's steps, taken from inside the dialog's own loop.
    QTimer::singleShot(0, &dialog, [&] {
        TypeAddress(dialog, server.url("/slow.pls"));
        Retrieve(dialog)->click();
    });
    QTimer poll;
    poll.setInterval(20);
    QObject::connect(&poll, &QTimer::timeout, &dialog, [&] {
        if (server.requestCount("/slow.pls") == 0 || !dialog.IsFetching())
            return;
        poll.stop();
        // The dialog answers while the server says nothing.
        EXPECT_EQ(AddressText(dialog), CAddLocationDlg::kRetrievingText);
        EXPECT_FALSE(Address(dialog)->isEnabled());
        EXPECT_FALSE(Ok(dialog)->isEnabled());
        QTest::keyClicks(Description(dialog), QStringLiteral("typed meanwhile"));
        sawLiveDialog = Description(dialog)->text() == QStringLiteral("typed meanwhile");
        QElapsedTimer clock;
        clock.start();
        Cancel(dialog)->click();
        cancelMs = clock.elapsed();
        EXPECT_FALSE(dialog.IsFetching());
    });
    poll.start();
    result = dialog.DoModal();
    EXPECT_EQ(result, IDCANCEL);
    EXPECT_TRUE(sawLiveDialog);
    EXPECT_FALSE(dialog.IsFetching());
    // Far below the server's ten minutes: the stop woke the transfer.
    EXPECT_GE(cancelMs, 0);
    EXPECT_LT(cancelMs, 30000);
    // Nothing of the stopped fetch comes back later.
    qtRunUntil([] { return false; }, 200);
    EXPECT_EQ(FetchError(dialog), "");
}

TEST_F(AddLocationDlgTest, AServerSilentPastTheStallBoundEndsTheFetchWithAMessage)
{
    server.setPage("/silent.pls", "File1=http://late.test/\n", "audio/x-scpls");
    server.setDelay("/silent.pls", 10 * 60 * 1000);
    auto dialog = OpenAdd();
    PLAYLIST_FETCH_LIMITS limits;
    limits.stallTimeoutMs = 1000;
    dialog->SetFetchLimits(limits);
    Fetch(*dialog, server.url("/silent.pls"));
    EXPECT_NE(FetchError(*dialog).find("did not answer in time"), std::string::npos) << FetchError(*dialog);
    EXPECT_EQ(AddressText(*dialog), server.url("/silent.pls"));
}

TEST_F(AddLocationDlgTest, ADialogClosedOrDestroyedDuringAFetchStopsAndJoinsItsWorker)
{
    server.setPage("/slow.pls", "File1=http://late.test/\n", "audio/x-scpls");
    server.setDelay("/slow.pls", 10 * 60 * 1000);
    // Escape, and the window's close button, end the fetch as Cancel does.
    for (const bool destroy : {false, true}) {
        auto dialog = OpenAdd();
        const int before = server.requestCount("/slow.pls");
        TypeAddress(*dialog, server.url("/slow.pls"));
        Retrieve(*dialog)->click();
        ASSERT_TRUE(qtRunUntil([&] { return server.requestCount("/slow.pls") > before; }, kWaitMs));
        ASSERT_TRUE(dialog->IsFetching());
        if (destroy) {
            dialog.reset();
        } else {
            QTest::keyClick(dialog.get(), Qt::Key_Escape);
            EXPECT_FALSE(dialog->IsFetching());
            EXPECT_FALSE(dialog->isVisible());
            // Its address came back, the way it was typed.
            EXPECT_EQ(AddressText(*dialog), server.url("/slow.pls"));
        }
    }
}

TEST_F(AddLocationDlgTest, AddressesGivenAtOkAreOfferedAgainNewestKeptWithoutLogins)
{
    for (const char* url : {"http://b.test/", "http://a.test/", "http://user:secret@c.test/s", "http://b.test/"}) {
        auto dialog = OpenAdd();
        TypeAddress(*dialog, url);
        // Enter in the address box closes the dialog as OK does.
        QTest::keyClick(Address(*dialog)->lineEdit(), Qt::Key_Return);
        ASSERT_EQ(dialog->result(), QDialog::Accepted);
        ASSERT_EQ(dialog->GetUrl(), url);
    }
    auto dialog = OpenAdd();
    EXPECT_EQ(dialog->GetHistory(), (std::vector<std::string>{"http://a.test/", "http://b.test/", "http://c.test/s"}));
    EXPECT_EQ(AddressText(*dialog), "");

    // A Modify shows no history but keeps it when it adds its address.
    CAddLocationDlg modify("http://d.test/x.pls", "Jazz", "D", nullptr, FALSE, 1, &options);
    modify.OnInitDialog();
    modify.show();
    EXPECT_TRUE(modify.GetHistory().empty());
    EXPECT_TRUE(Retrieve(modify)->isEnabled());
    Ok(modify)->click();
    EXPECT_EQ(OpenAdd()->GetHistory(),
              (std::vector<std::string>{"http://a.test/", "http://b.test/", "http://c.test/s", "http://d.test/x.pls"}));

    // The oldest go beyond the history's size.
    for (int i = 0; i < CAddLocationDlg::kHistorySize; ++i) {
        auto more = OpenAdd();
        TypeAddress(*more, "http://n" + std::to_string(100 + i) + ".test/");
        Ok(*more)->click();
    }
    const std::vector<std::string> history = OpenAdd()->GetHistory();
    EXPECT_EQ(history.size(), static_cast<size_t>(CAddLocationDlg::kHistorySize));
    EXPECT_EQ(history.front(), "http://n100.test/");
}

TEST_F(AddLocationDlgTest, ALongAddressInTheHistoryLeavesTheDialogAtItsUsualWidth)
{
    const int usual = OpenAdd()->width();
    // A long address: a path and a query a page handed over.
    std::string url = "http://127.0.0.1:8000/stream?";
    while (url.size() < 422)
        url += "session=0123456789abcdef&";
    auto typed = OpenAdd();
    TypeAddress(*typed, url);
    Ok(*typed)->click();
    ASSERT_EQ(typed->result(), QDialog::Accepted);

    auto dialog = OpenAdd();
    ASSERT_EQ(dialog->GetHistory(), std::vector<std::string>{url});
    EXPECT_EQ(dialog->width(), usual);
    EXPECT_LE(dialog->frameGeometry().width(), dialog->screen()->availableGeometry().width());
    // The address box still shows a typical address whole.
    const QString typical = QStringLiteral("http://stream.example.org:8000/live/radio-station.mp3");
    EXPECT_GE(Address(*dialog)->lineEdit()->width(), Address(*dialog)->fontMetrics().horizontalAdvance(typical));
}

TEST_F(AddLocationDlgTest, AnAddressThatCannotBeAStreamIsRefusedWithItsReasonAndTheDialogStays)
{
    const auto errorShown = [](QDialog& dialog) { return ShownMessage(dialog, "AddressError"); };
    const struct {
        std::string typed;
        const char* reason;
    } bads[] = {
        {"htp//bad address::", "it holds a blank"},
        {"http://", "it names no host"},
        {"http://host.test/a\r\nX-Injected: yes", "control character"},
        {"http://host.test/a\x01", "control character"},
    };
    for (const auto& bad : bads) {
        SCOPED_TRACE(PrintableAddress(bad.typed));
        auto dialog = OpenAdd();
        Address(*dialog)->setEditText(QString::fromStdString(bad.typed));
        Ok(*dialog)->click();
        EXPECT_TRUE(dialog->isVisible()) << "the dialog stays for the address to be mended";
        EXPECT_NE(dialog->result(), QDialog::Accepted);
        const std::string shown = errorShown(*dialog);
        EXPECT_NE(shown.find(bad.reason), std::string::npos) << shown;
        EXPECT_EQ(shown.find_first_of("\r\n\x01"), std::string::npos) << "shown escaped";
        dialog->findChild<QMessageBox*>(QStringLiteral("AddressError"))->accept();
        QCoreApplication::processEvents();
        EXPECT_TRUE(Address(*dialog)->lineEdit()->hasSelectedText()) << "the address chosen for retyping";
    }

    // The playlist fetch refuses it as well, before any request.
    auto dialog = OpenAdd();
    TypeAddress(*dialog, "http://bad host.test/list.pls");
    ASSERT_TRUE(Retrieve(*dialog)->isEnabled());
    Retrieve(*dialog)->click();
    EXPECT_FALSE(dialog->IsFetching());
    EXPECT_NE(errorShown(*dialog).find("it holds a blank"), std::string::npos);

    // Blanks at both ends are cut, not refused.
    dialog = OpenAdd();
    TypeAddress(*dialog, "  http://padded.test/live \t");
    Ok(*dialog)->click();
    ASSERT_EQ(dialog->result(), QDialog::Accepted);
    EXPECT_EQ(dialog->GetUrl(), "http://padded.test/live");
}

TEST_F(AddLocationDlgTest, AddTakesTheClipboardAndShowsTheDefaultActionTheOptionsName)
{
    QGuiApplication::clipboard()->setText(QStringLiteral("  http://clip.test/LIST.PLS\nsecond line"));
    const struct {
        int action;
        const char* text;  // null: hidden
    } cases[] = {{0, "Play &now"}, {1, "Record &now"}, {2, "Play && Record &now"}, {3, nullptr}};
    for (const auto& c : cases) {
        options.m_nNewURLAction = c.action;
        auto dialog = OpenAdd();
        EXPECT_EQ(dialog->windowTitle(), QStringLiteral("Add Location"));
        EXPECT_EQ(Ok(*dialog)->text(), QStringLiteral("Add"));
        EXPECT_EQ(AddressText(*dialog), "http://clip.test/LIST.PLS");
        EXPECT_TRUE(Retrieve(*dialog)->isEnabled());
        EXPECT_EQ(DefaultAction(*dialog)->isVisible(), c.text != nullptr);
        if (c.text) {
            EXPECT_EQ(DefaultAction(*dialog)->text().toStdString(), c.text);
        }
        EXPECT_EQ(dialog->IsDefaultActionNow(), c.text ? TRUE : FALSE);
    }

    // A found station keeps its own address; the genre list and the option's recognition show.
    options.m_bRecognizeTracks = 0;
    CAddLocationDlg found("http://found.test/", "- Punk", "Found", nullptr, TRUE, -1, &options);
    found.OnInitDialog();
    found.show();
    EXPECT_EQ(AddressText(found), "http://found.test/");
    EXPECT_EQ(Genre(found)->count(), 77);
    EXPECT_EQ(Genre(found)->currentText(), QStringLiteral("- Punk"));
    EXPECT_FALSE(Recognize(found)->isChecked());
    Ok(found)->click();
    LOCATION_ENTRY entry;
    found.FillLocation(&entry);
    found.FillLocation(nullptr);
    EXPECT_EQ(entry.URL, "http://found.test/");
    EXPECT_EQ(entry.Genre, "Punk");
    EXPECT_EQ(entry.Description, "Found");
    EXPECT_EQ(entry.TrackRecognition, 0);
}

// A station found by the search or in the navigator is confirmed in the same
// dialog: one whose address no station is played over is refused there, with
// the address as found kept in the box, and only Cancel or a mended address
// ends it.
TEST_F(AddLocationDlgTest, AFoundAddressNoStationIsPlayedOverIsRefusedInTheDialog)
{
    for (const char* found : {"http://127.0.0.1:99999/listen.pls", "ftp://host/x.pls", "file:///etc/list.pls"}) {
        SCOPED_TRACE(found);
        std::string url = found, genre = "Jazz", description = "Found";
        BOOL recognize = TRUE, defaultAction = TRUE;
        int tries = 0;
        QTimer::singleShot(0, [&] {
            auto* dialog = qobject_cast<CAddLocationDlg*>(QApplication::activeModalWidget());
            ASSERT_TRUE(dialog);
            EXPECT_EQ(AddressText(*dialog), found);
            Ok(*dialog)->click();
            QCoreApplication::processEvents();
            EXPECT_NE(ShownMessage(*dialog, "AddressError").find(CheckStationAddress(found).reason), std::string::npos);
            dialog->findChild<QMessageBox*>(QStringLiteral("AddressError"))->accept();
            QCoreApplication::processEvents();
            EXPECT_TRUE(dialog->isVisible());
            EXPECT_EQ(AddressText(*dialog), found);
            ++tries;
            TypeAddress(*dialog, "http://mended.test/listen.pls");
            Ok(*dialog)->click();
        });
        EXPECT_TRUE(RunAddFoundLocationDialog(nullptr, url, genre, description, recognize, defaultAction));
        EXPECT_EQ(tries, 1);
        EXPECT_EQ(url, "http://mended.test/listen.pls");
    }
}

// The station list's commands, each answered through the real dialog.
class AddLocationCommandsTest : public StationListTest {
protected:
    // Answers the next add station dialog as a user would: fill(dialog),
    // then OK when it returns true, else Cancel. Counts the dialogs seen.
    void AnswerNextDialog(const std::function<bool(CAddLocationDlg&)>& fill, int triesLeft = 1500)
    {
        QTimer::singleShot(triesLeft == 1500 ? 0 : 20, [this, fill, triesLeft] {
            auto* dialog = qobject_cast<CAddLocationDlg*>(QApplication::activeModalWidget());
            if (!dialog) {
                if (triesLeft > 0)
                    AnswerNextDialog(fill, triesLeft - 1);
                return;
            }
            ++dialogs;
            if (fill(*dialog))
                Ok(*dialog)->click();
            else
                Cancel(*dialog)->click();
        });
    }

    int dialogs = 0;
};

TEST_F(AddLocationCommandsTest, AddMakesTheStationAndRunsTheDefaultActionWhenTicked)
{
    host.options.m_nNewURLAction = 0;
    AnswerNextDialog([](CAddLocationDlg& dialog) {
        TypeAddress(dialog, "new.test:8000/live");
        QTest::keyClicks(Description(dialog), QStringLiteral("New & Live"));
        Genre(dialog)->setCurrentIndex(Genre(dialog)->findText(QStringLiteral("- Techno")));
        Recognize(dialog)->setChecked(false);
        return true;
    });
    list->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr);
    ASSERT_EQ(dialogs, 1);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(0, COLUMN_LOCATION), "http://new.test:8000/live");
    EXPECT_EQ(Cell(0, COLUMN_DESCRIPTION), "New & Live");
    EXPECT_EQ(Cell(0, COLUMN_GENRE), "Techno");
    EXPECT_EQ(list->GetRowData(0)->TrackRecognition, 0);
    EXPECT_TRUE(list->IsPlaying(0));

    // Unticked, or cancelled: nothing runs; Cancel adds nothing.
    AnswerNextDialog([](CAddLocationDlg& dialog) {
        TypeAddress(dialog, "http://quiet.test/");
        DefaultAction(dialog)->setChecked(false);
        return true;
    });
    manager->calls.clear();
    list->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 2);
    EXPECT_TRUE(manager->CallsOf("AsyncPlay").empty());
    AnswerNextDialog([](CAddLocationDlg& dialog) {
        TypeAddress(dialog, "http://never.test/");
        return false;
    });
    list->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(dialogs, 3);
    EXPECT_EQ(list->GetItemCount(), 2);

    // An empty address adds nothing and runs nothing.
    AnswerNextDialog([](CAddLocationDlg&) { return true; });
    list->OnCmdMsg(ID_ADD_LOCATION, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(list->GetItemCount(), 2);
}

// A modified station reaches the station file a moment later, also when
// only its track recognition changed (the address emptied).
TEST_F(AddLocationCommandsTest, AModifiedStationReachesTheStationFileAMomentLater)
{
    const std::string path = CLocationList::GetStationFilePath();
    Add("http://a.test/", 0);
    ASSERT_TRUE(StationFileSaved(*list));
    Select(0);
    AnswerNextDialog([](CAddLocationDlg& dialog) {
        TypeAddress(dialog, "http://b.test/");
        Description(dialog)->setText(QStringLiteral("Bee"));
        return true;
    });
    list->OnCmdMsg(ID_MODIFY_LOCATION, CN_COMMAND, nullptr, nullptr);
    ASSERT_TRUE(StationFileSaved(*list));
    EXPECT_NE(orvane::test::readFile(path).find("<URL>http://b.test/</URL>"), std::string::npos);
    EXPECT_NE(orvane::test::readFile(path).find("<Description>Bee</Description>"), std::string::npos);

    AnswerNextDialog([](CAddLocationDlg& dialog) {
        TypeAddress(dialog, "   ");
        Recognize(dialog)->setChecked(true);
        return true;
    });
    list->OnCmdMsg(ID_MODIFY_LOCATION, CN_COMMAND, nullptr, nullptr);
    ASSERT_EQ(dialogs, 2);
    EXPECT_EQ(list->GetRowData(0)->TrackRecognition, 1);
    ASSERT_TRUE(StationFileSaved(*list));
    EXPECT_NE(orvane::test::readFile(path).find("TrackRecognition=\"1\""), std::string::npos);
}

TEST_F(AddLocationCommandsTest, ModifyShowsTheStationAndWritesItBack)
{
    Add("http://a.test/", 1);
    Add("http://b.test/", 0);
    list->SetCellText(1, COLUMN_DESCRIPTION, "Bee");
    list->SetCellText(1, COLUMN_GENRE, "Jazz");
    const UINT id = list->GetLocationId(1);
    Select(1);
    std::string shownUrl, shownGenre, shownDescription;
    bool shownRecognize = true, shownDefaultAction = true;
    AnswerNextDialog([&](CAddLocationDlg& dialog) {
        shownUrl = AddressText(dialog);
        shownGenre = Genre(dialog)->currentText().toStdString();
        shownDescription = Description(dialog)->text().toStdString();
        shownRecognize = Recognize(dialog)->isChecked();
        shownDefaultAction = DefaultAction(dialog)->isVisible();
        EXPECT_EQ(Ok(dialog)->text(), QStringLiteral("Modify"));
        EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Modify Location"));
        TypeAddress(dialog, "b.test/other.asx");
        Description(dialog)->setText(QStringLiteral("Bee two"));
        Genre(dialog)->setEditText(QStringLiteral("- Swing"));
        Recognize(dialog)->setChecked(true);
        return true;
    });
    list->OnCmdMsg(ID_MODIFY_LOCATION, CN_COMMAND, nullptr, nullptr);
    ASSERT_EQ(dialogs, 1);
    EXPECT_EQ(shownUrl, "http://b.test/");
    EXPECT_EQ(shownGenre, "Jazz");
    EXPECT_EQ(shownDescription, "Bee");
    EXPECT_FALSE(shownRecognize);
    EXPECT_FALSE(shownDefaultAction);
    EXPECT_EQ(Cell(1, COLUMN_LOCATION), "mms://b.test/other.asx");
    EXPECT_EQ(Cell(1, COLUMN_DESCRIPTION), "Bee two");
    EXPECT_EQ(Cell(1, COLUMN_GENRE), "Swing");
    EXPECT_EQ(list->GetRowData(1)->TrackRecognition, 1);
    EXPECT_EQ(list->GetLocationId(1), id);
    EXPECT_EQ(list->FindByUrl("mms://b.test/other.asx"), 1);
    EXPECT_EQ(list->FindByUrl("http://b.test/"), -1);

    // The scheme an address is given, and one the list holds already.
    const struct {
        const char* typed;
        const char* kept;
    } cases[] = {
        {"host.test:8000/live", "http://host.test:8000/live"},
        {"host:8000/live", "http://host:8000/live"},
        {"https://secure.test/s  ", "https://secure.test/s"},
        {"MMSU://wm.test/x", "MMSU://wm.test/x"},
        {"wm.test/y.ASF", "mms://wm.test/y.ASF"},
        {"http://A.TEST/", "http://b.test/y"},  // the first row's: refused
        {"   ", "http://b.test/y"},  // emptied: only the recognition changes
    };
    list->SetCellText(1, COLUMN_LOCATION, "http://b.test/y");
    for (const auto& c : cases) {
        host.errors.clear();
        AnswerNextDialog([&c](CAddLocationDlg& dialog) {
            TypeAddress(dialog, c.typed);
            return true;
        });
        list->OnCmdMsg(ID_MODIFY_LOCATION, CN_COMMAND, nullptr, nullptr);
        EXPECT_EQ(Cell(1, COLUMN_LOCATION), c.kept) << c.typed;
        if (std::string(c.typed) == "http://A.TEST/") {
            ASSERT_EQ(host.errors.size(), 1u);
            EXPECT_NE(host.errors[0].find("already holds"), std::string::npos);
            EXPECT_EQ(Cell(0, COLUMN_LOCATION), "http://a.test/");
        } else {
            EXPECT_TRUE(host.errors.empty()) << c.typed;
            list->SetCellText(1, COLUMN_LOCATION, "http://b.test/y");
        }
    }
    EXPECT_EQ(list->GetItemCount(), 2);

    // A row above it goes while the dialog is open: the station itself is written.
    Select(1);
    AnswerNextDialog([this](CAddLocationDlg& dialog) {
        list->DeleteRowData(0);
        list->DeleteItem(0);
        TypeAddress(dialog, "http://moved.test/");
        return true;
    });
    list->OnCmdMsg(ID_MODIFY_LOCATION, CN_COMMAND, nullptr, nullptr);
    ASSERT_EQ(list->GetItemCount(), 1);
    EXPECT_EQ(Cell(0, COLUMN_LOCATION), "http://moved.test/");
    EXPECT_EQ(list->GetLocationId(0), id);
}

// Add and Modify, as the user meets them: an address no station is played
// over is refused in the dialog with the reason, and the dialog stays with
// the address as typed until it is mended or the user cancels; the list
// stays as it was.
TEST_F(AddLocationCommandsTest, AddAndModifyRefuseWhatNoStationIsPlayedOverAndKeepWhatWasTyped)
{
    const struct {
        const char* typed;
        const char* reason;
    } bads[] = {
        {"file:///etc/passwd", "it names a file on this computer (a station address begins with http:// or mms://)"},
        {"ftp://host/x", "it begins with ftp: (a station address begins with http:// or mms://)"},
        {"javascript:alert(1)", "it begins with javascript: (a station address begins with http:// or mms://)"},
        {"http://127.0.0.1:99999/", "it names port 99999 (a port is a number from 1 to 65535)"},
    };
    Add("http://a.test/", 1);
    for (const UINT command : {ID_ADD_LOCATION, ID_MODIFY_LOCATION}) {
        for (const auto& bad : bads) {
            SCOPED_TRACE(std::string(command == ID_ADD_LOCATION ? "Add " : "Modify ") + bad.typed);
            Select(0);
            AnswerNextDialog([&bad](CAddLocationDlg& dialog) {
                TypeAddress(dialog, bad.typed);
                QTest::keyClick(Description(dialog), Qt::Key_A);
                Ok(dialog)->click();
                QCoreApplication::processEvents();
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_NE(dialog.result(), QDialog::Accepted);
                EXPECT_EQ(ShownMessage(dialog, "AddressError"),
                          std::string(bad.typed) + " is not a stream address. / It cannot be played: " + bad.reason +
                              ".");
                dialog.findChild<QMessageBox*>(QStringLiteral("AddressError"))->accept();
                QCoreApplication::processEvents();
                EXPECT_TRUE(dialog.isVisible());
                EXPECT_EQ(AddressText(dialog), bad.typed) << "what was typed stays, to be mended";
                EXPECT_EQ(Description(dialog)->text().right(1), QStringLiteral("a"));
                return false;
            });
            list->OnCmdMsg(command, CN_COMMAND, nullptr, nullptr);
            EXPECT_EQ(list->GetItemCount(), 1);
            EXPECT_EQ(Cell(0, COLUMN_LOCATION), "http://a.test/");
        }
    }
    EXPECT_EQ(dialogs, 8);
    EXPECT_TRUE(host.errors.empty());
    EXPECT_TRUE(manager->CallsOf("Async").empty());
}

TEST_F(AddLocationCommandsTest, InsertAndDoubleClickOpenTheDialogThatFitsTheRow)
{
    Add("http://a.test/");
    Add("http://b.test/");
    list->show();
    const auto doubleClickRow = [this](int row) {
        const QPoint at = row < 0 ? QPoint(20, list->viewport()->height() - 5)
                                  : list->visualRect(list->model()->index(row, 0)).center();
        QTest::mouseDClick(list->viewport(), Qt::LeftButton, Qt::NoModifier, at);
    };
    std::vector<std::string> titles;
    const auto look = [&titles](CAddLocationDlg& dialog) {
        titles.push_back(dialog.windowTitle().toStdString());
        return false;
    };

    AnswerNextDialog(look);
    QKeyEvent insert(QEvent::KeyRelease, Qt::Key_Insert, Qt::NoModifier);
    QApplication::sendEvent(list.get(), &insert);

    Select(0);
    AnswerNextDialog(look);
    doubleClickRow(0);

    // Below the rows nothing is selected: Add.
    AnswerNextDialog(look);
    doubleClickRow(-1);
    EXPECT_EQ(titles, (std::vector<std::string>{"Add Location", "Modify Location", "Add Location"}));

    // A playing row: nothing, and Modify is not offered.
    Select(1);
    list->OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, nullptr);
    ASSERT_TRUE(list->IsPlaying(1));
    AnswerNextDialog(look);  // would close a dialog that must not come
    doubleClickRow(1);
    EXPECT_EQ(dialogs, 3);
    CCmdUI state(ID_MODIFY_LOCATION);
    list->OnCmdMsg(ID_MODIFY_LOCATION, CN_UPDATE_COMMAND_UI, &state, nullptr);
    EXPECT_FALSE(state.m_bEnabled);
    CCmdUI add(ID_ADD_LOCATION);
    list->OnCmdMsg(ID_ADD_LOCATION, CN_UPDATE_COMMAND_UI, &add, nullptr);
    EXPECT_TRUE(add.m_bEnabled);
}

}  // namespace
