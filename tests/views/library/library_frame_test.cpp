// The Library view's frame: its panes and their sizes kept by the director,
// command routing to the burn list first, the folder panes.
#include "views/library/library_frame.h"
#include "views/library/library_view.h"

#include "library_fixture.h"
#include "support/qt_test_app.h"

#include "app/file_icon_cache.h"
#include "app/framework/view.h"
#include "app/main_director.h"
#include "app/my_splitter.h"
#include "app/profile.h"
#include "app/resource.h"

#include <QApplication>
#include <QFileSystemModel>
#include <QImage>
#include <QScrollBar>
#include <QTest>

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace {

class LibraryFrameTest : public library::test::LibraryFixture {
protected:
    // "Woche 1" with two short recordings.
    fs::path MakeWeek()
    {
        const fs::path week = root / "Woche 1";
        fs::create_directories(week);
        MakeMp3(week / "a.mp3", 2);
        MakeMp3(week / "b.mp3", 2);
        return week;
    }
};

bool runUntil(const std::function<bool()>& done) { return orvane::test::qtRunUntil(done); }

// A desktop icon theme with many folders and few icons, as the program's
// icon theme while it lives: what it lacks is searched for through all its
// folders at every asking.
class SparseIconTheme {
public:
    explicit SparseIconTheme(const fs::path& base)
        : m_searchPaths(QIcon::themeSearchPaths()), m_name(QIcon::themeName())
    {
        const fs::path theme = base / "Sparse";
        std::string directories, sections;
        for (const char* size : {"16x16", "22x22", "24x24", "32x32", "48x48", "64x64"})
            for (const char* context : {"actions", "apps", "devices", "mimetypes", "places", "status"}) {
                const std::string folder = std::string(size) + "/" + context;
                fs::create_directories(theme / folder);
                directories += (directories.empty() ? "" : ",") + folder;
                sections +=
                    "[" + folder + "]\nSize=" + std::string(size, std::string(size).find('x')) + "\nType=Fixed\n\n";
            }
        orvane::test::writeFile((theme / "index.theme").string(),
                                "[Icon Theme]\nName=Sparse\nDirectories=" + directories + "\n\n" + sections);
        QImage image(16, 16, QImage::Format_ARGB32);
        image.fill(Qt::darkCyan);
        image.save(QString::fromStdString((theme / "16x16/mimetypes/audio-mpeg.png").string()));
        image.save(QString::fromStdString((theme / "16x16/places/folder.png").string()));
        QIcon::setThemeSearchPaths({QString::fromStdString(base.string())});
        QIcon::setThemeName(QStringLiteral("Sparse"));
    }
    ~SparseIconTheme()
    {
        QIcon::setThemeSearchPaths(m_searchPaths);
        QIcon::setThemeName(m_name);
    }

private:
    QStringList m_searchPaths;
    QString m_name;
};

}  // namespace

TEST_F(LibraryFrameTest, PanesTakeTheirSizesFromTheDirectorAndGiveThemBack)
{
    CMainDirector director;
    auto frame = std::make_unique<CLibraryFrame>(nullptr, &director);
    frame->resize(900, 700);
    frame->show();
    QApplication::processEvents();
    EXPECT_EQ(frame->MainSplitter()->GetRowSize(0), 150);
    EXPECT_EQ(frame->EditorSplitter()->GetRowSize(0), CLibraryFrame::kEditorHeight);
    EXPECT_EQ(frame->FolderSplitter()->GetColumnSize(0), 240);
    EXPECT_TRUE(frame->EditorSplitter()->IsFixed());
    EXPECT_EQ(frame->GetLibraryView(), frame->LibraryView());

    // The user drags the two bars.
    frame->MainSplitter()->TrackRowSize(210, 0);
    frame->MainSplitter()->RecalcLayout();
    frame->FolderSplitter()->TrackColumnSize(300, 0);
    frame->FolderSplitter()->RecalcLayout();
    frame->OnDestroy();
    const SPLITTER_SIZES* sizes = director.GetSplitterSizes();
    EXPECT_EQ(sizes->CDPaneHeight, frame->MainSplitter()->GetRowSize(0));
    EXPECT_NE(sizes->CDPaneHeight, 150);
    EXPECT_EQ(sizes->ShellTreeWidth, frame->FolderSplitter()->GetColumnSize(0));
    EXPECT_NE(sizes->ShellTreeWidth, 240);

    // A new frame comes back at the kept sizes.
    frame = std::make_unique<CLibraryFrame>(nullptr, &director);
    frame->resize(900, 700);
    frame->show();
    QApplication::processEvents();
    EXPECT_EQ(frame->MainSplitter()->GetRowSize(0), sizes->CDPaneHeight);
    EXPECT_EQ(frame->FolderSplitter()->GetColumnSize(0), sizes->ShellTreeWidth);
}

