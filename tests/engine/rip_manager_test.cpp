// Whole captures through the rip manager against scripted ICY servers on
// 127.0.0.1: tracks recorded into files, recording switched on and off,
// reconnects, playlists, refused media, disk faults, starts and stops from
// every side, the relay port, and Windows Media packet streams.
#include "engine/filelib.h"
#include "engine/mms_reader.h"
#include "engine/mpeg_frame.h"
#include "engine/relaylib.h"
#include "engine/rip_errors.h"
#include "engine/rip_manager.h"
#include "engine/rip_playlist.h"
#include "engine/rip_record.h"
#include "relay_listener.h"
#include "rip_capture.h"
#include "support/asf_stream_server.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/media_fixtures.h"
#include "support/radio_program.h"
#include "support/temp_dir.h"

#include "win32/clock.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <sys/resource.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <random>
#include <sstream>
#include <thread>

using namespace orvane::engine;
using orvane::test::filesIn;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using orvane::test::readFile;
using orvane::test::RipEvent;
using orvane::test::RipLog;
using orvane::test::ripOptions;
using orvane::test::TempDir;

namespace {

constexpr int kMetaInterval = 16000;  // one second at 128 kbit/s

// 24 s of tone that falls silent for 0.3 s every 6 s, made once.
const std::string& audio()
{
    static TempDir folder;
    static const std::string bytes = [] {
        const std::string path = folder.file("periodic.mp3");
        return orvane::test::makeMp3(path, orvane::test::toneSilenceExpression(5.5, 0.3, 6.0), 24.0) ? readFile(path)
                                                                                                     : std::string();
    }();
    return bytes;
}

std::string icyHeader(const std::string& extra = "icy-name:Test Radio\r\nicy-br:128\r\n",
                      int metaInterval = kMetaInterval)
{
    std::string header = "ICY 200 OK\r\n" + extra;
    if (metaInterval > 0) {
        header += "icy-metaint:" + std::to_string(metaInterval) + "\r\n";
    }
    return header + "Content-Type: audio/mpeg\r\n\r\n";
}

// blocks of audio with the titles set at the given blocks.
std::string titledStream(size_t blocks, const std::vector<std::pair<size_t, std::string>>& titles)
{
    std::vector<std::string> metadata(blocks);
    for (const auto& [block, title] : titles) {
        metadata[block] = orvane::test::streamTitle(title);
    }
    return orvane::test::icyStream(audio().substr(0, blocks * kMetaInterval), kMetaInterval, metadata);
}

std::string asString(const auto& bytes) { return std::string(bytes.begin(), bytes.end()); }

// MPEG audio that begins on a frame, up to the end of its last whole frame:
// what a file cut off by a stop keeps of it.
std::string wholeFrames(const std::string& audioBytes)
{
    const auto* bytes = reinterpret_cast<const unsigned char*>(audioBytes.data());
    size_t at = 0;
    MpegHeader header;
    while (at + 4 <= audioBytes.size() && mpeg_parse_header(bytes + at, &header) == 1 &&
           at + static_cast<size_t>(mpeg_frame_length(header)) <= audioBytes.size()) {
        at += static_cast<size_t>(mpeg_frame_length(header));
    }
    return audioBytes.substr(0, at);
}

std::string tagged(const std::string& title, const std::string& audioBytes)
{
    return asString(id3v2_tag(title.c_str())) + audioBytes + asString(id3v1_tag(title.c_str()));
}

bool contains(const std::vector<std::string>& texts, const std::string& text)
{
    return std::find(texts.begin(), texts.end(), text) != texts.end();
}

std::vector<std::string> titlesOf(const orvane::test::RadioProgram& program)
{
    std::vector<std::string> titles;
    for (const auto& track : program.tracks) {
        titles.push_back(track.title);
    }
    return titles;
}

// A program's recording as the user finds it: every track that ended in the
// record folder, the first (joined) and the last (cut off by the end) in
// "incomplete"; each file tagged at both ends, one stretch of the program
// cut in the silence before it and holding its own track's tone alone;
// together the program from its first byte to its last, no gap, nothing
// twice.
void expectProgramRecorded(const orvane::test::RadioProgram& program, const std::string& output,
                           const std::string& incomplete, const std::vector<std::string>& messages)
{
    const std::vector<std::string> titles = titlesOf(program);
    // The log names each title's file once as begun and once where it lies,
    // as it is on disk, and no other file.
    std::vector<std::string> told = messages;
    std::erase_if(told, [](const std::string& m) {
        return m.rfind("Start recording", 0) && m.rfind("Track: ", 0) && m.rfind("Partial", 0);
    });
    std::vector<std::string> expected;
    for (size_t i = 0; i < titles.size(); ++i) {
        const std::string name = titles[i] + ".mp3";
        expected.push_back("Start recording track '" + titles[i] + "' to '" + incomplete + "/" + name + "'");
        expected.push_back(i == 0 || i + 1 == titles.size()
                               ? "Partial track '" + titles[i] + "' kept: '" + incomplete + "/" + name + "'"
                               : "Track: '" + titles[i] + "' finished: '" + output + "/" + name + "'");
    }
    EXPECT_EQ(told, expected);
    std::set<std::string> ended;
    for (size_t i = 1; i + 1 < titles.size(); ++i) {
        ended.insert(titles[i] + ".mp3");
    }
    EXPECT_EQ(filesIn(output), ended);
    EXPECT_EQ(filesIn(incomplete), (std::set<std::string>{titles.front() + ".mp3", titles.back() + ".mp3"}));
    size_t covered = 0;
    for (size_t i = 0; i < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        const std::string path = (i == 0 || i + 1 == titles.size() ? incomplete : output) + "/" + titles[i] + ".mp3";
        const orvane::test::ProgramStretch stretch = orvane::test::locateInProgram(program, readFile(path));
        ASSERT_TRUE(stretch.found);
        EXPECT_TRUE(stretch.tagged);
        EXPECT_EQ(stretch.start, covered) << "a gap or an overlap";
        covered = stretch.end;
        if (i > 0) {
            const double cut = program.secondsAt(stretch.start);
            EXPECT_GE(cut, program.silenceStart(i - 1) - program.kFrameSeconds);
            EXPECT_LE(cut, program.silenceStart(i - 1) + program.silenceSeconds + program.kFrameSeconds);
        }
        const orvane::test::HeardTone tone =
            orvane::test::heardTone(orvane::test::decodeWithFfmpeg(path), 2, orvane::test::RadioProgram::kSampleRate);
        const double wanted = program.tracks[i].frequencyHz;
        EXPECT_GT(tone.loudTenths, 0);
        // The tones of the program lie at least an eighth apart.
        EXPECT_NEAR(tone.lowest, wanted, wanted * 0.07);
        EXPECT_NEAR(tone.highest, wanted, wanted * 0.07);
    }
    EXPECT_EQ(covered, program.mp3.size());
}

// The station's header, leadMs later its body in pieces of `piece` bytes,
// `pauseMs` apart, then nothing (the connection stays).
IcyScript pacedStation(const std::string& header, const std::string& body, size_t piece, int pauseMs, int leadMs = 0)
{
    IcyScript paced;
    paced.send(header);
    if (leadMs > 0) {
        paced.pause(leadMs);
    }
    for (size_t at = 0; at < body.size(); at += piece) {
        paced.send(body.substr(at, piece)).pause(pauseMs);
    }
    return paced.stall();
}

class RipManagerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_FALSE(audio().empty()) << "ffmpeg could not make the MP3 fixture";
        output_ = dir_.file("records");
        std::filesystem::create_directories(output_);
        incomplete_ = output_ + "/incomplete";
        rip_permite_record(0, 0, 0);
        rip_set_mode(0);
    }

    void TearDown() override
    {
        log_.setHook(nullptr);
        rip_manager_stop(0);
        rip_permite_record(0, 0, 0);
        rip_set_status_callback(nullptr, nullptr);
    }

    int start(RipOptions* options) { return rip_manager_start(RipLog::callback, nullptr, nullptr, options, &log_); }

    std::unique_ptr<RipOptions> optionsFor(const std::string& url) { return ripOptions(url, output_); }

    // A capture of its own log that runs until the station ends it.
    void captureToItsEnd(RipOptions* options, RipLog& log)
    {
        ASSERT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options, &log), 0);
        ASSERT_TRUE(log.waitForStatus(RIP_STATUS_DONE));
        rip_manager_stop(0);
        rip_set_status_callback(nullptr, nullptr);
    }

    TempDir dir_;
    std::string output_;
    std::string incomplete_;
    RipLog log_;
};

}  // namespace

