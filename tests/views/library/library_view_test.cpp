// The burn list as a user fills it: folders, playlists and files dropped or
// opened, with their lengths and bit rates from the media information
// server; rows removed, moved and saved; the total; Burn's state.
#include "views/library/library_view.h"

#include "library_fixture.h"

#include "app/resource.h"

#include "support/temp_dir.h"

#include <QApplication>
#include <QDropEvent>
#include <QMimeData>
#include <QUrl>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh view, driven through commands, drop events and AddFile rather than
// through its internals, and reads the result back from cells, row infos and the collected log
// lines.
class LibraryViewTest : public library::test::LibraryFixture {
protected:
    void SetUp() override
    {
        // The base goes first because it can skip or fail the test. Either one only returns from
        // the base's own SetUp, so the state is asked for here before a view is built.
        LibraryFixture::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        view = std::make_unique<CLibraryView>();
        // The sink writes into a member that is declared after the view and so would be destroyed
        // before it. The reset in TearDown ends the view while the log still exists.
        view->SetLogSink([this](const std::string& line) { log.push_back(line); });
        view->OnInitialUpdate();
        view->resize(600, 300);
        view->show();
    }
    void TearDown() override
    {
        // The runner is static and outlives the test. The one set by the Burn test holds a
        // reference to a local variable, so it must not stay installed.
        CLibraryView::SetBurnDialogRunner(nullptr);
        view.reset();
        LibraryFixture::TearDown();
    }

    std::vector<std::string> Names()
    {
        std::vector<std::string> names;
        for (int row = 0; row < view->GetItemCount(); ++row)
            names.push_back(view->GetCellText(row, 0));
        return names;
    }
    // AddFile only starts the loading, so rows can be counted on only after WaitIdle. A failed
    // ASSERT here leaves just this helper; the calling test goes on with whatever rows there are.
    void Fill(const std::vector<std::string>& paths)
    {
        for (const std::string& path : paths)
            view->AddFile(path);
        ASSERT_TRUE(view->WaitIdle(60000));
    }
    // The answer is whatever the view's update handler left in ui. The return value of OnCmdMsg is
    // not looked at.
    bool CommandEnabled(UINT id)
    {
        CCmdUI ui(id);
        view->OnCmdMsg(id, CN_UPDATE_COMMAND_UI, &ui, nullptr);
        return ui.m_bEnabled;
    }

    std::unique_ptr<CLibraryView> view;
    std::vector<std::string> log;
};

}  // namespace

TEST_F(LibraryViewTest, FolderDropAddsEveryMp3BelowItAndLogsTheRest)
{
    // Four playable files are made but only a.mp3 and b.Mp3 may appear: a leading dot hides a
    // file, or a folder with what lies below it. The odd spelling of b.Mp3 checks that the case of
    // the extension does not matter.
    fs::create_directories(root / "Teil 2" / ".versteckt");
    MakeMp3(root / "a.mp3", 3);
    MakeMp3(root / "Teil 2" / "b.Mp3", 4);
    MakeMp3(root / "Teil 2" / ".versteckt" / "c.mp3", 2);
    MakeMp3(root / ".d.mp3", 2);
    ASSERT_TRUE(orvane::test::writeFile((root / "notes.txt").string(), "text"));
    ASSERT_TRUE(orvane::test::writeFile((root / "song.mp3.txt").string(), "text"));
    // The extension is right but the content is not, so this file gets past the type check and is
    // turned away later, with the "format" message instead of the "type" one.
    ASSERT_TRUE(orvane::test::writeFile((root / "broken.mp3").string(), "no audio"));
    // A playlist in the folder that names a file and itself, and one beside it.
    ASSERT_TRUE(
        orvane::test::writeFile((root / "liste.m3u").string(), "#EXTM3U\na.mp3\nliste.m3u\n\nhttp://x/y.mp3\n"));
    // A link back to the root: a walk that followed it would meet the same files again, and the
    // exact row list below would fail.
    fs::create_symlink(root, root / "Teil 2" / "loop");

    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(root.string()))});
    // Both actions are offered and the view has to settle on copy. After an accepted move the
    // program that started the drag may delete the user's files.
    QDragEnterEvent enter(QPoint(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &enter);
    EXPECT_TRUE(enter.isAccepted());
    EXPECT_EQ(enter.dropAction(), Qt::CopyAction);
    QDropEvent drop(QPointF(10, 10), Qt::CopyAction | Qt::MoveAction, &data, Qt::LeftButton, {});
    QApplication::sendEvent(view->viewport(), &drop);
    EXPECT_EQ(drop.dropAction(), Qt::CopyAction);
    ASSERT_TRUE(view->WaitIdle(60000));

    // a.mp3 is there twice because the folder walk finds it once and liste.m3u names it once;
    // duplicates are kept. The playlist's entry for itself and its http entry add no row.
    ASSERT_EQ(Names(), std::vector<std::string>({"b.Mp3", "a.mp3", "a.mp3"}))
        << ::testing::PrintToString(log);  // "Teil 2" sorts first
    for (int row = 0; row < view->GetItemCount(); ++row) {
        ITEM_INFO* info = view->GetRowInfo(row);
        EXPECT_EQ(info->nBitRate, 128000);
        EXPECT_EQ(info->nSampleRate, 44100);
        EXPECT_EQ(view->GetCellText(row, 1), "128 kbps");
        EXPECT_EQ(view->GetCellText(row, 3), "mp3");
        // The fixed "0:0" works only for lengths below ten seconds, such as "0:03"; a recording of
        // 12 seconds would need another prefix.
        EXPECT_EQ(view->GetCellText(row, 2), "0:0" + std::to_string(info->nTime));
    }
    EXPECT_EQ(view->GetRowInfo(1)->szPath, (root / "a.mp3").string());
    // Counts whole lines that match exactly, so a file reported twice fails as well as one not
    // reported.
    const auto logged = [this](const std::string& line) { return std::count(log.begin(), log.end(), line); };
    EXPECT_EQ(logged("Wrong file type: " + (root / "notes.txt").string()), 1);
    EXPECT_EQ(logged("Wrong file type: " + (root / "song.mp3.txt").string()), 1);
    EXPECT_EQ(logged("Wrong file format: " + (root / "broken.mp3").string()), 1);
    EXPECT_EQ(view->GetSelectedCount(), 3);
}

