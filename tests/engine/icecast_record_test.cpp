// Whole captures from a real Icecast2 server on 127.0.0.1, fed live by
// ffmpeg with a tone that falls silent for 300 ms every 1.5 s: titled
// tracks recorded into tagged files cut in the silences, a source that
// drops and comes back, and players listening along on the relay port.
#include "engine/mpeg_frame.h"
#include "engine/rip_manager.h"
#include "engine/rip_record.h"
#include "relay_listener.h"
#include "rip_capture.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icecast_server.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include "win32/clock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <map>
#include <string>

using namespace orvane::engine;
using orvane::test::filesIn;
using orvane::test::IcecastMount;
using orvane::test::IcecastServer;
using orvane::test::readFile;
using orvane::test::RipEvent;
using orvane::test::RipLog;
using orvane::test::TempDir;

namespace {

constexpr int kMetaInterval = 8000;  // half a second at 128 kbit/s
constexpr double kPeriodSeconds = 1.5;
// What a track gets of the 128 kbit/s feed before the title changes again.
constexpr size_t kTrackBytes = 4 * 16000;
constexpr int kSampleRate = 44100;
constexpr int kSamplesPerFrame = 1152;

class IcecastRecord : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        if (!IcecastServer::available() || !orvane::test::haveProgram("mpg123") ||
            !orvane::test::haveProgram("ffprobe")) {
            return;
        }
        IcecastMount radio;
        radio.name = "/radio";
        radio.metaInterval = kMetaInterval;
        IcecastMount drop = radio;
        drop.name = "/drop";
        server_ = new IcecastServer({radio, drop});
        ready_ = server_->start() && server_->feed("/radio");
    }

    static void TearDownTestSuite()
    {
        delete server_;
        server_ = nullptr;
    }

    void SetUp() override
    {
        if (server_ == nullptr) {
            GTEST_SKIP() << "icecast2, ffmpeg, curl, mpg123 or ffprobe missing";
        }
        ASSERT_TRUE(ready_) << server_->errorLog();
        output_ = dir_.file("records");
        std::filesystem::create_directories(output_);
        incomplete_ = output_ + "/incomplete";
        rip_permite_record(0, 0, 0);
    }

    void TearDown() override
    {
        log_.setHook(nullptr);
        rip_manager_stop(0);
        rip_permite_record(0, 0, 0);
        rip_set_status_callback(nullptr, nullptr);
    }

    bool waitForTrack(const std::string& title)
    {
        return log_.waitFor(
            [&](const auto& events) {
                return std::any_of(events.begin(), events.end(), [&](const RipEvent& e) {
                    return e.status == RIP_STATUS_NEW_TRACK && e.track == title;
                });
            },
            30000);
    }

    static IcecastServer* server_;
    static bool ready_;
    TempDir dir_;
    std::string output_;
    std::string incomplete_;
    RipLog log_;
};

IcecastServer* IcecastRecord::server_ = nullptr;
bool IcecastRecord::ready_ = false;

// Seconds of MPEG audio between a file's two tags, counted frame by frame.
double audioSeconds(const std::string& file)
{
    const std::string audio = file.substr(kId3v2TagSize, file.size() - kId3v2TagSize - kId3v1TagSize);
    const auto* bytes = reinterpret_cast<const unsigned char*>(audio.data());
    size_t at = 0;
    int frames = 0;
    while (at + 4 <= audio.size()) {
        MpegHeader header{};
        if (mpeg_parse_header(bytes + at, &header) != 1 || !mpeg_header_valid(header)) {
            ADD_FAILURE() << "no frame at byte " << at;
            break;
        }
        at += static_cast<size_t>(mpeg_frame_length(header));
        ++frames;
    }
    return frames * static_cast<double>(kSamplesPerFrame) / kSampleRate;
}

double rms(const std::vector<float>& samples, size_t from, size_t count)
{
    double sum = 0;
    for (size_t i = from; i < from + count && i < samples.size(); ++i) {
        sum += static_cast<double>(samples[i]) * samples[i];
    }
    return std::sqrt(sum / static_cast<double>(count));
}

std::map<std::string, std::string> formatTags(const std::string& output)
{
    std::map<std::string, std::string> tags;
    size_t start = 0;
    while (start < output.size()) {
        size_t end = output.find('\n', start);
        if (end == std::string::npos) {
            end = output.size();
        }
        const std::string line = output.substr(start, end - start);
        const size_t equals = line.find('=');
        if (line.rfind("TAG:", 0) == 0 && equals != std::string::npos) {
            tags[line.substr(4, equals - 4)] = line.substr(equals + 1);
        }
        start = end + 1;
    }
    return tags;
}

}  // namespace