TEST_F(RipManagerTest, RecordsEachTitledTrackInItsOwnFile)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(24, {{0, "A"}, {6, "B"}, {12, "C"}, {18, "D"}})));
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/live"));
    ASSERT_EQ(start(options.get()), 0);
    // The stream ends; without AutoReconnect the rip thread reports it and
    // ends the capture: its callers hear that it stopped.
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DONE));
    rip_manager_stop(0);

    // Messages (the request, the response header) aside.
    std::vector<unsigned> statuses = log_.statuses();
    std::erase_if(statuses, [](unsigned s) { return s >= RIP_STATUS_MESSAGE_IN && s <= RIP_STATUS_MESSAGE_INTERNAL; });
    ASSERT_GE(statuses.size(), 6u);
    EXPECT_EQ(
        std::vector<unsigned>(statuses.begin(), statuses.begin() + 4),
        (std::vector<unsigned>{RIP_STATUS_CONNECTING, RIP_STATUS_UPDATE, RIP_STATUS_CONNECTED, RIP_STATUS_UPDATE}));
    EXPECT_EQ(log_.count(RIP_STATUS_STARTED), 1);
    EXPECT_EQ(log_.count(RIP_STATUS_THREAD_STARTED), 1);
    EXPECT_EQ(std::vector<unsigned>(statuses.end() - 3, statuses.end()),
              (std::vector<unsigned>{RIP_STATUS_ERROR, RIP_STATUS_STOPPED, RIP_STATUS_DONE}));
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_EQ(log_.errors(), std::vector<int>{RECV_FAILED});
    EXPECT_EQ(log_.tracks(), (std::vector<std::string>{"A", "B", "C", "D"}));

    // Tracks that ended are in the record folder; the first one (joined in
    // mid-track) and the last one (cut off) stay in "incomplete", tagged,
    // each with a notice.
    EXPECT_EQ(filesIn(output_), (std::set<std::string>{"B.mp3", "C.mp3"}));
    EXPECT_EQ(filesIn(incomplete_), (std::set<std::string>{"A.mp3", "D.mp3"}));
    // The log names each file as it is on disk: where it is written once it
    // holds audio, and where it lies when its track ended.
    std::vector<std::string> told = log_.messages();
    std::erase_if(told, [](const std::string& m) {
        return m.rfind("Start recording", 0) && m.rfind("Track: ", 0) && m.rfind("Partial", 0);
    });
    const auto start = [&](const char* name) {
        return std::string("Start recording track '") + name + "' to '" + incomplete_ + "/" + name + ".mp3'";
    };
    EXPECT_EQ(told,
              (std::vector<std::string>{
                  start("A"),
                  "Partial track 'A' kept: '" + incomplete_ + "/A.mp3'",
                  start("B"),
                  "Track: 'B' finished: '" + output_ + "/B.mp3'",
                  start("C"),
                  "Track: 'C' finished: '" + output_ + "/C.mp3'",
                  start("D"),
                  "Partial track 'D' kept: '" + incomplete_ + "/D.mp3'",
              }));

    // Every byte of a track is in its file, between the two tags, and
    // nothing else; together the tracks are the whole stream.
    const std::map<int, std::string> data = log_.songData();
    ASSERT_EQ(data.size(), 4u);
    EXPECT_EQ(readFile(output_ + "/B.mp3"), tagged("B", data.at(1)));
    EXPECT_EQ(readFile(output_ + "/C.mp3"), tagged("C", data.at(2)));
    EXPECT_EQ(readFile(incomplete_ + "/A.mp3"), tagged("A", data.at(0)));
    // The last is cut off by the end of the stream: it keeps its whole frames.
    EXPECT_EQ(readFile(incomplete_ + "/D.mp3"), tagged("D", wholeFrames(data.at(3))));
    EXPECT_EQ(data.at(0) + data.at(1) + data.at(2) + data.at(3), audio().substr(0, 24 * kMetaInterval));
    if (orvane::test::haveProgram("mpg123")) {
        std::string output;
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", output_ + "/B.mp3"}, 30000, &output), 0) << output;
    }
}

TEST_F(RipManagerTest, RecordSwitchedOnMidTrackWritesTheBufferedTrack)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(24, {{0, "A"}, {6, "B"}, {12, "C"}})).stall());
    // Record is pressed while the third block of B plays: the rip thread
    // posts the block, and the switch comes during that posting. It is
    // switched off as C begins, before any audio of C came.
    log_.setHook([](const RipEvent& e) {
        if (e.status == RIP_STATUS_DATA && e.songId == 1 && e.chunkId == 2) {
            rip_permite_record(1, e.songId, e.chunkId);
        } else if (e.status == RIP_STATUS_NEW_TRACK && e.track == "C") {
            rip_permite_record(0, 0, 0);
        }
    });
    auto options = optionsFor(server.url("/live"));
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitFor([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const RipEvent& e) { return e.status == RIP_STATUS_NEW_TRACK && e.track == "C"; });
    }));
    rip_manager_stop(0);
    EXPECT_EQ(filesIn(output_), std::set<std::string>{"B.mp3"});
    EXPECT_EQ(readFile(output_ + "/B.mp3"), tagged("B", log_.songData().at(1)));
    // Nothing of A was recorded; C's file held no audio and went.
    EXPECT_TRUE(filesIn(incomplete_).empty());
    EXPECT_TRUE(log_.errors().empty());
}

TEST_F(RipManagerTest, RecordSwitchedOffWhilePlayingEndsWhereTheListenerIs)
{
    // No metadata: 1024-byte blocks, all one continuous song.
    IcyScriptServer server;
    server.addScript(
        IcyScript().send(icyHeader("icy-name:Plain\r\nicy-br:128\r\n", 0)).send(audio().substr(0, 64 * 1024)).stall());
    rip_permite_record(1, -1, -1);
    rip_set_mode(RIP_MODE_PLAYING | RIP_MODE_RECORDING);
    constexpr int kLagBlocks = 4;
    constexpr int kStopAtChunk = 30;
    std::atomic<bool> stopNext{false};
    std::atomic<bool> switchedOff{false};
    std::string songName;
    log_.setHook([&](const RipEvent& e) {
        if (e.status == RIP_STATUS_DATA) {
            // The player is kLagBlocks blocks behind.
            rip_release_played(e.songId, e.chunkId - kLagBlocks);
            stopNext = e.chunkId == kStopAtChunk;
        } else if (e.status == RIP_STATUS_UPDATE && stopNext.exchange(false)) {
            songName = rip_get_song_name(0);
            rip_permite_record(0, 0, 0);
            switchedOff = true;
        }
    });
    auto options = optionsFor(server.url("/plain"));
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitFor([&](const auto&) { return switchedOff.load(); }));
    rip_manager_stop(0);
    EXPECT_EQ(songName, "Plain");
    EXPECT_EQ(rip_get_song_name(0), "?~???");
    // Blocks 0 to 30 were written; the last kLagBlocks were not heard yet.
    const std::string heard = audio().substr(0, (kStopAtChunk + 1 - kLagBlocks) * 1024);
    EXPECT_EQ(readFile(output_ + "/Plain.mp3"), tagged("Plain", wholeFrames(heard)));
    EXPECT_TRUE(filesIn(incomplete_).empty());
}

TEST_F(RipManagerTest, StopDuringConnectPostsOneStop)
{
    IcyScriptServer server;
    server.addScript(IcyScript().stall());
    auto options = optionsFor(server.url("/slow"));
    int result = 0;
    std::thread starter([&] { result = start(options.get()); });
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_CONNECTING));
    while (server.connections() == 0) {
        Sleep(5);
    }
    EXPECT_EQ(rip_is_connecting(), 1);
    rip_manager_stop(0);
    starter.join();
    EXPECT_NE(result, 0);
    EXPECT_EQ(rip_is_connecting(), 0);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_EQ(log_.count(RIP_STATUS_STARTED), 0);
    EXPECT_EQ(log_.statuses().back(), RIP_STATUS_STOPPED);
    // A second stop finds nothing to stop.
    rip_manager_stop(0);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
}

TEST_F(RipManagerTest, ReconnectKeepsWritingTheSameTrack)
{
    // The first connection drops inside its ninth block: the part of it
    // that came is kept, and the second connection goes on from there.
    const size_t dropAt = 8 * kMetaInterval + 5000;
    IcyScriptServer server;
    server.addScript(IcyScript()
                         .send(icyHeader())
                         .send(orvane::test::icyStream(audio().substr(0, dropAt), kMetaInterval,
                                                       {orvane::test::streamTitle("Live")})));
    const std::string second = orvane::test::icyStream(audio().substr(dropAt, 8 * kMetaInterval), kMetaInterval,
                                                       {orvane::test::streamTitle("Live")});
    server.addScript(IcyScript().send(icyHeader()).send(second).stall());
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/live"));
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    // Of the second connection four blocks went out once all eight were
    // read, and the stop hands out the four the ring buffer holds.
    const size_t wanted = dropAt + 4 * kMetaInterval;
    ASSERT_TRUE(log_.waitFor([&](const auto& events) {
        size_t bytes = 0;
        for (const RipEvent& e : events) {
            bytes += e.status == RIP_STATUS_DATA ? e.length : 0;
        }
        return bytes >= wanted;
    }));
    rip_manager_stop(0);

    EXPECT_EQ(log_.count(RIP_STATUS_CONNECTING), 2);
    EXPECT_TRUE(log_.errors().empty());
    const auto events = log_.events();
    EXPECT_TRUE(std::any_of(events.begin(), events.end(), [](const RipEvent& e) {
        return e.status == RIP_STATUS_UPDATE && e.infoStatus == RIP_INFO_RECONNECTING;
    }));
    EXPECT_EQ(log_.count(RIP_STATUS_DONE), 1);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_EQ(log_.statuses().back(), RIP_STATUS_STOPPED);
    // One track across the reconnect, told once, in one file with one tag
    // in front; not a byte lost or doubled.
    EXPECT_EQ(log_.tracks(), std::vector<std::string>{"Live"});
    EXPECT_EQ(filesIn(incomplete_), std::set<std::string>{"Live.mp3"});
    const std::map<int, std::string> data = log_.songData();
    ASSERT_EQ(data.size(), 1u);
    EXPECT_EQ(data.at(0), audio().substr(0, dropAt + 8 * kMetaInterval));
    EXPECT_EQ(readFile(incomplete_ + "/Live.mp3"), tagged("Live", wholeFrames(data.at(0))));
}

