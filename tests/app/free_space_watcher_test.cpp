// The free-space watch of the record folder: reported at once when it
// starts, again in the first idle pass after anything under the folder
// changed (in folders made after the start as well), never without a change;
// its refusals; and the status bar's text following a small file system as
// it fills.
#include "app/free_space_watcher.h"
#include "app/main_frame.h"
#include "app/status_bar.h"

#include "qt_app.h"
#include "shell_test_support.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <sys/mount.h>
#include <sys/stat.h>

namespace {

using orvane::test::writeFile;

// One call as it arrived. The text is copied out of the LPCSTR argument, so it can still be
// compared after the call has returned.
struct Report {
    ULONGLONG freeBytes;
    std::string drive;
};

// Appends each call to a list, so the tests read the number of reports from its size and the
// latest answer from its last entry.
class Reports : public IFreeSpaceWatcher {
public:
    void OnFreeSpaceChanged(ULONGLONG nFreeBytes, LPCSTR drive) override { seen.push_back({nFreeBytes, drive}); }
    std::vector<Report> seen;
};

TEST(FreeSpaceWatcher, ReportsAtStartAndAfterEachChangeOnly)
{
    orvane::test::TempDir dir;
    // The trailing slash is deliberate: the drive handed to observers is compared with this exact
    // text.
    const std::string folder = dir.path() + "/";
    CFreeSpaceWatcher watcher;
    Reports first, second;
    watcher.AddObserver(&first);
    watcher.AddObserver(&second);
    // The same observer is added twice, yet it must hold 1 entry after the start, not 2.
    watcher.AddObserver(&first);
    ULONGLONG answer = 1000;
    // The query captures answer by reference, so assigning to the variable is how the test changes
    // the free space. It is set before Start, which makes the first report 1000.
    watcher.SetFreeSpaceQuery([&](const std::string&) { return answer; });

    ASSERT_TRUE(watcher.Start(folder));
    ASSERT_EQ(first.seen.size(), 1u);
    EXPECT_EQ(first.seen[0].drive, folder);
    EXPECT_EQ(first.seen[0].freeBytes, 1000u);
    EXPECT_EQ(second.seen.size(), 1u);
    watcher.OnIdle();
    EXPECT_EQ(first.seen.size(), 1u) << "nothing changed";

    // Several changes, one query in the next pass, none in the pass after.
    answer = 900;
    ASSERT_TRUE(writeFile(dir.file("a.mp3"), std::string(4096, 'x')));
    ASSERT_TRUE(writeFile(dir.file("b.mp3"), "y"));
    watcher.OnIdle();
    ASSERT_EQ(first.seen.size(), 2u);
    EXPECT_EQ(first.seen[1].freeBytes, 900u);
    watcher.OnIdle();
    EXPECT_EQ(first.seen.size(), 2u);

    // A folder made after the start is watched too, however deep.
    ASSERT_EQ(mkdir(dir.file("Station").c_str(), 0700), 0);
    // This pass comes between the two mkdir calls so that the watcher can take up Station before a
    // folder appears inside it.
    watcher.OnIdle();
    ASSERT_EQ(mkdir(dir.file("Station/2026-12-17").c_str(), 0700), 0);
    watcher.OnIdle();
    // Making the folders may have added reports of their own, so from here on only differences
    // from this count are checked.
    const size_t before = first.seen.size();
    ASSERT_TRUE(writeFile(dir.file("Station/2026-12-17/track.mp3"), std::string(8192, 'z')));
    watcher.OnIdle();
    // The answer is still 900, so the report comes from the change in the folder and not from a
    // different number.
    EXPECT_EQ(first.seen.size(), before + 1);

    // Removing a file counts as well; an observer removed hears nothing.
    watcher.RemoveObserver(&second);
    const size_t secondBefore = second.seen.size();
    std::filesystem::remove(dir.file("a.mp3"));
    watcher.OnIdle();
    // One report for track.mp3 and one for the removal of a.mp3.
    EXPECT_EQ(first.seen.size(), before + 2);
    EXPECT_EQ(second.seen.size(), secondBefore);
    EXPECT_TRUE(watcher.Stop());
    // Stop tells whether there was a watch to end, so the second call returns false.
    EXPECT_FALSE(watcher.Stop());
}

TEST(FreeSpaceWatcher, RefusesWhatItCannotWatchAndKeepsItsDriveWhileWatching)
{
    orvane::test::TempDir dir, other;
    CFreeSpaceWatcher watcher;
    Reports reports;
    watcher.AddObserver(&reports);
    // The one-character entry is swapped for "a" in the call, so Start gets an empty string, "a"
    // and a path that does not exist. The failure text still prints the entry from the list.
    for (const std::string& bad : {std::string(), std::string("/"), dir.file("missing")})
        EXPECT_FALSE(watcher.Start(bad.size() == 1 ? "a" : bad)) << bad;
    EXPECT_TRUE(reports.seen.empty());
    EXPECT_FALSE(watcher.Restart(dir.path())) << "restart while stopped";
    EXPECT_FALSE(watcher.IsWatching());

    ASSERT_TRUE(watcher.Start(dir.path()));
    // A second Start is refused and leaves the running watch on its folder; Restart is the call
    // that moves it.
    EXPECT_FALSE(watcher.Start(other.path()));
    EXPECT_EQ(watcher.GetDrive(), dir.path());
    ASSERT_TRUE(watcher.Restart(other.path()));
    EXPECT_EQ(watcher.GetDrive(), other.path());
    EXPECT_GT(reports.seen.back().freeBytes, 0u) << "the file system's own answer";
}

TEST(FreeSpaceWatcher, AWatchWhoseFolderGoesEndsAfterOneLastReport)
{
    orvane::test::TempDir dir;
    const std::string folder = dir.file("rec");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    CFreeSpaceWatcher watcher;
    Reports reports;
    watcher.AddObserver(&reports);
    ASSERT_TRUE(watcher.Start(folder));
    std::filesystem::remove(folder);
    watcher.OnIdle();
    // One report from Start and one from the pass that finds the folder gone.
    EXPECT_EQ(reports.seen.size(), 2u);
    EXPECT_FALSE(watcher.IsWatching());
    watcher.OnIdle();
    EXPECT_EQ(reports.seen.size(), 2u);
}

// A small file system of its own where the test may mount one; otherwise
// the watcher's query stands in for it, counting what the folder holds.
class SmallDisk {
public:
    // 4194304 bytes, the same as size=4m in the mount options. Change both together, or the two
    // kinds of disk differ in size.
    static constexpr ULONGLONG kCapacity = 4 * 1048576;
    explicit SmallDisk(const std::string& folder) : m_folder(folder)
    {
        // Mounting needs privileges. When it fails, m_mounted stays false and the plain folder is
        // used with the replaced query.
        m_mounted = mount("tmpfs", folder.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, "size=4m,mode=0700") == 0;
    }
    ~SmallDisk()
    {
        // MNT_DETACH takes the mount out of the tree even if something still holds it open.
        if (m_mounted)
            umount2(m_folder.c_str(), MNT_DETACH);
    }
    void StandInFor(CFreeSpaceWatcher* watcher) const
    {
        if (m_mounted)
            return;
        // The folder's path is copied into the query, so the query does not depend on this
        // object's lifetime.
        watcher->SetFreeSpaceQuery([folder = m_folder](const std::string&) {
            ULONGLONG used = 0;
            for (const auto& entry : std::filesystem::recursive_directory_iterator(folder))
                if (entry.is_regular_file())
                    used += entry.file_size();
            // The numbers are unsigned, so a folder holding more than the capacity would wrap to a
            // huge value without this test. With two files of 1048576 bytes the answer is 2097152.
            return used >= kCapacity ? 0 : kCapacity - used;
        });
    }
    ULONGLONG Free(const CFreeSpaceWatcher* watcher) const { return watcher->GetFreeSpace(m_folder); }

private:
    std::string m_folder;
    bool m_mounted = false;
};

TEST(FreeSpaceInTheStatusBar, TheTextFollowsTheRecordFolderAsItFills)
{
    qtApp();
    RegisterShellServers();
    orvane::test::TempDir dir;
    const std::string folder = dir.file("disk");
    ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
    // Declared after dir and before app, so the program goes first, then the mount, and the
    // temporary folder last.
    SmallDisk disk(folder);

    CDunmereApp app;
    EXPECT_EQ(RunWithMainWindow(app,
                                [&](CMainFrame* frame) {
                                    CMainDirector* director = app.GetMainDirector();
                                    CFreeSpaceWatcher* watcher = director->GetFreeSpaceWatcher();
                                    // Set before the watch restarts, so that the first text shown
                                    // already comes from the small disk.
                                    disk.StandInFor(watcher);
                                    // A failed ASSERT inside this lambda leaves only the lambda,
                                    // not the whole test.
                                    ASSERT_TRUE(director->RestartFreeSpaceWatch(folder));
                                    CRadioStatusBar* bar = frame->GetStatusBar();
                                    const std::string empty = bar->GetPaneText(6);
                                    EXPECT_EQ(empty, CRadioStatusBar::FormatFreeSpace(disk.Free(watcher)));
                                    EXPECT_NE(empty.find("Mb"), std::string::npos) << empty;

                                    // A recording grows in a folder of its own.
                                    ASSERT_EQ(mkdir((folder + "/Station").c_str(), 0700), 0);
                                    for (int part = 1; part <= 3; ++part) {
                                        const std::string before = bar->GetPaneText(6);
                                        ASSERT_TRUE(writeFile(folder + "/Station/track" + std::to_string(part) + ".mp3",
                                                              std::string(1048576, 'x')));
                                        EXPECT_TRUE(runUntil([&] { return bar->GetPaneText(6) != before; }))
                                            << "after " << part << " MB: " << before;
                                        // The first wait accepts any new text. This one asks the
                                        // watcher afresh on each try, until the pane agrees with
                                        // the current free space.
                                        EXPECT_TRUE(runUntil([&] {
                                            return bar->GetPaneText(6) ==
                                                CRadioStatusBar::FormatFreeSpace(disk.Free(watcher));
                                        }));
                                    }
                                }),
              0);
}

}  // namespace