TEST_F(LibraryViewTest, PlaylistsAddTheirEntriesInFileOrder)
{
    fs::create_directories(root / "music");
    MakeMp3(root / "music" / "a.mp3", 2);
    MakeMp3(root / "b.mp3", 2);
    // File2 stands before File1, and b.mp3 is expected first: the order of the lines decides, not
    // the numbers in the keys. The entries are relative to the playlist's own folder.
    ASSERT_TRUE(orvane::test::writeFile((root / "x.pls").string(),
                                        "[playlist]\nFile2=b.mp3\nTitle2=B\nFile1=music/a.mp3\nNumberOfEntries=2\n"));
    view->LoadPlaylist((root / "x.pls").string(), "pls");
    ASSERT_TRUE(view->WaitIdle(60000));
    EXPECT_EQ(Names(), std::vector<std::string>({"b.mp3", "a.mp3"}));

    ASSERT_TRUE(orvane::test::writeFile((root / "y.m3u").string(), "music/a.mp3"));
    Fill({(root / "y.m3u").string(), (root / "missing.mp3").string()});
    EXPECT_EQ(Names().back(), "a.mp3");
    // The whole log is compared, so the two playlists must have loaded without a message; only the
    // missing file gives one.
    EXPECT_EQ(log,
              std::vector<std::string>({"Wrong file type or file attributes: " + (root / "missing.mp3").string()}));
}