TEST_F(RipManagerTest, EveryBlockIsToldWithTheSessionItCameIn)
{
    // Two connections of other names and rates, with a reconnect between.
    IcyScriptServer server;
    server.addScript(IcyScript()
                         .send(icyHeader("icy-name:First\r\nicy-br:128\r\n"))
                         .send(orvane::test::icyStream(audio().substr(0, 6 * kMetaInterval + 100), kMetaInterval,
                                                       {orvane::test::streamTitle("Live")})));
    server.addScript(IcyScript()
                         .send(icyHeader("icy-name:Second\r\nicy-br:192\r\n"))
                         .send(orvane::test::icyStream(audio().substr(0, 8 * kMetaInterval), kMetaInterval,
                                                       {orvane::test::streamTitle("Live")}))
                         .stall());
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/live"));
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    // Blocks of the second connection were told.
    const auto secondConnected = [](const std::vector<RipEvent>& events) {
        size_t connected = 0, at = events.size();
        for (size_t i = 0; i < events.size() && at == events.size(); ++i) {
            if (events[i].status == RIP_STATUS_CONNECTED && ++connected == 2)
                at = i;
        }
        return at;
    };
    ASSERT_TRUE(log_.waitFor([&](const auto& events) {
        const size_t from = secondConnected(events);
        return std::count_if(events.begin() + static_cast<std::ptrdiff_t>(std::min(from, events.size())), events.end(),
                             [](const RipEvent& e) { return e.status == RIP_STATUS_DATA; }) >= 2;
    }));
    rip_manager_stop(0);

    // The blocks' postings say the session of their time: name, rate and
    // status, before the reconnect and after it.
    const auto events = log_.events();
    const size_t from = secondConnected(events);
    ASSERT_LT(from, events.size());
    int before = 0, after = 0;
    for (size_t i = 1; i < events.size(); ++i) {
        if (events[i].status != RIP_STATUS_UPDATE || events[i - 1].status != RIP_STATUS_DATA)
            continue;
        SCOPED_TRACE(i);
        const bool second = i > from;
        ++(second ? after : before);
        EXPECT_EQ(events[i].text, second ? "Second" : "First");
        EXPECT_EQ(events[i].length, second ? 192u : 128u);
        if (second) {
            EXPECT_NE(events[i].infoStatus, RIP_INFO_RECONNECTING);
        }
    }
    EXPECT_GE(before, 2);
    EXPECT_GE(after, 2);
}

TEST_F(RipManagerTest, StopDuringReconnectEndsTheCapture)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(8, {{0, "Live"}})));
    server.addScript(IcyScript().stall());
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/live"));
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_CONNECTING, 2));
    while (server.connections() < 2) {
        Sleep(5);
    }
    rip_manager_stop(0);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_EQ(log_.count(RIP_STATUS_DONE), 1);
    EXPECT_EQ(log_.statuses().back(), RIP_STATUS_STOPPED);
    EXPECT_EQ(filesIn(incomplete_), std::set<std::string>{"Live.mp3"});
    EXPECT_TRUE(contains(log_.messages(), "Partial track 'Live' kept: '" + incomplete_ + "/Live.mp3'"));
}

// When did each try to connect begin, from the capture's start.
class ConnectTimes {
public:
    explicit ConnectTimes(RipLog& log) : began_(std::chrono::steady_clock::now())
    {
        log.setHook([this](const RipEvent& e) {
            if (e.status == RIP_STATUS_CONNECTING) {
                std::lock_guard lock(mutex_);
                times_.push_back(std::chrono::steady_clock::now() - began_);
            }
        });
    }
    // The gaps between one connect and the next.
    std::vector<double> gapsSeconds() const
    {
        std::lock_guard lock(mutex_);
        std::vector<double> gaps;
        for (size_t i = 1; i < times_.size(); ++i) {
            gaps.push_back(std::chrono::duration<double>(times_[i] - times_[i - 1]).count());
        }
        return gaps;
    }

private:
    const std::chrono::steady_clock::time_point began_;
    mutable std::mutex mutex_;
    std::vector<std::chrono::steady_clock::duration> times_;
};

// A station that played and went away is tried again for as long as the
// capture runs, at once and then with pauses that grow up to the longest:
// the track it cut is kept, and the recording goes on in a new file once it
// is back; nothing of either connection is lost or doubled.
TEST_F(RipManagerTest, AStationThatComesBackIsRecordedIntoNewFiles)
{
    rip_set_reconnect_pauses(300, 1000);
    const size_t before = 6 * kMetaInterval;
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(6, {{0, "Live"}})));
    for (int away = 0; away < 3; ++away) {
        server.addScript(IcyScript().send("HTTP/1.0 404 Not Found\r\n\r\n"));
    }
    // Taken and dropped before any audio: not back yet.
    server.addScript(IcyScript().send(icyHeader()));
    server.addScript(IcyScript().send("HTTP/1.0 404 Not Found\r\n\r\n"));
    const std::string after = orvane::test::icyStream(audio().substr(before, 8 * kMetaInterval), kMetaInterval,
                                                      {orvane::test::streamTitle("Live")});
    server.addScript(IcyScript().send(icyHeader()).send(after).stall());
    ConnectTimes connects(log_);
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/live"));
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    const auto blocksOf = [](const std::vector<RipEvent>& events, int songId) {
        size_t bytes = 0;
        for (const RipEvent& e : events) {
            bytes += e.status == RIP_STATUS_DATA && e.songId == songId ? e.length : 0;
        }
        return bytes;
    };
    ASSERT_TRUE(log_.waitFor([&](const auto& events) { return blocksOf(events, 1) >= 4 * kMetaInterval; }, 30000))
        << server.connections() << " connections";
    rip_manager_stop(0);
    rip_set_reconnect_pauses(0, 0);

    EXPECT_EQ(server.connections(), 1 + 3 + 1 + 1 + 1);
    EXPECT_TRUE(log_.errors().empty());
    const std::vector<std::string> messages = log_.messages();
    EXPECT_EQ(
        std::count(messages.begin(), messages.end(),
                   "Connection to the station lost: The station closed the connection (RECV_FAILED); reconnecting"),
        1);
    // Each failed try said once, with its reason and the pause after it.
    std::vector<std::string> tries;
    for (const std::string& m : messages) {
        if (m.rfind("Reconnect failed: ", 0) == 0) {
            tries.push_back(m);
        }
    }
    const std::string notFound = "Reconnect failed: " + rip_error_message(HTTP_404) + "; next try in 1 s";
    const std::string dropped = "Reconnect failed: The station closed the connection (RECV_FAILED); next try in 1 s";
    EXPECT_EQ(tries, (std::vector<std::string>{notFound, notFound, notFound, dropped, notFound}));
    // At once, then growing pauses up to the longest.
    const std::vector<double> gaps = connects.gapsSeconds();
    ASSERT_EQ(gaps.size(), 6u);
    EXPECT_LT(gaps[0], 0.25);
    EXPECT_NEAR(gaps[1], 0.3, 0.2);
    EXPECT_GT(gaps[2], gaps[1]);
    EXPECT_NEAR(gaps[3], 1.0, 0.3);
    EXPECT_NEAR(gaps[5], 1.0, 0.3);

    // The track the outage cut, kept where a stop keeps it, and the one
    // after the return in a file of its own beside it.
    EXPECT_EQ(log_.tracks(), (std::vector<std::string>{"Live", "Live"}));
    EXPECT_EQ(filesIn(incomplete_), (std::set<std::string>{"Live.mp3", "Live(1).mp3"}));
    EXPECT_TRUE(contains(messages, "Partial track 'Live' kept: '" + incomplete_ + "/Live.mp3'"));
    EXPECT_TRUE(contains(messages, "Partial track 'Live' kept: '" + incomplete_ + "/Live(1).mp3'"));
    const std::map<int, std::string> data = log_.songData();
    ASSERT_EQ(data.size(), 2u);
    EXPECT_EQ(data.at(0), audio().substr(0, before));
    EXPECT_EQ(readFile(incomplete_ + "/Live.mp3"), tagged("Live", wholeFrames(data.at(0))));
    EXPECT_EQ(data.at(1), audio().substr(before, 8 * kMetaInterval));
    // Joined in mid-frame, the file ends on its last whole frame.
    const std::string joined = readFile(incomplete_ + "/Live(1).mp3");
    ASSERT_GT(joined.size(), kId3v2TagSize + kId3v1TagSize);
    const std::string kept = joined.substr(kId3v2TagSize, joined.size() - kId3v2TagSize - kId3v1TagSize);
    EXPECT_EQ(joined, tagged("Live", kept));
    EXPECT_EQ(kept, data.at(1).substr(0, kept.size()));
    EXPECT_LT(data.at(1).size() - kept.size(), 1441u) << "at most a frame left out";
}