TEST_F(IcecastRecord, ThreeTitledTracksBecomeThreeFilesCutInTheSilences)
{
    const std::vector<std::string> titles = {"Orvane - First Song", "Orvane - Second Song", "Orvane - Third Song"};
    ASSERT_TRUE(server_->setTitle("/radio", "Lead In"));
    // Record is pressed as the first song begins and released as the one
    // after the third begins, as a listener would.
    log_.setHook([&](const RipEvent& e) {
        if (e.status == RIP_STATUS_NEW_TRACK && e.track == titles.front()) {
            rip_permite_record(1, -1, -1);
        } else if (e.status == RIP_STATUS_NEW_TRACK && e.track == "Tail") {
            rip_permite_record(0, 0, 0);
        }
    });
    auto options = orvane::test::ripOptions(server_->listenUrl("/radio"), output_);
    ASSERT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log_), 0);
    for (const std::string& title : {titles[0], titles[1], titles[2], std::string("Tail")}) {
        // Each track gets a few periods of the feed: the capture has had
        // that much of the track before it, counted from its last start.
        ASSERT_TRUE(log_.waitFor([](const std::vector<RipEvent>& events) {
            size_t bytes = 0;
            for (auto e = events.rbegin(); e != events.rend() && e->status != RIP_STATUS_NEW_TRACK; ++e) {
                bytes += e->status == RIP_STATUS_DATA ? e->length : 0;
            }
            return bytes >= kTrackBytes;
        })) << title;
        ASSERT_TRUE(server_->setTitle("/radio", title));
        ASSERT_TRUE(waitForTrack(title)) << title;
    }
    rip_manager_stop(0);

    EXPECT_TRUE(log_.errors().empty());
    std::set<std::string> expected;
    for (const std::string& title : titles) {
        expected.insert(title + ".mp3");
    }
    EXPECT_EQ(filesIn(output_), expected);
    EXPECT_TRUE(filesIn(incomplete_).empty());

    for (const std::string& title : titles) {
        SCOPED_TRACE(title);
        const std::string path = output_ + "/" + title + ".mp3";
        const std::string file = readFile(path);
        ASSERT_GT(file.size(), kId3v2TagSize + kId3v1TagSize);
        EXPECT_EQ(file.substr(0, 3), "ID3");
        EXPECT_EQ(file.substr(file.size() - kId3v1TagSize, 3), "TAG");

        std::string output;
        EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", path}, 60000, &output), 0) << output;
        EXPECT_EQ(output.find("rror"), std::string::npos) << output;
        output.clear();
        EXPECT_EQ(orvane::test::runCommand({"ffprobe", "-v", "error", "-show_format", path}, 60000, &output), 0);
        EXPECT_EQ(output.find("rror"), std::string::npos) << output;
        std::map<std::string, std::string> tags = formatTags(output);
        EXPECT_EQ(tags["title"], title.substr(title.find("- ") + 2));
        EXPECT_EQ(tags["artist"], "Orvane");
        EXPECT_EQ(tags["encoded_by"], "Quellix Orvane Stream Ripper");

        // Each cut lands within a frame of where its silence begins, so the
        // track lasts a whole number of periods, give or take a frame at
        // either end; one more frame of slack, as on a loaded machine a cut
        // was seen to land a frame later.
        const double seconds = audioSeconds(file);
        const double periods = std::round(seconds / kPeriodSeconds);
        EXPECT_GE(periods, 2);
        EXPECT_LE(std::abs(seconds - periods * kPeriodSeconds), 3.0 * kSamplesPerFrame / kSampleRate)
            << seconds << " s";
        // It begins inside the silence, and the tone comes back soon after.
        const std::vector<float> samples = orvane::test::decodeWithFfmpeg(path);
        const size_t tenth = 2 * kSampleRate / 10;  // stereo
        ASSERT_GT(samples.size(), 10 * tenth);
        EXPECT_LT(rms(samples, 0, tenth), 0.01);
        double loudest = 0;
        for (size_t at = tenth; at < 6 * tenth; at += tenth / 10) {
            loudest = std::max(loudest, rms(samples, at, tenth / 10));
        }
        EXPECT_GT(loudest, 0.2);
    }
}