TEST_F(LibraryViewTest, TotalCountsTwoSecondsPerTrackAndFollowsRemovals)
{
    std::vector<std::string> paths;
    for (int i = 0; i < 5; ++i)
        paths.push_back(MakeMp3(root / ("t" + std::to_string(i) + ".mp3"), 2 + i).string());
    Fill(paths);
    ASSERT_EQ(view->GetItemCount(), 5);
    // Built from the lengths the rows report, not from those asked of the encoder. With 2, 3, 4, 5
    // and 6 seconds it is 20 + 5 * 2 = 30, shown as 0:30.
    int total = 0;
    for (int row = 0; row < 5; ++row)
        total += view->GetRowInfo(row)->nTime + 2;
    EXPECT_EQ(view->GetTotalTime(), total);
    char text[64];
    std::snprintf(text, sizeof text, "Selected items' time: %d:%02d", total / 60, total % 60);
    EXPECT_EQ(view->GetTotalText(), text);

    // Rows 1 and 3 selected: Remove files leaves 0, 2, 4 and selects the row now at 2.
    for (int row = 0; row < 5; ++row)
        view->SetItemState(row, row == 1 || row == 3 ? UINT(LVIS_SELECTED) : 0u, LVIS_SELECTED);
    // Has to be read before the command, while both rows exist. The 4 is the two extra seconds for
    // each of them: with lengths 3 and 5 it makes 12, and a total of 30 falls to 18.
    const int removed = view->GetRowInfo(1)->nTime + view->GetRowInfo(3)->nTime + 4;
    view->OnCmdMsg(ID_REMOVE_FILES, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(Names(), std::vector<std::string>({"t0.mp3", "t2.mp3", "t4.mp3"}));
    EXPECT_EQ(view->GetNextSelectedItem(), 2);
    EXPECT_EQ(view->GetSelectedCount(), 1);
    EXPECT_EQ(view->GetTotalTime(), total - removed);
}

TEST_F(LibraryViewTest, MovesTheSelectedRowButNotPastTheEnds)
{
    Fill({MakeMp3(root / "a.mp3", 2).string(), MakeMp3(root / "b.mp3", 2).string(),
          MakeMp3(root / "c.mp3", 2).string()});
    const int total = view->GetTotalTime();
    const auto selectOnly = [this](int row) {
        for (int r = 0; r < view->GetItemCount(); ++r)
            view->SetItemState(r, r == row ? UINT(LVIS_SELECTED) : 0u, LVIS_SELECTED);
    };
    selectOnly(0);
    view->OnCmdMsg(ID_LIBRARY_MOVE_UP, CN_COMMAND, nullptr, nullptr);
    selectOnly(2);
    view->OnCmdMsg(ID_LIBRARY_MOVE_DOWN, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(Names(), std::vector<std::string>({"a.mp3", "b.mp3", "c.mp3"}));
    // Row 2 is still selected after the refused move down, so this takes c.mp3 from 2 to 1. The
    // checks below want selection, row info and cell texts to travel with it.
    view->OnCmdMsg(ID_LIBRARY_MOVE_UP, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(Names(), std::vector<std::string>({"a.mp3", "c.mp3", "b.mp3"}));
    EXPECT_EQ(view->GetNextSelectedItem(), 1);
    EXPECT_EQ(view->GetRowInfo(1)->szName, "c.mp3");
    EXPECT_EQ(view->GetCellText(1, 1), "128 kbps");
    EXPECT_EQ(view->GetTotalTime(), total);

    // A row dragged within the list, and a forged payload that names no row.
    EXPECT_EQ(view->ReadRowPayload(view->MakeRowPayload(7)), -1);
    EXPECT_EQ(view->ReadRowPayload(view->MakeRowPayload(2)), 2);
    CLibraryView other;
    // Row 0 exists in this view, but the payload was made by another one. A payload counts only in
    // the list that made it.
    EXPECT_EQ(view->ReadRowPayload(other.MakeRowPayload(0)), -1);
}

TEST_F(LibraryViewTest, SavedPlaylistOpensToTheSameRows)
{
    fs::create_directories(root / "music");
    fs::create_directories(root / "lists" / "music");
    // One file lies below the playlists' folder and one outside it, so that both ways of writing a
    // path are used: relative for the first, absolute for the second.
    Fill({MakeMp3(root / "lists" / "music" / "Ä b.mp3", 2).string(), MakeMp3(root / "music" / "c.mp3", 2).string()});
    ASSERT_EQ(view->GetItemCount(), 2);
    for (const char* name : {"x.m3u", "x.pls"}) {
        ASSERT_TRUE(view->SavePlaylist((root / "lists" / name).string()));
        CLibraryView reopened;
        reopened.AddFile((root / "lists" / name).string());
        ASSERT_TRUE(reopened.WaitIdle(60000));
        ASSERT_EQ(reopened.GetItemCount(), 2) << name;
        EXPECT_EQ(reopened.GetRowInfo(0)->szPath, view->GetRowInfo(0)->szPath);
        EXPECT_EQ(reopened.GetRowInfo(1)->szPath, view->GetRowInfo(1)->szPath);
    }
    const std::string m3u = orvane::test::readFile((root / "lists" / "x.m3u").string());
    EXPECT_EQ(m3u, "#EXTM3U\r\nmusic/Ä b.mp3\r\n" + (root / "music" / "c.mp3").string() + "\r\n");
    // The extension chooses the format. An unknown one must be refused before a file is created.
    EXPECT_FALSE(view->SavePlaylist((root / "lists" / "x.txt").string()));
    EXPECT_FALSE(fs::exists(root / "lists" / "x.txt"));
}

TEST_F(LibraryViewTest, BurnWaitsForRowsAndForTheLoader)
{
    std::vector<std::string> burned;
    // Stands in for the dialog, so that the command can run without a user. The names are read
    // right after the command, so the runner has to be called within it.
    CLibraryView::SetBurnDialogRunner([&burned](CLibraryView* list, QWidget*) {
        for (const auto& item : list->GetBurnItems())
            burned.push_back(item.name);
    });
    EXPECT_FALSE(CommandEnabled(ID_BURN));
    const std::string a = MakeMp3(root / "a.mp3", 2).string();
    view->AddFile(a);
    // Holds because AddFile returns before the file is loaded. Burn must stay off until the loader
    // is idle, not just until something was added.
    EXPECT_TRUE(view->IsBusy());
    EXPECT_FALSE(CommandEnabled(ID_BURN));
    ASSERT_TRUE(view->WaitIdle(60000));
    EXPECT_FALSE(view->IsBusy());
    EXPECT_TRUE(CommandEnabled(ID_BURN));
    view->OnCmdMsg(ID_BURN, CN_COMMAND, nullptr, nullptr);
    EXPECT_EQ(burned, std::vector<std::string>({"a.mp3"}));
    EXPECT_FALSE(CommandEnabled(ID_ADD_FILES));  // no folder pane
}