TEST_F(LibraryFrameTest, BurnListHandlesItsCommandsWhereverTheFocusIs)
{
    CMainDirector director;
    CLibraryFrame frame(nullptr, &director);
    frame.show();
    frame.ShellTree()->setFocus();
    AFX_CMDHANDLERINFO info;
    for (UINT id : {ID_FILE_OPEN_PLAYLIST, ID_FILE_SAVE_PLAYLIST, ID_BURN, ID_ADD_FILES}) {
        info.pTarget = nullptr;
        EXPECT_TRUE(frame.OnCmdMsg(id, CN_COMMAND, nullptr, &info)) << id;
        EXPECT_EQ(info.pTarget, static_cast<CCmdTarget*>(frame.LibraryView())) << id;
    }
    EXPECT_FALSE(frame.OnCmdMsg(ID_PLAY, CN_COMMAND, nullptr, &info));
}

TEST_F(LibraryFrameTest, FileListFollowsTheTreeAndGivesItsSelectionToAddFiles)
{
    MakeWeek();
    CMainDirector director;
    CLibraryFrame frame(nullptr, &director);
    frame.resize(900, 700);
    frame.show();
    frame.ShellTree()->SelectPath((root / "Woche 1").string());
    EXPECT_EQ(frame.ShellTree()->GetSelectedPath(), (root / "Woche 1").string());
    EXPECT_EQ(frame.ShellList()->GetFolder().toStdString(), (root / "Woche 1").string());

    // The file list fills in the background.
    QAbstractItemModel* model = frame.ShellList()->model();
    const QModelIndex folder = frame.ShellList()->rootIndex();
    for (int i = 0; i < 200 && model->rowCount(folder) < 2; ++i)
        QTest::qWait(20);
    ASSERT_EQ(model->rowCount(folder), 2);
    frame.ShellList()->selectAll();
    EXPECT_EQ(frame.ShellList()->GetSelectedPaths().size(), 2u);
    frame.OnCmdMsg(ID_ADD_FILES, CN_COMMAND, nullptr, nullptr);
    ASSERT_TRUE(frame.LibraryView()->WaitIdle(60000));
    EXPECT_EQ(frame.LibraryView()->GetItemCount(), 2);
}

TEST_F(LibraryFrameTest, AtASmallSizeTheFolderPanesGetRoomAndTheTreeShowsTheChosenFolder)
{
    for (int i = 10; i < 90; ++i)
        fs::create_directories(root / ("Sendung " + std::to_string(i)));
    const fs::path chosen = root / "Sendung 80" / "Mitschnitte";
    fs::create_directories(chosen);
    CMainDirector director;
    CLibraryFrame frame(nullptr, &director);
    // As the director does it: the work folder chosen before the view shows,
    // in the height the library has in a window of 800 by 600.
    frame.ShellTree()->SelectPath(chosen.string());
    frame.resize(700, 375);
    frame.show();
    ASSERT_TRUE(runUntil([&] {
        return frame.ShellTree()->IsFolderInView(chosen.string()) && frame.MainSplitter()->GetRowSize(0) < 150;
    }));
    const int burn = frame.MainSplitter()->GetRowSize(0);
    const int folders = frame.FolderSplitter()->height();
    EXPECT_GE(folders * 5 + 5, (burn + folders) * 3) << burn << " beside " << folders;
    EXPECT_GE(burn, CLibraryFrame::kLeastBurnHeight);
    EXPECT_TRUE(frame.ShellTree()->IsFolderInView(chosen.string())) << "still, in the taller tree";

    // Once the user scrolls the tree, it stays where the user put it.
    QScrollBar* bar = frame.ShellTree()->verticalScrollBar();
    bar->triggerAction(QAbstractSlider::SliderToMinimum);
    frame.ShellTree()->resize(frame.ShellTree()->width(), frame.ShellTree()->height() - 10);
    fs::create_directories(root / "Sendung 11" / "neu");
    frame.ShellTree()->expand(frame.ShellTree()->model()->index(0, 0, frame.ShellTree()->currentIndex().parent()));
    for (int i = 0; i < 10; ++i)
        QTest::qWait(10);
    EXPECT_EQ(bar->value(), 0);
}