// A stop ends the tries at once, however long the pause before the next.
TEST_F(RipManagerTest, StopEndsTheTriesAtOnce)
{
    rip_set_reconnect_pauses(20000, 30000);
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(8, {{0, "Live"}})));
    server.addScript(IcyScript().send("HTTP/1.0 503 Service Unavailable\r\n\r\n"));
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/live"));
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitFor([](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const RipEvent& e) {
            return e.status == RIP_STATUS_MESSAGE_INTERNAL && e.text.rfind("Reconnect failed: ", 0) == 0;
        });
    }));
    const auto stopped = std::chrono::steady_clock::now();
    rip_manager_stop(0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    rip_set_reconnect_pauses(0, 0);
    EXPECT_EQ(server.connections(), 2);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_EQ(log_.count(RIP_STATUS_DONE), 1);
    EXPECT_EQ(log_.statuses().back(), RIP_STATUS_STOPPED);
    EXPECT_TRUE(log_.errors().empty());
    EXPECT_EQ(filesIn(incomplete_), std::set<std::string>{"Live.mp3"});
}

// A station that never played is not waited for: its connection that drops
// before a whole block gets one new start, and the failure of that ends it;
// so does a refused login, whenever it comes.
TEST_F(RipManagerTest, AStationThatNeverPlayedOrRefusesTheLoginEndsWithItsError)
{
    const std::string part = titledStream(1, {{0, "Live"}}).substr(0, kMetaInterval / 4);
    {
        IcyScriptServer server;
        server.addScript(IcyScript().send(icyHeader()));
        server.addScript(IcyScript().send(icyHeader()).send(part));
        RipLog log;
        auto options = optionsFor(server.url("/drops"));
        options->auto_reconnect = 1;
        captureToItsEnd(options.get(), log);
        EXPECT_EQ(server.connections(), 2);
        EXPECT_EQ(log.errors(), std::vector<int>{RECV_FAILED});
    }
    {
        rip_set_reconnect_pauses(100, 100);
        IcyScriptServer server;
        server.addScript(IcyScript().send(icyHeader()).send(titledStream(8, {{0, "Live"}})));
        server.addScript(IcyScript().send("HTTP/1.0 404 Not Found\r\n\r\n"));
        server.addScript(IcyScript().send("HTTP/1.0 401 Unauthorized\r\n\r\n"));
        RipLog log;
        auto options = optionsFor(server.url("/locked"));
        options->auto_reconnect = 1;
        captureToItsEnd(options.get(), log);
        rip_set_reconnect_pauses(0, 0);
        EXPECT_EQ(server.connections(), 3);
        // As for a first connection: the server's answer, then the code.
        EXPECT_EQ(log.errors(), (std::vector<int>{HTTP_401, HTTP_401}));
    }
}

TEST_F(RipManagerTest, PlaylistsResolveToTheirStream)
{
    struct Case {
        const char* name;
        const char* path;
        const char* contentType;
        std::string body;  // URL stands for the stream's address
        const char* message;
    };
    const Case cases[] = {
        {"pls saved with CR LF", "/list.pls", "audio/x-scpls",
         "[playlist]\r\nNumberOfEntries=1\r\nFile1=URL\r\nTitle1=Live\r\n", "Downloading shoutcast play list..."},
        {"m3u", "/list.m3u", "audio/x-mpegurl", "#EXTM3U\n#EXTINF:-1,Live\nURL\n",
         "Downloading shoutcast play list..."},
        // No mms address: the http one in quotes is taken.
        {"Windows Media", "/list.asx", "video/x-ms-asf",
         "<asx version=\"3.0\"><entry><ref href=\"URL\"/></entry></asx>", "Downloading wmplayer play list..."},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcyScriptServer server;
        std::string body = c.body;
        body.replace(body.find("URL"), 3, server.url("/live"));
        server.addScript(IcyScript().send(std::string("HTTP/1.0 200 OK\r\nContent-Type: ") + c.contentType +
                                          "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body));
        server.addScript(IcyScript().send(icyHeader()).send(titledStream(4, {{0, "Live"}})).stall());
        RipLog log;
        auto options = optionsFor(server.url(c.path));
        ASSERT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), 0);
        // The caller's options get the stream's address, and nothing else.
        EXPECT_EQ(std::string(options->url), server.url("/live"));
        const std::vector<std::string> messages = log.messages();
        EXPECT_TRUE(contains(messages, c.message));
        EXPECT_TRUE(contains(messages, server.url("/live")));
        EXPECT_EQ(log.count(RIP_STATUS_CONNECTING), 2);
        const std::vector<std::string> requests = server.requests();
        ASSERT_EQ(requests.size(), 2u);
        EXPECT_EQ(requests[1].rfind("GET /live ", 0), 0u) << requests[1];
        rip_manager_stop(0);
        EXPECT_EQ(log.count(RIP_STATUS_STOPPED), 1);
        rip_set_status_callback(nullptr, nullptr);
    }
}

TEST_F(RipManagerTest, PlaylistsWithoutAUsableStreamEndTheStart)
{
    struct Case {
        const char* name;
        std::string body;  // PORT stands for the server's port
        int result;
        std::vector<int> errors;
        std::string message;
    };
    const Case cases[] = {
        {"no File entry", "[playlist]\r\nTitle1=Nothing\r\n", DISCONNECT, {}, "Failed to parse shoutcast play list!"},
        {"a playlist naming itself",
         "[playlist]\r\nFile1=http://127.0.0.1:PORT/list.pls\r\n",
         DISCONNECT,
         {},
         "Too many play lists in a row"},
        // An address out of a playlist never opens a local file.
        {"a local file",
         "[playlist]\r\nFile1=file:///etc/hostname\r\n",
         INVALID_URL,
         {INVALID_URL},
         "A local file is opened only when its address is given directly"},
    };
    for (const Case& c : cases) {
        IcyScriptServer server;
        std::string body = c.body;
        if (const size_t at = body.find("PORT"); at != std::string::npos) {
            body.replace(at, 4, std::to_string(server.port()));
        }
        server.addScript(IcyScript().send("HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\nContent-Length: " +
                                          std::to_string(body.size()) + "\r\n\r\n" + body));
        RipLog log;
        auto options = optionsFor(server.url("/list.pls"));
        EXPECT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), c.result) << c.name;
        EXPECT_EQ(log.errors(), c.errors) << c.name;
        EXPECT_TRUE(contains(log.messages(), c.message)) << c.name;
        EXPECT_EQ(log.count(RIP_STATUS_STOPPED), 1) << c.name;
        EXPECT_LE(server.connections(), kMaxPlaylistDepth) << c.name;
        rip_set_status_callback(nullptr, nullptr);
    }
}

TEST_F(RipManagerTest, NamelessStreamIsNamedByItsAddressWithoutTheLogin)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader("", kMetaInterval)).send(titledStream(4, {{0, "Song"}})).stall());
    rip_permite_record(1, -1, -1);
    // The login and the query's token stay out of the name.
    const std::string url = "http://user:secret@127.0.0.1:" + std::to_string(server.port()) +
        "/a-stream-with-a-rather-long-name?token=tok3n";
    auto options = optionsFor(url);
    options->seperate_dirs = 1;
    options->date_time_dirs = 1;
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_NEW_TRACK));

    const auto events = log_.events();
    const auto connected =
        std::find_if(events.begin(), events.end(), [](const RipEvent& e) { return e.status == RIP_STATUS_CONNECTED; });
    ASSERT_NE(connected, events.end());
    const std::string name =
        ("http://127.0.0.1:" + std::to_string(server.port()) + "/a-stream-with-a-rather-long-name").substr(0, 48);
    EXPECT_EQ(connected->text, name);
    EXPECT_EQ(connected->length, 24u) << "bitrate";

    // The folder is named by the stream name ("/" cannot be in a name).
    std::string folderName = name;
    std::erase(folderName, '/');
    SYSTEMTIME today;
    GetLocalTime(&today);
    const std::string folder = output_ + "/" + folderName + rip_date_suffix(today);
    EXPECT_TRUE(std::filesystem::exists(folder + "/incomplete/Song.mp3")) << folder;
    for (const RipEvent& e : events) {
        EXPECT_EQ(e.text.find("secret"), std::string::npos) << e.text;
        if (e.status != RIP_STATUS_MESSAGE_OUT) {  // the request itself asks with it
            EXPECT_EQ(e.text.find("tok3n"), std::string::npos) << e.text;
        }
    }
}