TEST_F(IcecastRecord, DroppedSourceKeepsThePartialTrackAndTheCaptureResumes)
{
    orvane::test::FfmpegFeeder feeder;
    ASSERT_TRUE(feeder.start(server_->sourceUrl("/drop"), {}, dir_.file("feeder.log")));
    ASSERT_TRUE(server_->waitForMount("/drop", 20000));
    ASSERT_TRUE(server_->setTitle("/drop", "Dropped Song"));
    rip_permite_record(1, -1, -1);
    auto options = orvane::test::ripOptions(server_->listenUrl("/drop"), output_);
    options->auto_reconnect = 1;
    ASSERT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log_), 0);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DATA, 6));

    // The source goes mid-track; it comes back a moment later.
    feeder.stop();
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_CONNECTING, 2));
    // The track the drop cuts off: the capture may have begun before the
    // title was in the stream, so it need not be the first.
    const auto [droppedSong, before] = *log_.songData().rbegin();
    orvane::test::FfmpegFeeder again;
    ASSERT_TRUE(again.start(server_->sourceUrl("/drop"), {}, dir_.file("feeder-again.log")));
    // The server may still list the old source for a moment: the title is
    // set once the new one takes it.
    bool titled = false;
    for (int attempt = 0; attempt < 100 && !titled; ++attempt) {
        titled = server_->waitForMount("/drop", 20000) && server_->setTitle("/drop", "Dropped Song");
        if (!titled) {
            Sleep(100);
        }
    }
    ASSERT_TRUE(titled);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_STARTED, 2, 30000));
    const int blocks = log_.count(RIP_STATUS_DATA);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DATA, blocks + 4));
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 0);
    rip_manager_stop(0);
    again.stop();

    // The read failure was no error: the capture went on.
    EXPECT_TRUE(log_.errors().empty());
    EXPECT_EQ(log_.count(RIP_STATUS_STOPPED), 1);
    // The track the drop cut off is kept, tagged, where the notice says:
    // all that came before the drop, and when the station came back with
    // the same title what came after (a new source may be untitled for a
    // moment, which ends the track at the drop), up to its last whole frame.
    const std::string path = incomplete_ + "/Dropped Song.mp3";
    const std::vector<std::string> messages = log_.messages();
    EXPECT_NE(std::find(messages.begin(), messages.end(), "Partial track 'Dropped Song' kept: '" + path + "'"),
              messages.end());
    const std::string sent = log_.songData().at(droppedSong);
    const std::string file = readFile(path);
    ASSERT_GT(file.size(), kId3v2TagSize + kId3v1TagSize);
    const size_t kept = file.size() - kId3v2TagSize - kId3v1TagSize;
    constexpr size_t kLongestFrame = 1441;  // any MPEG-1 Layer III frame
    EXPECT_GE(kept + kLongestFrame, sent.size());
    EXPECT_EQ(file.substr(0, 3), "ID3");
    EXPECT_TRUE(file.compare(kId3v2TagSize, kept, sent, 0, kept) == 0);
    EXPECT_EQ(sent.substr(0, before.size()), before);
    EXPECT_EQ(file.substr(file.size() - kId3v1TagSize, 3), "TAG");
    std::string output;
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", path}, 60000, &output), 0) << output;
}

TEST_F(IcecastRecord, RelayListenersGetWhatIsRecordedFromTheMomentTheyJoined)
{
    rip_permite_record(1, -1, -1);
    auto options = orvane::test::ripOptions(server_->listenUrl("/radio"), output_);
    options->recognize_track_names = 0;
    const int firstPort = orvane::test::freeLocalPort();
    options->relay_port = firstPort;
    options->search_ports_for_relay = 1;
    options->max_port_number_for_relay = static_cast<uint16_t>(std::min(firstPort + 100, 65535));
    ASSERT_EQ(rip_manager_start(RipLog::callback, nullptr, nullptr, options.get(), &log_), 0);
    const int port = options->relay_port;
    ASSERT_GE(port, firstPort);
    ASSERT_TRUE(log_.waitForStatus(RIP_STATUS_DATA, 2));

    // One listener that never sends its request and one that stops reading
    // must not hold back the capture or the players.
    const int silent = orvane::test::connectLoopback(port);
    orvane::test::RelayListener stalled(port);
    ASSERT_TRUE(stalled.connected());
    const int smallBuffer = 4096;
    ::setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &smallBuffer, sizeof smallBuffer);

    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/";
    const std::string curlOut = dir_.file("curl.mp3");
    const std::string ffmpegOut = dir_.file("ffmpeg.mp3");
    orvane::test::ChildProcess curl;
    orvane::test::ChildProcess ffmpeg;
    ASSERT_TRUE(curl.start({"curl", "-s", "-N", "--max-time", "5", "-o", curlOut, url}));
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-v", "error", "-y", "-i", url, "-t", "4", "-c", "copy", "-f", "mp3",
                              "-write_xing", "0", "-id3v2_version", "0", ffmpegOut},
                             dir_.file("ffmpeg.log")));
    const int dataBefore = log_.count(RIP_STATUS_DATA);
    EXPECT_EQ(curl.wait(20000), 28) << "curl ends at its time limit";
    EXPECT_EQ(ffmpeg.wait(20000), 0) << readFile(dir_.file("ffmpeg.log"));
    // The capture went on at the stream's pace all the while.
    EXPECT_GT(log_.count(RIP_STATUS_DATA), dataBefore + 5);
    rip_manager_stop(0);
    ::close(silent);
    EXPECT_TRUE(log_.errors().empty());

    std::string recorded;
    for (const std::string& folder : {output_, incomplete_}) {
        for (const std::string& name : filesIn(folder)) {
            recorded = readFile(folder + "/" + name);
        }
    }
    ASSERT_GT(recorded.size(), kId3v2TagSize + kId3v1TagSize);
    const std::string audio = recorded.substr(kId3v2TagSize, recorded.size() - kId3v2TagSize - kId3v1TagSize);
    const std::string heard = readFile(curlOut);
    const std::string copied = readFile(ffmpegOut);
    EXPECT_GT(heard.size(), 3u * 16000) << "curl got some seconds";
    EXPECT_GT(copied.size(), 3u * 16000) << "ffmpeg got some seconds";
    EXPECT_NE(audio.find(heard), std::string::npos) << "curl's bytes are a stretch of the recording";
    EXPECT_NE(audio.find(copied), std::string::npos) << "ffmpeg's frames are a stretch of the recording";
}