TEST_F(LibraryFrameTest, AStoredBurnListHeightSurvivesTheFirstShowAFreshProfileIsFitted)
{
    // The same height in the same small window: the profile decides.
    struct Case {
        const char* name;
        bool stored;
    };
    for (const Case& c : {Case{"stored", true}, Case{"fresh profile", false}}) {
        SCOPED_TRACE(c.name);
        Profile::CRegistryStream profile(std::string("Software\\Orvane Test\\") + c.name);
        if (c.stored) {
            profile.BeginWrite("splitter");
            profile.WriteInt("CDPaneHeight", 150);
            profile.EndWrite();
        }
        CMainDirector director;
        director.LoadLayout(&profile);
        EXPECT_EQ(director.GetSplitterSizes()->CDPaneHeight, 150);
        CLibraryFrame frame(nullptr, &director);
        frame.resize(700, 375);
        frame.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&frame));
        for (int i = 0; i < 5; ++i)
            QTest::qWait(10);
        if (c.stored)
            EXPECT_EQ(frame.MainSplitter()->GetRowSize(0), 150);
        else
            EXPECT_LT(frame.MainSplitter()->GetRowSize(0), 150);

        // What the session leaves is kept at the next show.
        frame.OnDestroy();
        CLibraryFrame again(nullptr, &director);
        const int left = director.GetSplitterSizes()->CDPaneHeight;
        again.resize(700, 375);
        again.show();
        ASSERT_TRUE(QTest::qWaitForWindowExposed(&again));
        for (int i = 0; i < 5; ++i)
            QTest::qWait(10);
        EXPECT_EQ(again.MainSplitter()->GetRowSize(0), left);
    }
}

TEST_F(LibraryFrameTest, TheKeyboardAloneFindsAFolderAndPutsItsFilesOnTheBurnList)
{
    const fs::path week = MakeWeek();
    CMainDirector director;
    CLibraryFrame frame(nullptr, &director);
    frame.resize(900, 700);
    frame.show();
    SendInitialUpdate(&frame);
    CShellTreeView* tree = frame.ShellTree();
    CShellView* files = frame.ShellList();
    tree->SelectPath(root.string());

    // In the tree: open the folder, down to its first child.
    QTest::keyClick(tree, Qt::Key_Right);
    ASSERT_TRUE(runUntil([&] { return tree->model()->rowCount(tree->currentIndex()) == 1; }));
    QTest::keyClick(tree, Qt::Key_Down);
    EXPECT_EQ(tree->GetSelectedPath(), week.string());
    ASSERT_TRUE(runUntil([&] { return files->model()->rowCount(files->rootIndex()) == 2; }));
    EXPECT_EQ(files->GetFolder().toStdString(), week.string());

    // In the file list: both files chosen, Enter puts them on the burn list.
    QTest::keyClick(files, Qt::Key_Home);
    QTest::keyClick(files, Qt::Key_End, Qt::ShiftModifier);
    ASSERT_EQ(files->GetSelectedPaths().size(), 2u);
    QTest::keyClick(files, Qt::Key_Return);
    ASSERT_TRUE(frame.LibraryView()->WaitIdle(60000));
    ASSERT_EQ(frame.LibraryView()->GetItemCount(), 2);

    // In the burn list: Delete takes the chosen one off.
    CLibraryView* burn = frame.LibraryView();
    QTest::keyClick(burn, Qt::Key_Home);
    QTest::keyClick(burn, Qt::Key_Down);
    ASSERT_EQ(burn->GetNextSelectedItem(-1), 1);
    QTest::keyClick(burn, Qt::Key_Delete);
    EXPECT_EQ(burn->GetItemCount(), 1);
}