TEST_F(RipManagerTest, PagesAndUnknownMediaAreRefused)
{
    struct Case {
        const char* name;
        std::string response;
        int result;
    };
    const Case cases[] = {
        {"a page", "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html></html>", WRONG_MEDIA_TYPE},
        {"unknown media", "HTTP/1.0 200 OK\r\nContent-Type: application/octet-stream\r\n\r\nxxxx", UNKNOWN_MEDIA_TYPE},
    };
    for (const Case& c : cases) {
        IcyScriptServer server;
        server.addScript(IcyScript().send(c.response).stall());
        RipLog log;
        auto options = optionsFor(server.url("/x"));
        EXPECT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), c.result) << c.name;
        EXPECT_EQ(log.errors(), std::vector<int>{c.result}) << c.name;
        EXPECT_EQ(log.statuses().back(), RIP_STATUS_STOPPED) << c.name;
        rip_set_status_callback(nullptr, nullptr);
    }

    // A Nanocaster server is taken for MP3 whatever it sends as type.
    IcyScriptServer server;
    server.addScript(IcyScript()
                         .send("HTTP/1.0 200 OK\r\nServer: Nanocaster/2.0\r\nContent-Type: audio/unknown\r\n\r\n")
                         .send(audio().substr(0, 16 * 1024))
                         .stall());
    auto options = optionsFor(server.url("/nano"));
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DATA));
    const auto events = log_.events();
    const auto connected =
        std::find_if(events.begin(), events.end(), [](const RipEvent& e) { return e.status == RIP_STATUS_CONNECTED; });
    ASSERT_NE(connected, events.end());
    EXPECT_EQ(connected->length, 56u) << "bitrate";
}

TEST_F(RipManagerTest, FullDiskStopsTheCaptureAndKeepsTheFile)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(12, {{0, "Song"}})).stall());
    rip_permite_record(1, -1, -1);
    // A file size limit stands in for a full disk (it fails writes the same
    // way); nothing else in this process writes files meanwhile.
    struct sigaction ignore = {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction old = {};
    ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &old), 0);
    rlimit saved = {};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    rlimit limit = saved;
    limit.rlim_cur = 3 * kMetaInterval;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &limit), 0);
    auto options = optionsFor(server.url("/live"));
    const int result = start(options.get());
    const bool stopped = log_.waitForStatus(RIP_STATUS_DONE);
    setrlimit(RLIMIT_FSIZE, &saved);
    sigaction(SIGXFSZ, &old, nullptr);
    ASSERT_EQ(result, 0);
    ASSERT_TRUE(stopped);

    // Reported once by its code; the capture stopped by itself.
    EXPECT_EQ(log_.errors(), std::vector<int>{CANT_WRITE_TO_FILE});
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    const std::vector<unsigned> statuses = log_.statuses();
    EXPECT_EQ(std::vector<unsigned>(statuses.end() - 2, statuses.end()),
              (std::vector<unsigned>{RIP_STATUS_STOPPED, RIP_STATUS_DONE}));
    // Even a capture that ends at once is announced before its thread posts.
    const auto started = std::find(statuses.begin(), statuses.end(), RIP_STATUS_STARTED);
    EXPECT_LT(started - statuses.begin(),
              std::find(statuses.begin(), statuses.end(), RIP_STATUS_THREAD_STARTED) - statuses.begin());
    // What fitted on the disk is kept where the notice says.
    EXPECT_TRUE(contains(log_.messages(), "Partial track 'Song' kept: '" + incomplete_ + "/Song.mp3'"));
    const std::string kept = readFile(incomplete_ + "/Song.mp3");
    // Its frames up to the last that fitted whole; then what room the cut
    // left for the tag.
    const auto limitBytes = static_cast<size_t>(limit.rlim_cur);
    const std::string frames = wholeFrames(log_.songData().at(0).substr(0, limitBytes - kId3v2TagSize));
    EXPECT_LE(kept.size(), limitBytes);
    EXPECT_EQ(kept.substr(0, kId3v2TagSize + frames.size()), asString(id3v2_tag("Song")) + frames);
    rip_manager_stop(0);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
}

TEST_F(RipManagerTest, MissingFoldersStopTheCapture)
{
    // The record folder cannot be made: the start fails with the code.
    {
        ASSERT_TRUE(orvane::test::writeFile(dir_.file("file"), "x"));
        IcyScriptServer server;
        server.addScript(IcyScript().send(icyHeader()).send(titledStream(4, {{0, "Song"}})).stall());
        rip_permite_record(1, -1, -1);
        RipLog log;
        auto options = ripOptions(server.url("/live"), dir_.file("file") + "/records");
        EXPECT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), FILE_PATH_NOT_FOUND);
        EXPECT_EQ(log.errors(), std::vector<int>{FILE_PATH_NOT_FOUND});
        EXPECT_EQ(log.count(RIP_STATUS_STOPPED), 1);
        rip_set_status_callback(nullptr, nullptr);
    }
    // The folder goes while recording: the next track cannot be made.
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(12, {{0, "A"}, {6, "B"}})).stall());
    log_.setHook([this](const RipEvent& e) {
        if (e.status == RIP_STATUS_DATA && e.songId == 0 && e.chunkId == 0) {
            std::filesystem::remove_all(incomplete_);
        }
    });
    auto options = optionsFor(server.url("/live"));
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DONE));
    EXPECT_EQ(log_.errors(), std::vector<int>{FILE_PATH_NOT_FOUND});
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
}

TEST_F(RipManagerTest, LocalFileIsReadOnceEvenWithAutoReconnect)
{
    const std::string path = dir_.file("song.mp3");
    ASSERT_TRUE(orvane::test::writeFile(path, audio().substr(0, 40 * 1024)));
    rip_permite_record(1, -1, -1);
    auto options = optionsFor("file://" + path);
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitFor([](const auto& events) {
        return std::any_of(events.begin(), events.end(),
                           [](const RipEvent& e) { return e.status == RIP_STATUS_ERROR; });
    }));
    rip_manager_stop(0);
    EXPECT_EQ(log_.errors(), std::vector<int>{RECV_FAILED});
    EXPECT_EQ(log_.count(RIP_STATUS_CONNECTING), 1);
    // The whole file went out, the blocks the ring buffer held included.
    ASSERT_EQ(log_.songData().size(), 1u);
    EXPECT_EQ(log_.songData().at(0), audio().substr(0, 40 * 1024));
}

TEST_F(RipManagerTest, StopFromInsideTheStatusCallback)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(12, {{0, "A"}})).stall());
    std::atomic<bool> stopped{false};
    log_.setHook([&](const RipEvent& e) {
        if (e.status == RIP_STATUS_DATA && !stopped.exchange(true)) {
            rip_manager_stop(0);
        }
    });
    auto options = optionsFor(server.url("/live"));
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DONE));
    // Stopping again joins the rip thread.
    rip_manager_stop(0);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    // The step that was under way ends (what the ring buffer held goes
    // out), then the rip thread ends the capture.
    const std::vector<unsigned> statuses = log_.statuses();
    EXPECT_EQ(std::vector<unsigned>(statuses.end() - 2, statuses.end()),
              (std::vector<unsigned>{RIP_STATUS_STOPPED, RIP_STATUS_DONE}));
    EXPECT_LE(log_.count(RIP_STATUS_DATA), 2);
}

TEST_F(RipManagerTest, StopFromAPostingOfTheStop)
{
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(8, {{0, "A"}})).stall());
    rip_permite_record(1, -1, -1);
    // The notice of the partial track comes while the stop ends the capture.
    log_.setHook([](const RipEvent& e) {
        if (e.status == RIP_STATUS_MESSAGE_INTERNAL && e.text.rfind("Partial track ", 0) == 0) {
            rip_manager_stop(0);
        }
    });
    auto options = optionsFor(server.url("/live"));
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DATA, 2));
    rip_manager_stop(0);
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_EQ(filesIn(incomplete_), std::set<std::string>{"A.mp3"});
}

TEST_F(RipManagerTest, StartsAndStopsRaceCleanly)
{
    IcyScriptServer server;
    // Some connections answer at once, some late, some never.
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(8, {{0, "A"}, {6, "B"}})).stall());
    server.addScript(IcyScript().pause(30).send(icyHeader()).send(titledStream(4, {{0, "A"}})).stall());
    server.addScript(IcyScript().stall());
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(2, {{0, "A"}})));
    std::mt19937 random(12345);
    rip_permite_record(1, -1, -1);
    constexpr int kRounds = 24;
    for (int round = 0; round < kRounds; ++round) {
        RipLog log;
        auto options = optionsFor(server.url("/race"));
        options->auto_reconnect = round % 2;
        std::thread starter([&] { (void)rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log); });
        // A stop before the start began would find nothing to stop, and the
        // start would then wait out a stalled server's header time-out.
        EXPECT_TRUE(log.waitForStatus(RIP_STATUS_CONNECTING)) << "round " << round;
        Sleep(static_cast<DWORD>(random() % 40));
        rip_manager_stop(0);
        starter.join();
        // A stop that came before the rip thread ran: stop again.
        rip_manager_stop(0);
        EXPECT_EQ(log.count(RIP_STATUS_STOPPED), 1) << "round " << round;
        EXPECT_EQ(log.statuses().back() == RIP_STATUS_STOPPED || log.statuses().back() == RIP_STATUS_DONE, true)
            << "round " << round;
        rip_set_status_callback(nullptr, nullptr);
    }
}

