#include "station_outage_road.h"

#include "app/app_messages.h"

#include "wmf_test_support.h"

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/media_fixtures.h"

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <set>

namespace radio::test {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr char kMount[] = "/outage";
constexpr int kEventWaitMs = 30000;
// The reconnect pauses: the first, growing by half, up to the longest.
constexpr double kFirstPauseSeconds = 2;
constexpr double kLongestPauseSeconds = 30;
// A stop ends the station within this, even between two tries.
constexpr auto kStopWithin = std::chrono::seconds(3);

double SecondsBetween(Clock::time_point from, Clock::time_point to)
{
    return std::chrono::duration<double>(to - from).count();
}

// How many tries can fail while a station is away for awaySeconds and until
// the try after its return: one at once, then one after each pause.
int MostFailedTries(double awaySeconds)
{
    int tries = 1;
    double at = 0;
    for (double pause = kFirstPauseSeconds; at <= awaySeconds; pause = std::min(pause * 1.5, kLongestPauseSeconds)) {
        at += pause;
        ++tries;
    }
    return tries;
}

// The number of "next try in N s" at the end of a line; -1 without one.
int NextTrySeconds(const std::string& line)
{
    const std::string marker = "; next try in ";
    const size_t at = line.rfind(marker);
    if (at == std::string::npos || line.size() < 2 || line.substr(line.size() - 2) != " s")
        return -1;
    return std::atoi(line.c_str() + at + marker.size());
}

// The tones of a file: the frequency of each second that is not silent, and
// how many such seconds there are.
struct FileTones {
    double lowest = 0;
    double highest = 0;
    int seconds = 0;
};

FileTones TonesOf(const std::string& path)
{
    const std::vector<float> samples = orvane::test::decodeWithFfmpeg(path);
    const int channels = std::max(1, std::atoi(orvane::test::probe(path, "stream=channels").c_str()));
    const int rate = std::max(1, std::atoi(orvane::test::probe(path, "stream=sample_rate").c_str()));
    const size_t second = static_cast<size_t>(rate) * static_cast<size_t>(channels);
    FileTones tones;
    for (size_t at = 0; at + second <= samples.size(); at += second) {
        double level = 0;
        const std::vector<float> piece(samples.begin() + static_cast<std::ptrdiff_t>(at),
                                       samples.begin() + static_cast<std::ptrdiff_t>(at + second));
        const double hz = orvane::test::toneFrequency(piece, rate, channels, &level);
        if (level < 0.02)
            continue;
        tones.lowest = tones.seconds == 0 ? hz : std::min(tones.lowest, hz);
        tones.highest = tones.seconds == 0 ? hz : std::max(tones.highest, hz);
        ++tones.seconds;
    }
    return tones;
}

}  // namespace

void StationOutageRoadTest::SetUp()
{
    if (!orvane::test::haveProgram("ffmpeg") || !orvane::test::haveProgram("ffprobe") ||
        !orvane::test::haveProgram("mpg123"))
        GTEST_SKIP() << "ffmpeg, ffprobe or mpg123 missing";
    SetUpList({ASFCATCH_MODULE, PCMSINK_MODULE});
}

std::string StationOutageRoadTest::Cell(long id, int column) const
{
    return list_->GetCellText(list_->FindById(id), column);
}

std::vector<std::string> StationOutageRoadTest::LogLinesFrom(const std::string& prefix) const
{
    std::vector<std::string> lines;
    for (const CRecordingHost::LogLine& line : host_.log)
        if (line.text.rfind(prefix, 0) == 0)
            lines.push_back(line.text);
    return lines;
}

std::vector<std::string> StationOutageRoadTest::FilesBegun(size_t from, size_t to) const
{
    const std::string begun = "Start recording track '", into = "' to '";
    std::vector<std::string> files;
    for (size_t i = from; i < std::min(to, host_.log.size()); ++i) {
        const std::string& text = host_.log[i].text;
        const size_t at = text.rfind(into);
        if (text.rfind(begun, 0) == 0 && at != std::string::npos && text.back() == '\'')
            files.push_back(text.substr(at + into.size(), text.size() - at - into.size() - 1));
    }
    return files;
}