// While a station is recorded into the folder the panes show, the folder
// changes again and again; each time the panes' models ask for the icon of
// every entry. The icons are looked up in the theme once per kind, the one
// it lacks too, and a track still empty shows the icon of its kind.
TEST_F(LibraryFrameTest, TheFolderPanesLookEachIconUpOnceWhileTheirFolderIsRecordedInto)
{
    SparseIconTheme theme(dir.path() + "/icons");
    const fs::path station = root / "Radio Eins";
    const fs::path incomplete = station / "incomplete";
    fs::create_directories(incomplete / "older");
    ASSERT_TRUE(orvane::test::writeFile((incomplete / "Track 1.mp3").string(), std::string(4096, '\xff')));
    ASSERT_TRUE(orvane::test::writeFile((incomplete / "notes.txt").string(), "kept\n"));
    CMainDirector director;
    CLibraryFrame frame(nullptr, &director);
    frame.resize(900, 700);
    frame.show();
    frame.ShellTree()->SelectPath(incomplete.string());
    for (QAbstractItemView* pane :
         {static_cast<QAbstractItemView*>(frame.ShellTree()), static_cast<QAbstractItemView*>(frame.ShellList())}) {
        auto* model = qobject_cast<QFileSystemModel*>(pane->model());
        ASSERT_NE(model, nullptr);
        EXPECT_NE(dynamic_cast<CFileIconCache*>(model->iconProvider()), nullptr) << "the pane asks the cache";
    }
    auto* files = qobject_cast<QFileSystemModel*>(frame.ShellList()->model());
    auto iconOf = [&](const fs::path& path) {
        return files->fileIcon(files->index(QString::fromStdString(path.string()))).name();
    };
    ASSERT_TRUE(runUntil([&] { return files->rowCount(frame.ShellList()->rootIndex()) == 3; }));
    ASSERT_TRUE(runUntil([&] { return iconOf(incomplete / "Track 1.mp3") == "audio-mpeg"; }))
        << iconOf(incomplete / "Track 1.mp3").toStdString();
    EXPECT_EQ(iconOf(incomplete / "older"), "folder");

    // The recording: each track begun empty in the folder, written and
    // moved out of it once finished.
    const int lookups = CFileIconCache::Lookups();
    int changes = 0;
    QObject::connect(files, &QAbstractItemModel::rowsInserted, &frame, [&] { ++changes; });
    constexpr int kTracks = 16;
    for (int track = 2; track <= kTracks; ++track) {
        const fs::path file = incomplete / ("Track " + std::to_string(track) + ".mp3");
        ASSERT_TRUE(orvane::test::writeFile(file.string(), ""));
        if (track == kTracks)
            break;
        QTest::qWait(40);
        ASSERT_TRUE(orvane::test::writeFile(file.string(), std::string(16384, '\xff')));
        fs::rename(file, station / file.filename());
        QTest::qWait(40);
    }
    const fs::path empty = incomplete / ("Track " + std::to_string(kTracks) + ".mp3");
    ASSERT_TRUE(runUntil([&] {
        return files->rowCount(frame.ShellList()->rootIndex()) == 4 && iconOf(empty) == "audio-mpeg";
    })) << iconOf(empty).toStdString();
    EXPECT_TRUE(iconOf(incomplete / "notes.txt").isEmpty()) << "the theme has no icon for it";
    EXPECT_GE(changes, kTracks / 2) << "the list heard of the tracks";
    // None for the kinds already seen, however often they changed: at most
    // the stand-ins for an entry whose icon is still to come, and the new
    // kinds of other programs' files in the folders above.
    EXPECT_LE(CFileIconCache::Lookups() - lookups, 8);
}