namespace {

// Binds and listens on 127.0.0.1:port; the socket, or -1 when taken.
int takePort(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// The local address ("0100007F" for 127.0.0.1) of the socket listening on
// port, from the kernel's table; empty when none listens.
std::string listeningAddress(int port)
{
    char portText[8];
    snprintf(portText, sizeof portText, ":%04X", port);
    std::string table = readFile("/proc/net/tcp");
    std::istringstream lines(table);
    std::string line;
    while (std::getline(lines, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state;
        fields >> slot >> local >> remote >> state;
        if (state == "0A" && local.size() > 5 && local.substr(local.size() - 5) == portText) {
            return local.substr(0, local.size() - 5);
        }
    }
    return {};
}

// The relay's listener limit in the user's settings; 0 removes it.
void setRelayListeners(DWORD listeners)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Options", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (listeners == 0) {
        (void)RegDeleteValue(key, "RelayMaxListeners");
    } else {
        ASSERT_EQ(RegSetValueEx(key, "RelayMaxListeners", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&listeners),
                                sizeof listeners),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

void setRelayAddress(const char* address)
{
    HKEY key = nullptr;
    ASSERT_EQ(RegCreateKeyEx(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Options", 0, nullptr, 0, KEY_ALL_ACCESS,
                             nullptr, &key, nullptr),
              ERROR_SUCCESS);
    if (address == nullptr) {
        (void)RegDeleteValue(key, "RelayBindAddress");
    } else {
        ASSERT_EQ(RegSetValueEx(key, "RelayBindAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(address),
                                static_cast<DWORD>(strlen(address) + 1)),
                  ERROR_SUCCESS);
    }
    RegCloseKey(key);
}

}  // namespace

TEST_F(RipManagerTest, RelayPortIsSearchedBoundAndReportedBack)
{
    // Two taken ports in a row.
    int first = 0;
    int taken[2] = {-1, -1};
    for (int attempt = 0; attempt < 20 && taken[1] < 0; ++attempt) {
        for (int& fd : taken) {
            if (fd >= 0) {
                ::close(fd);
                fd = -1;
            }
        }
        first = orvane::test::freeLocalPort();
        taken[0] = takePort(first);
        taken[1] = first < 65000 ? takePort(first + 1) : -1;
    }
    ASSERT_GE(taken[1], 0);

    IcyScriptServer server;
    // Paced, so that the stream still flows when the listener joins.
    const std::string stream = titledStream(20, {{0, "A"}});
    IcyScript paced;
    paced.send(icyHeader());
    for (size_t at = 0; at < stream.size(); at += 8000) {
        paced.send(stream.substr(at, 8000)).pause(50);
    }
    server.addScript(IcyScript().send(icyHeader()).stall());
    server.addScript(paced.stall());
    {
        // Without the search a taken port fails the start and stays as it was.
        RipLog log;
        auto options = optionsFor(server.url("/relay"));
        options->relay_port = first;
        EXPECT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), CANT_BIND_ON_PORT);
        EXPECT_EQ(options->relay_port, first);
        EXPECT_EQ(log.errors(), std::vector<int>{CANT_BIND_ON_PORT});
        EXPECT_EQ(log.statuses().back(), RIP_STATUS_STOPPED);
        rip_set_status_callback(nullptr, nullptr);
    }

    auto options = optionsFor(server.url("/relay"));
    options->relay_port = first;
    options->search_ports_for_relay = 1;
    options->max_port_number_for_relay = static_cast<uint16_t>(first + 10);
    ASSERT_EQ(start(options.get()), 0);
    const int port = options->relay_port;
    EXPECT_GE(port, first + 2) << "the bound port is written back";
    EXPECT_EQ(listeningAddress(port), "0100007F") << "loopback only by default";
    orvane::test::RelayListener listener(port);
    ASSERT_TRUE(listener.connected());
    listener.startReading();
    ASSERT_TRUE(orvane::test::waitUntil([&] { return listener.bytes() > 4 * 1024; }));
    rip_manager_stop(0);
    listener.finish();  // the stop closes the listener's connection
    EXPECT_TRUE(log_.errors().empty());
    EXPECT_EQ(listeningAddress(port), "") << "the port is closed with the capture";

    const std::string header = listener.header();
    EXPECT_EQ(header.rfind("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("icy-name:[relay stream] Test Radio\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("icy-metaint"), std::string::npos) << header;
    // Plain audio without metadata: a stretch of the stream.
    const std::string body = listener.body();
    ASSERT_GT(body.size(), 1024u);
    EXPECT_NE(audio().find(body), std::string::npos);
    for (const int fd : taken) {
        ::close(fd);
    }
}

TEST_F(RipManagerTest, RelayListensWhereTheUserSettingsSay)
{
    IcyScriptServer server;
    for (int i = 0; i < 2; ++i) {
        server.addScript(IcyScript().send(icyHeader()).send(titledStream(4, {{0, "A"}})).stall());
    }
    setRelayAddress("0.0.0.0");
    setRelayListeners(1);
    auto options = optionsFor(server.url("/relay"));
    options->relay_port = orvane::test::freeLocalPort();
    ASSERT_EQ(start(options.get()), 0);
    EXPECT_EQ(listeningAddress(options->relay_port), "00000000");
    // One listener is served; the next is told so and closed.
    orvane::test::RelayListener served(options->relay_port);
    served.startReading();
    ASSERT_TRUE(orvane::test::waitUntil([] { return relaylib_client_count() == 1; }));
    orvane::test::RelayListener refused(options->relay_port);
    refused.startReading();
    refused.finish();
    EXPECT_EQ(refused.received(), kRelayRefusal);
    rip_manager_stop(0);
    served.finish();
    EXPECT_EQ(served.received().rfind("HTTP/1.0 200 OK\r\n", 0), 0u);
    rip_set_status_callback(nullptr, nullptr);
    setRelayListeners(0);

    setRelayAddress("every interface");
    RipLog log;
    options = optionsFor(server.url("/relay"));
    options->relay_port = orvane::test::freeLocalPort();
    EXPECT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), CANT_BIND_ON_PORT);
    EXPECT_TRUE(contains(log.messages(), "Relay address \"every interface\" is not valid"));
    setRelayAddress(nullptr);
}

TEST_F(RipManagerTest, WindowsMediaStreamIsRecordedBehindItsHeader)
{
    orvane::test::AsfFile asf;
    const std::string fixture = dir_.file("tone.asf");
    ASSERT_TRUE(orvane::test::makeWmaAsf(fixture, 3) && orvane::test::splitAsf(readFile(fixture), asf));
    std::string body = orvane::test::mmsHeaderPacket(0, asf.header);
    std::string packets;
    for (size_t i = 0; i < asf.packets.size(); ++i) {
        body += orvane::test::mmsDataPacket(static_cast<uint32_t>(i + 1), asf.packets[i]);
        packets += asf.packets[i];
    }
    body += orvane::test::mmsCommand(MMS_CMD_END);
    orvane::test::AsfStreamServer server(body);

    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url());
    ASSERT_EQ(start(options.get()), 0);
    // The end of the stream ends reading.
    ASSERT_TRUE(log_.waitFor([](const auto& events) {
        return std::any_of(events.begin(), events.end(), [](const RipEvent& e) { return e.code == RECV_FAILED; });
    }));
    rip_manager_stop(0);

    const auto events = log_.events();
    size_t blocks = 0;
    for (const RipEvent& e : events) {
        if (e.status == RIP_STATUS_STARTED) {
            EXPECT_EQ(e.kind, STREAM_ASF);
        }
        if (e.status == RIP_STATUS_DATA) {
            ++blocks;
            EXPECT_EQ(e.kind, STREAM_ASF);
            EXPECT_TRUE(e.asfHeader == asf.header);
            EXPECT_EQ(e.continuous, 1u);
        }
    }
    EXPECT_EQ(blocks, asf.packets.size());
    EXPECT_EQ(log_.count(RIP_STATUS_NEW_TRACK), 1) << "one track, not split";

    // Kept as the track the stop cut off, as an .asf that starts with the
    // stream's header.
    const std::set<std::string> kept = filesIn(incomplete_);
    ASSERT_EQ(kept.size(), 1u);
    const std::string path = incomplete_ + "/" + *kept.begin();
    EXPECT_EQ(path.substr(path.size() - 4), ".asf");
    EXPECT_TRUE(readFile(path) == asf.header + packets);
    std::string output;
    EXPECT_EQ(
        orvane::test::runCommand(
            {"ffprobe", "-v", "error", "-show_entries", "stream=codec_name", "-of", "csv=p=0", path}, 60000, &output),
        0);
    EXPECT_EQ(output, "wmav2\n");
}

TEST_F(RipManagerTest, WindowsMediaStreamNotInMmsPacketsIsRefusedAtOnce)
{
    // A plain ASF file served over HTTP: the ASF header object straight
    // after the response header. The start says why, once, with
    // AutoReconnect on too.
    const std::string fixture = dir_.file("plain.asf");
    ASSERT_TRUE(orvane::test::makeWmaAsf(fixture, 1));
    IcyScriptServer server;
    server.addScript(IcyScript().send("HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n" + readFile(fixture)));
    auto options = optionsFor(server.url("/plain.asf"));
    options->auto_reconnect = 1;
    EXPECT_EQ(start(options.get()), UNSUPPORTED_MEDIA);
    EXPECT_EQ(server.connections(), 1);
    EXPECT_EQ(log_.errors(), std::vector<int>{UNSUPPORTED_MEDIA});
    const std::vector<RipEvent> events = log_.events();
    const auto error =
        std::find_if(events.begin(), events.end(), [](const RipEvent& e) { return e.status == RIP_STATUS_ERROR; });
    ASSERT_NE(error, events.end());
    EXPECT_EQ(error->text,
              "The stream is not in MMS packets, the only Windows Media stream this ripper reads (UNSUPPORTED_MEDIA)");
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    EXPECT_TRUE(filesIn(output_).empty());
}