long StationOutageRoadTest::AddStation(const std::string& url)
{
    LOCATION_ENTRY entry;
    entry.URL = url;
    return static_cast<long>(list_->GetLocationId(list_->AddLocation(&entry)));
}

void StationOutageRoadTest::RideOutTheOutage(long id, int awaySeconds, const std::function<void()>& takeAway,
                                             const std::function<void()>& bringBack, const std::string& titleAfter)
{
    const std::string begun = "Start recording track '" + titleAfter + "'";
    const size_t begunBefore = LogLinesFrom(begun).size();
    const size_t errorsBefore = std::count_if(
        host_.log.begin(), host_.log.end(), [](const CRecordingHost::LogLine& line) { return line.kind == LOG_ERROR; });
    PumpFor(kRecordedMs);

    // Away: the row and the status bar say so, the run goes on.
    lostAt_ = Clock::now();
    logAtLoss_ = host_.log.size();
    takeAway();
    ASSERT_TRUE(Pump([&] { return Cell(id, COLUMN_STATUS) == kStatusReconnecting; }, kEventWaitMs)) << Log();
    EXPECT_EQ(host_.panes[CLocationList::kPaneConnection], "Reconnecting...");
    bool heldOn = true;
    Pump(
        [&] {
            heldOn = heldOn && list_->GetRowState(list_->FindById(id)) == CLocationList::STATE_RECORDING;
            return Clock::now() >= lostAt_ + std::chrono::seconds(awaySeconds);
        },
        awaySeconds * 1000 + kEventWaitMs);
    EXPECT_TRUE(heldOn) << "the station ran on while it was away";
    EXPECT_EQ(Cell(id, COLUMN_STATUS), kStatusReconnecting);
    EXPECT_TRUE(observer_.calls.size() == 1 && observer_.calls[0] == "record " + std::to_string(id))
        << "nobody was told the station ended";

    // Back: recorded again into a file of its own.
    bringBack();
    if (HasFatalFailure())
        return;
    backAt_ = Clock::now();
    ASSERT_TRUE(Pump([&] { return LogLinesFrom(begun).size() > begunBefore; }, 2 * kEventWaitMs)) << Log();
    EXPECT_EQ(Cell(id, COLUMN_STATUS), kStatusRecord);
    PumpFor(kRecordedMs);

    // The log: the loss once, each failed try once, with a pause that never
    // shrinks up to half a minute, and the return.
    SCOPED_TRACE(Log());
    EXPECT_EQ(LogLinesFrom("Connection to the station lost: ").size(), 1u);
    const std::vector<std::string> tries = LogLinesFrom("Reconnect failed: ");
    EXPECT_GE(tries.size(), 1u);
    EXPECT_LE(tries.size(), static_cast<size_t>(MostFailedTries(awaySeconds)));
    int pause = 0;
    for (const std::string& line : tries) {
        const int next = NextTrySeconds(line);
        EXPECT_GE(next, pause) << line;
        EXPECT_LE(next, kLongestPauseSeconds) << line;
        pause = next;
    }
    EXPECT_GE(LogLinesFrom("Reconnected to ").size(), 1u);
    // The outage and the return are no errors.
    EXPECT_EQ(
        static_cast<size_t>(std::count_if(host_.log.begin(), host_.log.end(),
                                          [](const CRecordingHost::LogLine& line) { return line.kind == LOG_ERROR; })),
        errorsBefore);
}

void StationOutageRoadTest::StopAsATaskEnds(long id, const std::function<void()>& takeAway)
{
    if (takeAway) {
        const size_t triedBefore = LogLinesFrom("Reconnect failed: ").size();
        takeAway();
        ASSERT_TRUE(Pump([&] { return LogLinesFrom("Reconnect failed: ").size() > triedBefore; }, kEventWaitMs))
            << Log();
    }
    const Clock::time_point asked = Clock::now();
    const size_t tries = LogLinesFrom("Reconnect failed: ").size();
    list_->StopRecordLocation(id);
    EXPECT_EQ(Cell(id, COLUMN_STATUS), kStatusFinished);
    ASSERT_TRUE(Pump([&] { return list_->GetRowState(list_->FindById(id)) == 0; }, kEventWaitMs)) << Log();
    EXPECT_LT(Clock::now() - asked, kStopWithin);
    stoppedAt_ = asked;
    EXPECT_EQ(Cell(id, COLUMN_STATUS), kStatusFinished);
    EXPECT_EQ(observer_.calls.back(), "stopped " + std::to_string(id) + " 0");
    // No try after the stop.
    PumpFor(static_cast<int>(kFirstPauseSeconds * 1000) + 500);
    EXPECT_EQ(LogLinesFrom("Reconnect failed: ").size(), tries);
}

