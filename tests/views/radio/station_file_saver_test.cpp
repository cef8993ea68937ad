// The station file kept up to date while the program runs: the changes of a
// burst written once, a moment later, beside the UI thread; the most urgent
// change deciding when; nothing written when nothing changed; a failed write
// said once, tried again, and its end said; the last save at the end waiting
// for a write under way, so the newest text is the one left.
#include "views/radio/station_file_saver.h"

#include "app/app_messages.h"

#include "support/qt_test_app.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBoundMs = 20000;
constexpr const char* kPath = "/stations/radios.xml";

// A disk that takes every write down, fails as told and may be slow; the
// saver writes to it from its own thread.
struct FakeDisk {
    std::mutex mutex;
    std::vector<std::string> written;
    std::vector<std::thread::id> threads;
    int failuresLeft = 0;
    int failure = ENOSPC;
    int slowMs = 0;
    std::atomic<bool> writing{false};

    int Write(const std::string& path, const std::string& text)
    {
        EXPECT_EQ(path, kPath);
        writing = true;
        std::this_thread::sleep_for(std::chrono::milliseconds(slowMs));
        std::lock_guard lock(mutex);
        writing = false;
        threads.push_back(std::this_thread::get_id());
        if (failuresLeft > 0) {
            --failuresLeft;
            return failure;
        }
        written.push_back(text);
        return 0;
    }
    std::vector<std::string> Written()
    {
        std::lock_guard lock(mutex);
        return written;
    }
};

class StationFileSaverTest : public ::testing::Test {
protected:
    void SetUp() override { orvane::test::qtTestApp(); }

    // Runs the loop until no save is due or under way.
    bool RunUntilSaved()
    {
        return orvane::test::qtRunUntil([&] { return !saver.IsPending(); }, kBoundMs);
    }

    int version = 0;  // the list's state: its text is "v<version>"
    FakeDisk disk;
    std::vector<std::pair<std::string, int>> reports;
    CStationFileSaver saver{
        kPath,
        [this]() -> CStationFileSaver::TextJob {
            return [text = "v" + std::to_string(version)](std::string* pText) {
                *pText = text;
                return 0;
            };
        },
        [this](const std::string& text, int nKind) { reports.emplace_back(text, nKind); },
        [this](const std::string& path, const std::string& text) { return disk.Write(path, text); }};
};

TEST_F(StationFileSaverTest, ABurstOfChangesIsWrittenOnceAMomentLaterBesideTheUiThread)
{
    // An import of 500 stations in one turn of the loop.
    for (int i = 0; i < 500; ++i) {
        ++version;
        saver.Changed(CStationFileSaver::Urgency::Soon);
    }
    EXPECT_TRUE(disk.Written().empty()) << "nothing is written while the burst runs";
    ASSERT_TRUE(saver.IsPending());
    EXPECT_LE(saver.GetPendingMs(), CStationFileSaver::kSoonMs);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_EQ(disk.Written(), std::vector<std::string>{"v500"});
    ASSERT_EQ(disk.threads.size(), 1u);
    EXPECT_NE(disk.threads[0], std::this_thread::get_id()) << "the UI thread does not wait for the disk";

    // A later change is written again, once.
    ++version;
    saver.Changed(CStationFileSaver::Urgency::Soon);
    saver.Changed(CStationFileSaver::Urgency::Later);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_EQ(disk.Written(), (std::vector<std::string>{"v500", "v501"}));
    EXPECT_TRUE(reports.empty());
}

TEST_F(StationFileSaverTest, TheMostUrgentChangeDecidesAndAStreamOfChangesDoesNotPutTheSaveOff)
{
    saver.Changed(CStationFileSaver::Urgency::Later);
    EXPECT_GT(saver.GetPendingMs(), CStationFileSaver::kSoonMs) << "a station's size waits";
    saver.Changed(CStationFileSaver::Urgency::Soon);
    const int due = saver.GetPendingMs();
    EXPECT_LE(due, CStationFileSaver::kSoonMs) << "an edit comes sooner";
    saver.Changed(CStationFileSaver::Urgency::Later);
    EXPECT_LE(saver.GetPendingMs(), due) << "and a later change does not put it off";

    // The loop does not run here, so the save cannot come in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    saver.Changed(CStationFileSaver::Urgency::Soon);
    EXPECT_LT(saver.GetPendingMs(), due) << "a change does not start the wait again";
}

TEST_F(StationFileSaverTest, WhatTheFileHoldsAlreadyIsNotWrittenAgainUnlessForced)
{
    saver.Changed(CStationFileSaver::Urgency::Soon);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_EQ(disk.Written(), std::vector<std::string>{"v0"});
    // A change that leaves the text as it was (a sort into the same order).
    saver.Changed(CStationFileSaver::Urgency::Soon);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_EQ(saver.Save(false), 0);
    EXPECT_EQ(disk.Written(), std::vector<std::string>{"v0"});
    // The save at the program's end writes the file as it always did.
    EXPECT_EQ(saver.Save(true), 0);
    EXPECT_EQ(disk.Written(), (std::vector<std::string>{"v0", "v0"}));
}

TEST_F(StationFileSaverTest, AFailedWriteIsSaidOnceTriedAgainAndItsEndSaid)
{
    disk.failuresLeft = 2;
    ++version;
    saver.Changed(CStationFileSaver::Urgency::Soon);
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return !reports.empty(); }, kBoundMs));
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0].second, LOG_ERROR);
    EXPECT_NE(reports[0].first.find(std::string("Cannot save the station list ") + kPath + ": No space left on device"),
              std::string::npos)
        << reports[0].first;
    // Tried again later, also without another change.
    EXPECT_GT(saver.GetPendingMs(), CStationFileSaver::kSoonMs);

    // More changes fail as well, without another word.
    ++version;
    saver.Changed(CStationFileSaver::Urgency::Soon);
    EXPECT_EQ(saver.Save(true), ENOSPC);
    EXPECT_EQ(reports.size(), 1u);
    EXPECT_TRUE(disk.Written().empty());

    // Room again: everything is written, and the log says so.
    ++version;
    EXPECT_EQ(saver.Save(false), 0);
    EXPECT_EQ(disk.Written(), std::vector<std::string>{"v3"});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1],
              std::make_pair(std::string("The station list ") + kPath + " is saved again", int(LOG_SUCCESS)));
    EXPECT_FALSE(saver.IsPending());

    // A new failure is said again.
    disk.failuresLeft = 1;
    disk.failure = EROFS;
    ++version;
    EXPECT_EQ(saver.Save(false), EROFS);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[2].first.find("Read-only file system"), std::string::npos) << reports[2].first;
}

// The save at the program's end comes while a slow write of an older text is
// under way: it waits for that write, and the newest text is the one left.
TEST_F(StationFileSaverTest, TheLastSaveWaitsForAWriteUnderWayAndItsTextIsTheOneLeft)
{
    disk.slowMs = 300;
    ++version;
    saver.Changed(CStationFileSaver::Urgency::Soon);
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return disk.writing.load(); }, kBoundMs));
    ++version;
    EXPECT_EQ(saver.Save(true), 0);
    EXPECT_EQ(disk.Written(), (std::vector<std::string>{"v1", "v2"}));
    EXPECT_FALSE(saver.IsPending());
    // What the writer thread posted about the older write changes nothing.
    QCoreApplication::processEvents();
    EXPECT_FALSE(saver.IsPending());
    EXPECT_TRUE(reports.empty());
}

}  // namespace