TEST_F(RipManagerTest, DroppedStationLosesNothingAndItsTrackEndsNormally)
{
    // A program of six titled tracks; the connection drops inside the third
    // track, in the middle of a metadata interval, and the station is back
    // at once with the rest. Then it is gone for good.
    orvane::test::RadioProgram program;
    ASSERT_TRUE(orvane::test::makeRadioProgram({7.0, 7.6, 8.0, 7.3, 7.8, 7.5}, 0.6, program));
    orvane::test::StationPlan plan;
    plan.titleChanges = orvane::test::titleChangesNearSilences(program, {-0.5, 0.2, 0.9, 1.5});
    const size_t dropAt = program.byteAt(program.tracks[2].toneStart + 3.0) / plan.metaInterval * plan.metaInterval +
        plan.metaInterval / 3;
    IcyScriptServer server;
    server.addScript(
        IcyScript().send(orvane::test::stationHeader(plan)).send(orvane::test::stationBody(program, plan, 0, dropAt)));
    server.addScript(IcyScript()
                         .send(orvane::test::stationHeader(plan))
                         .send(orvane::test::stationBody(program, plan, dropAt, program.mp3.size())));
    server.addScript(IcyScript().send("HTTP/1.0 404 Not Found\r\n\r\n"));
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/program"));
    options->auto_reconnect = 1;
    ASSERT_EQ(start(options.get()), 0);
    // The tries after the end fail; the first that does ends the last track.
    ASSERT_TRUE(log_.waitFor(
        [](const auto& events) {
            return std::any_of(events.begin(), events.end(), [](const RipEvent& e) {
                return e.status == RIP_STATUS_MESSAGE_INTERNAL && e.text.rfind("Reconnect failed: ", 0) == 0;
            });
        },
        60000));
    rip_manager_stop(0);

    // Each title told once, in order: the track across the drop too; the
    // track across the drop ends like the others.
    EXPECT_EQ(log_.tracks(), titlesOf(program));
    EXPECT_TRUE(log_.errors().empty());
    expectProgramRecorded(program, output_, incomplete_, log_.messages());
}

// Title changes two to three metadata blocks apart, at every usual
// interval, the whole program at once; and at the largest interval as a
// station paces it too (four times real time).
struct CloseTitles {
    int metaInterval;
    bool paced;
};

class CloseTitlesTest : public RipManagerTest, public ::testing::WithParamInterface<CloseTitles> {};

TEST_P(CloseTitlesTest, EachTitleGetsItsOwnFile)
{
    const CloseTitles c = GetParam();
    orvane::test::RadioProgram program;
    orvane::test::StationPlan plan;
    ASSERT_TRUE(orvane::test::makeCloseChangesProgram(c.metaInterval, program, plan));
    const std::string header = orvane::test::stationHeader(plan);
    const std::string body = orvane::test::stationBody(program, plan, 0, program.mp3.size());
    IcyScriptServer server;
    server.addScript(c.paced ? pacedStation(header, body, orvane::test::RadioProgram::kByteRate, 250)
                             : IcyScript().send(header).send(body));
    rip_permite_record(1, -1, -1);
    // The paced station falls silent after the program: the capture hears
    // it stall a second later and ends, as the other ends with the station.
    rip_set_stall_time(1000);
    auto options = optionsFor(server.url("/program"));
    ASSERT_EQ(start(options.get()), 0);
    const bool ended = log_.waitForStatus(RIP_STATUS_DONE, 1, 60000);
    rip_manager_stop(0);
    rip_set_stall_time(0);
    ASSERT_TRUE(ended);
    EXPECT_EQ(log_.tracks(), titlesOf(program));
    expectProgramRecorded(program, output_, incomplete_, log_.messages());
}

INSTANTIATE_TEST_SUITE_P(Stations, CloseTitlesTest,
                         ::testing::Values(CloseTitles{8192, false}, CloseTitles{16000, false},
                                           CloseTitles{32768, false}, CloseTitles{32768, true}),
                         [](const ::testing::TestParamInfo<CloseTitles>& info) {
                             return "metaint" + std::to_string(info.param.metaInterval) +
                                 (info.param.paced ? "Paced" : "Unpaced");
                         });

TEST_F(RipManagerTest, StalledStationIsNoticedAndReconnected)
{
    // A station that stops sending, and one that trickles a byte every 20
    // ms (far less than a second of its 128 kbit/s in the stall time): the
    // capture notices, says so, and with AutoReconnect on connects again;
    // without it, it ends.
    rip_set_stall_time(1000);
    struct Case {
        const char* name;
        IcyScript script;
        size_t received;  // what came before the stall
        const char* message;
    };
    // Two whole blocks and a part: 40000 bytes less two metadata blocks of
    // 33 bytes and 1.
    const std::string stream = titledStream(3, {{0, "Live"}});
    const Case cases[] = {
        {"silent", IcyScript().send(icyHeader()).send(stream.substr(0, 40000)).stall(), 40000 - 33 - 1,
         "The station sent "},
        {"trickling", IcyScript().send(icyHeader()).drip(stream.substr(0, 1000), 20).stall(), 0,
         "The station sent less than 16000 bytes in 1 s"},
    };
    for (const Case& c : cases) {
        for (const int autoReconnect : {1, 0}) {
            SCOPED_TRACE(std::string(c.name) + (autoReconnect ? ", AutoReconnect on" : ", AutoReconnect off"));
            IcyScriptServer server;
            server.addScript(c.script);
            server.addScript(IcyScript().send(icyHeader()).send(titledStream(8, {{0, "Live"}})).stall());
            RipLog log;
            auto options = optionsFor(server.url("/stalls"));
            options->auto_reconnect = static_cast<uint32_t>(autoReconnect);
            ASSERT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), 0);
            if (autoReconnect) {
                ASSERT_TRUE(log.waitForStatus(RIP_STATUS_CONNECTING, 2));
                EXPECT_TRUE(log.errors().empty());
                rip_manager_stop(0);
            } else {
                ASSERT_TRUE(log.waitForStatus(RIP_STATUS_STOPPED));
                // Joins the rip thread, which posts on into the log.
                rip_manager_stop(0);
                EXPECT_EQ(log.errors(), std::vector<int>{RECV_FAILED});
                EXPECT_EQ(log.count(RIP_STATUS_CONNECTING), 1);
            }
            const std::vector<std::string> messages = log.messages();
            EXPECT_EQ(std::count_if(messages.begin(), messages.end(),
                                    [&](const std::string& m) { return m.rfind(c.message, 0) == 0; }),
                      1);
            if (c.received > 0) {
                // What came before the stall was kept.
                ASSERT_FALSE(log.songData().empty());
                EXPECT_EQ(log.songData().at(0).substr(0, c.received), audio().substr(0, c.received));
                if (!autoReconnect) {
                    EXPECT_EQ(log.songData().at(0).size(), c.received);
                }
            }
            rip_set_status_callback(nullptr, nullptr);
        }
    }
    rip_set_stall_time(0);
}

TEST_F(RipManagerTest, RelayListenersAreFedAsTheStationSends)
{
    // Title changes two to three blocks apart at metaint 32768, the station
    // paced at twice real time. The recording holds blocks back for its
    // split search; a relay listener must not wait for it: it never waits
    // much longer than the station made the capture wait.
    orvane::test::RadioProgram program;
    orvane::test::StationPlan plan;
    ASSERT_TRUE(orvane::test::makeCloseChangesProgram(32768, program, plan));
    const size_t end = program.byteAt(program.tracks[2].toneEnd);
    constexpr int kPauseMs = 250;
    constexpr size_t kPiece = orvane::test::RadioProgram::kByteRate * 2 * kPauseMs / 1000;
    IcyScriptServer server;
    // A second for the listener to join before the first block.
    server.addScript(pacedStation(orvane::test::stationHeader(plan), orvane::test::stationBody(program, plan, 0, end),
                                  kPiece, kPauseMs, 1000));
    rip_permite_record(1, -1, -1);
    auto options = optionsFor(server.url("/program"));
    options->relay_port = orvane::test::freeLocalPort();
    options->search_ports_for_relay = 1;
    ASSERT_EQ(start(options.get()), 0);
    orvane::test::RelayListener listener(options->relay_port);
    ASSERT_TRUE(listener.connected());
    listener.startReading();
    ASSERT_TRUE(orvane::test::waitUntil([&] { return listener.bytes() >= end; }, 60000));
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    rip_manager_stop(0);
    listener.finish();
    // A title change was cut on the way.
    ASSERT_GE(log_.tracks().size(), 2u);
    EXPECT_EQ(log_.tracks()[1], program.tracks[1].title);

    EXPECT_TRUE(listener.body() == program.mp3.substr(0, end)) << "the program as the station sent it";
    const size_t headerSize = listener.header().size();
    long longestWaitMs = 0;
    const auto& arrivals = listener.arrivals();
    for (size_t i = 1; i < arrivals.size(); ++i) {
        if (arrivals[i - 1].received >= headerSize + kPiece) {
            longestWaitMs = std::max<long>(
                longestWaitMs,
                std::chrono::duration_cast<std::chrono::milliseconds>(arrivals[i].at - arrivals[i - 1].at).count());
        }
    }
    EXPECT_LT(longestWaitMs, kPauseMs + 1000);
}