void StationOutageRoadTest::CheckFilesAcrossTheOutage(const std::vector<std::string>& before,
                                                      const std::vector<std::string>& after)
{
    SCOPED_TRACE(Log());
    // Every file the recording left is one of the two sides, named by the log.
    std::vector<std::string> all = before;
    all.insert(all.end(), after.begin(), after.end());
    std::sort(all.begin(), all.end());
    EXPECT_EQ(FilesBelow(records_), all);
    const std::string logText = Log();
    const auto durationOf = [](const std::string& path) {
        const std::string seconds = orvane::test::probe(path, "format=duration");
        return seconds.empty() ? 0.0 : std::stod(seconds);
    };
    double beforeSeconds = 0, afterSeconds = 0;
    for (const auto& [files, hz, total] :
         {std::tuple{&before, kToneBeforeHz, &beforeSeconds}, std::tuple{&after, kToneAfterHz, &afterSeconds}}) {
        for (const std::string& file : *files) {
            SCOPED_TRACE(file);
            EXPECT_NE(logText.find("'" + file + "'"), std::string::npos) << "the log names where it lies";
            const double seconds = durationOf(file);
            *total += seconds;
            // (A piece the station sent before its title may be too short
            // to tell.)
            const FileTones tone = TonesOf(file);
            if (seconds < 2 && tone.seconds == 0)
                continue;
            EXPECT_GT(tone.seconds, 0);
            EXPECT_NEAR(tone.lowest, hz, hz * 0.05) << "one side's tone alone";
            EXPECT_NEAR(tone.highest, hz, hz * 0.05) << "one side's tone alone";
        }
    }
    // Nothing doubled: no more than the station sent while it was there.
    const double there = SecondsBetween(recordingFrom_, lostAt_);
    EXPECT_GT(beforeSeconds, kRecordedMs / 1000.0 - 2);
    EXPECT_LT(beforeSeconds, there + 4) << "the buffer at the start, and no more";
    EXPECT_GT(afterSeconds, kRecordedMs / 1000.0 - 2);
    EXPECT_LT(afterSeconds, SecondsBetween(backAt_, stoppedAt_) + 4);
}

// --- The MP3 road -------------------------------------------------------------------

void Mp3OutageRoadTest::SetUp()
{
    if (!orvane::test::IcecastServer::available())
        GTEST_SKIP() << "icecast2 or ffmpeg missing";
    orvane::test::IcecastMount mount;
    mount.name = kMount;
    server_ = std::make_unique<orvane::test::IcecastServer>(std::vector<orvane::test::IcecastMount>{mount});
    orvane::test::FeedOptions feed;
    feed.name = "Outage Radio";
    feed.frequencyHz = kToneBeforeHz;
    ASSERT_TRUE(server_->start() && server_->feed(kMount, feed)) << server_->errorLog();
    ASSERT_TRUE(server_->setTitle(kMount, "Outage - Before"));
    StationOutageRoadTest::SetUp();
}

void Mp3OutageRoadTest::TearDown()
{
    StationOutageRoadTest::TearDown();
    server_.reset();
}

