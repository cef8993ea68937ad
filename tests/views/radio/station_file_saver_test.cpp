// The station file kept up to date while the program runs: the changes of a
// burst written once, a moment later; the most urgent change deciding when;
// nothing written when nothing changed; a failed write said once, tried
// again, and its end said.
#include "views/radio/station_file_saver.h"

#include "app/app_messages.h"

#include "support/qt_test_app.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace {

constexpr int kBoundMs = 20000;
constexpr const char* kPath = "/stations/radios.xml";

class StationFileSaverTest : public ::testing::Test {
protected:
    void SetUp() override { orvane::test::qtTestApp(); }

    // Runs the loop until no save is due.
    bool RunUntilSaved()
    {
        return orvane::test::qtRunUntil([&] { return !saver.IsPending(); }, kBoundMs);
    }

    int version = 0;  // the list's state: its text is "v<version>"
    std::vector<std::string> written;
    int failuresLeft = 0;
    int failure = ENOSPC;
    std::vector<std::pair<std::string, int>> reports;
    CStationFileSaver saver{kPath,
                            [this](std::string* pText) {
                                *pText = "v" + std::to_string(version);
                                return 0;
                            },
                            [this](const std::string& text, int nKind) { reports.emplace_back(text, nKind); },
                            [this](const std::string& path, const std::string& text) {
                                EXPECT_EQ(path, kPath);
                                if (failuresLeft > 0) {
                                    --failuresLeft;
                                    return failure;
                                }
                                written.push_back(text);
                                return 0;
                            }};
};

TEST_F(StationFileSaverTest, ABurstOfChangesIsWrittenOnceAMomentLater)
{
    // An import of 500 stations in one turn of the loop.
    for (int i = 0; i < 500; ++i) {
        ++version;
        saver.Changed(CStationFileSaver::Urgency::Soon);
    }
    EXPECT_TRUE(written.empty()) << "nothing is written while the burst runs";
    ASSERT_TRUE(saver.IsPending());
    EXPECT_LE(saver.GetPendingMs(), CStationFileSaver::kSoonMs);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_EQ(written, std::vector<std::string>{"v500"});

    // A later change is written again, once.
    ++version;
    saver.Changed(CStationFileSaver::Urgency::Soon);
    saver.Changed(CStationFileSaver::Urgency::Later);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_EQ(written, (std::vector<std::string>{"v500", "v501"}));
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
    saver.SetSaved("v0");
    saver.Changed(CStationFileSaver::Urgency::Soon);
    ASSERT_TRUE(RunUntilSaved());
    EXPECT_TRUE(written.empty());
    EXPECT_EQ(saver.Save(false), 0);
    EXPECT_TRUE(written.empty());
    // The save at the program's end writes the file as it always did.
    EXPECT_EQ(saver.Save(true), 0);
    EXPECT_EQ(written, std::vector<std::string>{"v0"});
}

TEST_F(StationFileSaverTest, AFailedWriteIsSaidOnceTriedAgainAndItsEndSaid)
{
    failuresLeft = 2;
    ++version;
    saver.Changed(CStationFileSaver::Urgency::Soon);
    ASSERT_TRUE(orvane::test::qtRunUntil([&] { return failuresLeft == 1; }, kBoundMs));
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
    EXPECT_TRUE(written.empty());

    // Room again: everything is written, and the log says so.
    ++version;
    EXPECT_EQ(saver.Save(false), 0);
    EXPECT_EQ(written, std::vector<std::string>{"v3"});
    ASSERT_EQ(reports.size(), 2u);
    EXPECT_EQ(reports[1],
              std::make_pair(std::string("The station list ") + kPath + " is saved again", int(LOG_SUCCESS)));
    EXPECT_FALSE(saver.IsPending());

    // A new failure is said again.
    failuresLeft = 1;
    failure = EROFS;
    ++version;
    EXPECT_EQ(saver.Save(false), EROFS);
    ASSERT_EQ(reports.size(), 3u);
    EXPECT_NE(reports[2].first.find("Read-only file system"), std::string::npos) << reports[2].first;
}

}  // namespace