TEST_F(RipManagerTest, RefusalsSayWhy)
{
    // What the capture cannot take is refused with its code and a reason
    // in words, before any file or folder is made.
    IcyScriptServer other;
    const std::string otherUrl = other.url("/x");
    struct Case {
        const char* name;
        std::string header;  // of the station; empty: the address alone is refused
        std::string address;  // instead of the station's, when set
        int code;
        const char* reason;
    };
    const std::string okHeader = icyHeader();
    const Case cases[] = {
        {"metaint 0", icyHeader("icy-name:Zero\r\nicy-metaint:0\r\n", 0), "", NO_META_INTERVAL, "interval of 0 bytes"},
        {"metaint 2^31", icyHeader("icy-name:Huge\r\nicy-metaint:2147483648\r\n", 0), "", NO_META_INTERVAL,
         "interval of 2147483648 bytes"},
        {"metaint 1", icyHeader("icy-name:Tiny\r\n", 1), "", NO_META_INTERVAL, "interval of 1 bytes"},
        {"https", "", "https://127.0.0.1:1/live", INVALID_URL, "Secure (https) streams are not supported"},
        {"control byte in the address", "", "http://127.0.0.1:1/a\tb", INVALID_URL, "control characters"},
        {"control byte in a playlist entry",
         "HTTP/1.0 200 OK\r\nContent-Type: audio/x-scpls\r\n\r\n[playlist]\nFile1=http://127.0.0.1:1/a\x01/b\n", "",
         INVALID_URL, "control characters"},
        {"control byte in a redirect", "HTTP/1.0 302 Found\r\nLocation: http://127.0.0.1:1/a\x02/b\r\n\r\n", "",
         INVALID_URL, "control characters"},
    };
    rip_permite_record(1, -1, -1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        IcyScriptServer server;
        server.addScript(IcyScript().send(c.header));
        RipLog log;
        const std::string folder = dir_.file(std::string("refused ") + c.name);
        std::filesystem::create_directories(folder);
        auto options = ripOptions(c.address.empty() ? server.url("/live.pls") : c.address, folder);
        options->seperate_dirs = 1;
        EXPECT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log), c.code);
        const std::vector<RipEvent> events = log.events();
        const auto error =
            std::find_if(events.begin(), events.end(), [](const RipEvent& e) { return e.status == RIP_STATUS_ERROR; });
        ASSERT_NE(error, events.end());
        EXPECT_EQ(error->code, c.code);
        EXPECT_NE(error->text.find(c.reason), std::string::npos) << error->text;
        EXPECT_TRUE(std::filesystem::is_empty(folder));
        rip_set_status_callback(nullptr, nullptr);
    }
}

TEST_F(RipManagerTest, NoFolderIsMadeUntilAFileGoesIntoIt)
{
    // The station answers and is gone before its first block: nothing was
    // recorded, so nothing is left in the output folder.
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()));
    server.addScript(IcyScript().send(icyHeader()));
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(3, {{0, "Song"}})));
    rip_permite_record(1, -1, -1);
    for (const int separateDirs : {1, 0}) {
        SCOPED_TRACE(separateDirs ? "a folder per station" : "one folder");
        RipLog log;
        auto options = optionsFor(server.url("/live"));
        options->seperate_dirs = static_cast<uint32_t>(separateDirs);
        captureToItsEnd(options.get(), log);
        EXPECT_EQ(log.errors(), std::vector<int>{RECV_FAILED});
        EXPECT_TRUE(std::filesystem::is_empty(output_));
    }
    // The next capture of the station records, and makes its folders then.
    auto options = optionsFor(server.url("/live"));
    options->seperate_dirs = 1;
    ASSERT_EQ(start(options.get()), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DONE));
    EXPECT_EQ(filesIn(output_ + "/Test Radio/incomplete"), std::set<std::string>{"Song.mp3"});
}

TEST_F(RipManagerTest, OverwriteReplacesTheTracksOfAnEarlierRecording)
{
    // The same station recorded twice into one folder: with the option off
    // the second recording's tracks are numbered, with it on they replace.
    IcyScriptServer server;
    server.addScript(IcyScript().send(icyHeader()).send(titledStream(24, {{0, "A"}, {6, "B"}, {12, "C"}, {18, "D"}})));
    rip_permite_record(1, -1, -1);
    // Each capture's log names the files as they lie: numbered where the
    // name was taken, the old one's name where it was replaced.
    const struct Run {
        int overwrite;
        const char* finished;  // B's and C's name in the record folder
        const char* partial;  // A's and D's in "incomplete"
    } runs[] = {{0, "", ""}, {0, "(1)", "(1)"}, {1, "", "(2)"}};
    for (const Run& run : runs) {
        RipLog log;
        auto options = optionsFor(server.url("/live"));
        options->over_write_existing_tracks = static_cast<uint32_t>(run.overwrite);
        captureToItsEnd(options.get(), log);
        for (const char* track : {"B", "C"})
            EXPECT_TRUE(contains(log.messages(),
                                 "Track: '" + std::string(track) + "' finished: '" + output_ + "/" + track +
                                     run.finished + ".mp3'"))
                << track << run.finished;
        for (const char* track : {"A", "D"})
            EXPECT_TRUE(contains(log.messages(),
                                 "Partial track '" + std::string(track) + "' kept: '" + incomplete_ + "/" + track +
                                     run.partial + ".mp3'"))
                << track << run.partial;
    }
    EXPECT_EQ(filesIn(output_), (std::set<std::string>{"B.mp3", "C.mp3", "B(1).mp3", "C(1).mp3"}));
    const std::string b = readFile(output_ + "/B.mp3");
    EXPECT_EQ(b, readFile(output_ + "/B(1).mp3"));
    EXPECT_EQ(b.substr(0, 3), "ID3");
}

TEST_F(RipManagerTest, StoppedRecordingEndsOnAWholeFrame)
{
    // Blocks of 16000 bytes end inside frames (418 or 417 bytes at 128
    // kbit/s): whether the capture stops or recording is switched off where
    // the listener is, the file ends with the last whole frame, then its
    // ID3v1 tag.
    for (const bool switchedOff : {false, true}) {
        SCOPED_TRACE(switchedOff ? "recording switched off while playing" : "capture stopped");
        IcyScriptServer server;
        if (switchedOff) {
            server.addScript(IcyScript()
                                 .send(icyHeader("icy-name:Plain\r\nicy-br:128\r\n", 0))
                                 .send(audio().substr(0, 64 * 1024))
                                 .stall());
        } else {
            server.addScript(IcyScript().send(icyHeader()).send(titledStream(12, {{0, "Song"}})).stall());
        }
        std::filesystem::remove_all(output_);
        std::filesystem::create_directories(output_);
        rip_permite_record(1, -1, -1);
        rip_set_mode(switchedOff ? RIP_MODE_PLAYING | RIP_MODE_RECORDING : RIP_MODE_RECORDING);
        std::atomic<bool> done{false};
        log_.setHook([&](const RipEvent& e) {
            if (e.status == RIP_STATUS_DATA && switchedOff) {
                rip_release_played(e.songId, e.chunkId - 3);
                if (e.chunkId == 40 && !done.exchange(true)) {
                    rip_permite_record(0, 0, 0);
                }
            } else if (e.status == RIP_STATUS_DATA && e.chunkId == 1) {
                done = true;
            }
        });
        auto options = optionsFor(server.url("/live"));
        ASSERT_EQ(start(options.get()), 0);
        ASSERT_TRUE(log_.waitFor([&](const auto&) { return done.load(); }));
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        rip_manager_stop(0);
        log_.setHook(nullptr);
        rip_set_mode(0);
        const std::string path = switchedOff ? output_ + "/Plain.mp3" : incomplete_ + "/Song.mp3";
        const std::string file = readFile(path);
        ASSERT_GT(file.size(), kId3v2TagSize + kId3v1TagSize);
        EXPECT_EQ(file.substr(file.size() - kId3v1TagSize, 3), "TAG");
        // Frame after frame from the start of the audio to the tag.
        size_t at = kId3v2TagSize;
        const size_t audioEnd = file.size() - kId3v1TagSize;
        while (at + 4 <= audioEnd) {
            MpegHeader header;
            ASSERT_EQ(mpeg_parse_header(reinterpret_cast<const unsigned char*>(file.data() + at), &header), 1) << at;
            at += static_cast<size_t>(mpeg_frame_length(header));
        }
        EXPECT_EQ(at, audioEnd);
        EXPECT_GT(audioEnd - kId3v2TagSize, switchedOff ? 30u * 1024 : 3u * kMetaInterval);
        if (orvane::test::haveProgram("mpg123")) {
            std::string output;
            EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", path}, 30000, &output), 0) << output;
            EXPECT_EQ(output.find("rror"), std::string::npos) << output;
        }
    }
}