void Mp3OutageRoadTest::RecordThroughAnOutage(int awaySeconds, bool stopWhileAway)
{
    const long id = AddStation(server_->listenUrl(kMount));
    recordingFrom_ = Clock::now();
    list_->RecordLocation(id, nullptr);
    ASSERT_TRUE(Pump([&] { return !LogLinesFrom("Start recording track 'Outage - Before'").empty(); }, kEventWaitMs))
        << Log();
    // The port stays ours while the station is away: no other test's server
    // may answer there meanwhile.
    std::unique_ptr<orvane::test::PortHold> hold;
    RideOutTheOutage(
        id, awaySeconds,
        [&] {
            server_->stop();
            hold = std::make_unique<orvane::test::PortHold>(server_->port());
        },
        [&] {
            orvane::test::FeedOptions feed;
            feed.name = "Outage Radio";
            feed.frequencyHz = kToneAfterHz;
            ASSERT_TRUE(server_->startAgain() && server_->feed(kMount, feed)) << server_->errorLog();
            hold.reset();
            ASSERT_TRUE(server_->setTitle(kMount, "Outage - After"));
        },
        "Outage - After");
    if (HasFatalFailure())
        return;
    StopAsATaskEnds(id, stopWhileAway ? std::function<void()>([&] { server_->stop(); }) : nullptr);

    // The track the outage cut, kept with its tags; after the return, a file
    // for each title. (Icecast may give a new listener the stream's name
    // before its title: a file of that name may come first on each side.)
    const std::string incomplete = records_ + "/Outage Radio/incomplete/";
    const std::string cut = incomplete + "Outage - Before.mp3";
    const std::vector<std::string> before = FilesBegun(0, logAtLoss_);
    const std::vector<std::string> after = FilesBegun(logAtLoss_, host_.log.size());
    EXPECT_LE(before.size(), 2u);
    EXPECT_LE(after.size(), 2u);
    ASSERT_FALSE(before.empty());
    EXPECT_EQ(before.back(), cut);
    EXPECT_NE(std::find(after.begin(), after.end(), incomplete + "Outage - After.mp3"), after.end());
    CheckFilesAcrossTheOutage(before, after);
    const std::string bytes = orvane::test::readFile(cut);
    EXPECT_EQ(bytes.substr(0, 3), "ID3");
    EXPECT_EQ(bytes.substr(bytes.size() - 128, 3), "TAG");
    EXPECT_EQ(orvane::test::probe(cut, "format_tags=title"), "Before");
    EXPECT_EQ(orvane::test::probe(cut, "format_tags=artist"), "Outage");
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", cut}, 60000), 0);
}

// --- The Windows Media road ----------------------------------------------------------

void WindowsMediaOutageRoadTest::SetUp()
{
    StationOutageRoadTest::SetUp();
    if (IsSkipped() || HasFatalFailure())
        return;
    // Each connection gets the stream from its start: a minute covers what
    // is recorded of either side.
    ASSERT_TRUE(owmf::test::MakeTaggedWma(scratchFolder() + "/before.asf", 60, &before_, kToneBeforeHz));
    ASSERT_TRUE(owmf::test::MakeTaggedWma(scratchFolder() + "/after.asf", 60, &after_, kToneAfterHz));
}

void WindowsMediaOutageRoadTest::RecordThroughAnOutage(int awaySeconds, bool stopWhileAway)
{
    orvane::test::MmshServerOptions options;
    options.port = orvane::test::freeLocalPort();
    auto station = std::make_unique<orvane::test::MmshTestServer>(before_, options);
    ASSERT_EQ(station->port(), options.port);
    const long id = AddStation(station->url("mms", "/live"));
    recordingFrom_ = Clock::now();
    list_->RecordLocation(id, nullptr);
    ASSERT_TRUE(Pump([&] { return !LogLinesFrom("Start recording track 'News 247'").empty(); }, kEventWaitMs)) << Log();
    std::unique_ptr<orvane::test::PortHold> hold;
    RideOutTheOutage(
        id, awaySeconds,
        [&] {
            station->stop();
            hold = std::make_unique<orvane::test::PortHold>(options.port);
        },
        [&] {
            station = std::make_unique<orvane::test::MmshTestServer>(after_, options);
            hold.reset();
            ASSERT_EQ(station->port(), options.port) << "the port was taken meanwhile";
        },
        "News 247");
    if (HasFatalFailure())
        return;
    StopAsATaskEnds(id, stopWhileAway ? std::function<void()>([&] { station->stop(); }) : nullptr);

    // The recording the outage cut, finished as a stop finishes it, and the
    // one after the return beside it.
    const std::string folder = records_ + "/News 247";
    CheckFilesAcrossTheOutage({folder + "/News 247.asf"}, {folder + "/News 2471.asf"});
    EXPECT_EQ(orvane::test::probe(folder + "/News 247.asf", "stream=codec_name"), "wmav2");
}

}  // namespace radio::test
