// Recordings as a new user makes them, through the rippers manager only,
// against a scripted station that plays a program of short tracks (a tone
// of its own frequency each, short silences between them) and announces
// each title near its silence, in the manner of an Icecast or a SHOUTcast
// server, at several metadata intervals. Every file is held against the
// program it was cut from: which bytes it holds, where its cuts lie, which
// tone it sounds.
#include "road_fixture.h"

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/media_fixtures.h"
#include "support/icy_script_server.h"
#include "support/radio_program.h"
#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/wav_file.h"

#include "com/bstr.h"

#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

using namespace capturehub::road;
namespace Dispid = RipperEventDispid;
namespace fs = std::filesystem;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using orvane::test::RadioProgram;
using orvane::test::StationPlan;
using orvane::test::StationStyle;

namespace {

constexpr LONG kLParam = 2016;
constexpr double kSilenceSeconds = 0.6;
// Title changes from half a second before their silence to 0.9 s after it.
const std::vector<double> kChangeOffsets = {-0.5, 0.2, 0.9, kSilenceSeconds + 0.9};
constexpr unsigned kCaptureWaitMs = 120000;

struct ProgramTrackLength {
    double seconds;
};

class ProgramTest : public ManagerTest {
protected:
    void SetUp() override
    {
        // A record-only station that ends has played no track, so the
        // manager would hand it to the Windows Media ripper: these tests are
        // about the MP3 recording alone.
        withWindowsMedia = false;
        ManagerTest::SetUp();
        if (IsSkipped() || HasFatalFailure()) {
            return;
        }
        if (!orvane::test::haveProgram("ffmpeg")) {
            GTEST_SKIP() << "ffmpeg missing";
        }
        ASSERT_TRUE(orvane::test::makeRadioProgram({7.0, 7.6, 8.0, 7.3, 7.8, 7.5}, kSilenceSeconds, program_));
    }

    std::vector<std::string> Titles() const
    {
        std::vector<std::string> titles;
        for (const auto& track : program_.tracks) {
            titles.push_back(track.title);
        }
        return titles;
    }

    std::vector<std::string> Ripped() const
    {
        std::vector<std::string> titles;
        for (const RipperEvent& event : recorder->Events()) {
            if (event.dispid == Dispid::OnRippingNewTrack) {
                titles.push_back(TextArg(event, 0));
            }
        }
        return titles;
    }

    // The settings a user leaves, all files in the one record folder; the
    // relay on a port that is free (other tests may hold the usual one).
    void Configure(bool autoReconnect)
    {
        IXRipperConfigurator* settings = manager;
        ASSERT_EQ(settings->put_AutoReconnect(autoReconnect ? 1 : 0), S_OK);
        ASSERT_EQ(settings->put_SeperateDirs(0), S_OK);
        ASSERT_EQ(settings->put_RecognizeTrackNames(1), S_OK);
        ASSERT_EQ(settings->put_RelayPort(orvane::test::freeLocalPort()), S_OK);
        ASSERT_EQ(settings->put_SearchPortsForRelay(1), S_OK);
    }

    // Records the station at url into folder until the capture ends.
    void Record(const std::string& url, const std::string& folder)
    {
        recorder->Clear();
        ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(folder.c_str()), kLParam), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, kCaptureWaitMs)) << Described();
    }

    // Every track in its own file, in order, each holding exactly one
    // track's tone, the cuts in the silences, and together the program from
    // its first byte to its last with no gap and nothing twice. The first
    // track (joined) and the last (cut off by the end) stay in "incomplete".
    void CheckRecording(const std::string& folder)
    {
        const std::vector<std::string> titles = Titles();
        EXPECT_EQ(Ripped(), titles);
        std::set<std::string> expected;
        for (size_t i = 1; i + 1 < titles.size(); ++i) {
            expected.insert(titles[i] + ".mp3");
        }
        std::set<std::string> found;
        for (const auto& entry : fs::directory_iterator(folder)) {
            if (entry.is_regular_file()) {
                found.insert(entry.path().filename().string());
            }
        }
        EXPECT_EQ(found, expected);

        size_t covered = 0;
        for (size_t i = 0; i < titles.size(); ++i) {
            SCOPED_TRACE(titles[i]);
            const bool partial = i == 0 || i + 1 == titles.size();
            const std::string path = folder + (partial ? "/incomplete/" : "/") + titles[i] + ".mp3";
            ASSERT_TRUE(fs::exists(path));
            const orvane::test::ProgramStretch stretch =
                orvane::test::locateInProgram(program_, orvane::test::readFile(path));
            ASSERT_TRUE(stretch.found);
            EXPECT_TRUE(stretch.tagged);
            EXPECT_EQ(stretch.start, covered) << "a gap or an overlap";
            covered = stretch.end;
            if (i > 0) {
                const double cut = program_.secondsAt(stretch.start);
                EXPECT_GE(cut, program_.silenceStart(i - 1) - RadioProgram::kFrameSeconds);
                EXPECT_LE(cut, program_.silenceStart(i - 1) + kSilenceSeconds + RadioProgram::kFrameSeconds);
            }
            const orvane::test::HeardTone tone =
                orvane::test::heardTone(orvane::test::decodeWithFfmpeg(path), 2, RadioProgram::kSampleRate);
            const double wanted = program_.tracks[i].frequencyHz;
            EXPECT_GT(tone.loudTenths, 20);
            EXPECT_NEAR(tone.lowest, wanted, wanted * 0.05);
            EXPECT_NEAR(tone.highest, wanted, wanted * 0.05);
        }
        EXPECT_EQ(covered, program_.mp3.size());
    }

    RadioProgram program_;
};

}  // namespace

TEST_F(ProgramTest, EveryTitleGetsItsOwnFileAtEveryMetadataInterval)
{
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    Configure(false);
    const std::vector<size_t> changes = orvane::test::titleChangesNearSilences(program_, kChangeOffsets);
    int run = 0;
    for (const int metaInterval : {8192, 16000, 32768}) {
        for (const StationStyle style : {StationStyle::Icecast, StationStyle::Shoutcast}) {
            SCOPED_TRACE("metaint " + std::to_string(metaInterval) +
                         (style == StationStyle::Icecast ? ", Icecast" : ", SHOUTcast"));
            StationPlan plan;
            plan.style = style;
            plan.metaInterval = metaInterval;
            plan.titleChanges = changes;
            // Unpaced: the whole program at once, then the connection ends.
            IcyScriptServer server;
            server.addScript(IcyScript()
                                 .send(orvane::test::stationHeader(plan))
                                 .send(orvane::test::stationBody(program_, plan, 0, program_.mp3.size())));
            const std::string folder = scratchFolder() + "/run" + std::to_string(++run);
            fs::create_directories(folder);
            Record(server.url("/program"), folder);
            // The end of the station ends the capture: reported, then over.
            EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 1u) << Described();
            CheckRecording(folder);
        }
    }
    ShutDownAndRelease();
}

TEST_F(ProgramTest, DropInTheMiddleOfATrackLosesNothing)
{
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    Configure(true);
    StationPlan plan;
    plan.titleChanges = orvane::test::titleChangesNearSilences(program_, kChangeOffsets);
    // Gone inside the third track, a third of the way into a metadata
    // interval; back at once with the rest; then gone for good.
    const size_t interval = static_cast<size_t>(plan.metaInterval);
    const size_t dropAt = program_.byteAt(program_.tracks[2].toneStart + 3.0) / interval * interval + interval / 3;
    IcyScriptServer server;
    server.addScript(
        IcyScript().send(orvane::test::stationHeader(plan)).send(orvane::test::stationBody(program_, plan, 0, dropAt)));
    server.addScript(IcyScript()
                         .send(orvane::test::stationHeader(plan))
                         .send(orvane::test::stationBody(program_, plan, dropAt, program_.mp3.size())));
    server.addScript(IcyScript().send("HTTP/1.0 404 Not Found\r\n\r\n"));
    const std::string folder = scratchFolder() + "/dropped";
    fs::create_directories(folder);
    recorder->Clear();
    ASSERT_EQ(manager->AsyncRecord(CComBSTR(server.url("/program").c_str()), CComBSTR(folder.c_str()), kLParam), S_OK);
    // Gone for good: tried again until stopped.
    ASSERT_TRUE(PumpUntil(
        [&] {
            for (const RipperEvent& event : recorder->Events())
                if (event.dispid == Dispid::OnRipperInternalMessage &&
                    TextArg(event, 0).rfind("Reconnect failed: ", 0) == 0)
                    return true;
            return false;
        },
        kCaptureWaitMs))
        << Described();
    ASSERT_EQ(manager->AsyncStopRecord(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, kCaptureWaitMs)) << Described();
    EXPECT_GE(server.connections(), 3);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u) << Described();
    // The track across the drop is told once and ends like the others; the
    // last, cut off by the outage, is kept with its tag.
    CheckRecording(folder);
    ShutDownAndRelease();
}

TEST_F(ProgramTest, PlaybackKeepsEveryToneWholeAcrossTitleChanges)
{
    // A shorter program: it is played in real time.
    ASSERT_TRUE(orvane::test::makeRadioProgram({4.0, 4.5, 4.2, 4.8, 4.4}, kSilenceSeconds, program_));
    const std::string wavPath = scratchFolder() + "/heard.wav";
    setenv("ORVANE_AUDIO", ("wav:" + wavPath).c_str(), 1);
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    Configure(false);
    StationPlan plan;
    plan.titleChanges = orvane::test::titleChangesNearSilences(program_, kChangeOffsets);
    // Paced about as a station sends it: a quarter of a second at a time.
    const std::string body = orvane::test::stationBody(program_, plan, 0, program_.mp3.size());
    IcyScript paced;
    paced.send(orvane::test::stationHeader(plan));
    constexpr size_t kPiece = RadioProgram::kByteRate / 4;
    for (size_t at = 0; at < body.size(); at += kPiece) {
        paced.send(body.substr(at, kPiece)).pause(250);
    }
    IcyScriptServer server;
    server.addScript(paced.stall());
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(server.url("/program").c_str()), CComBSTR(scratchFolder().c_str()), kLParam),
              S_OK);
    // Until the last title has been heard for a while.
    const std::vector<std::string> titles = Titles();
    ASSERT_TRUE(PumpUntilTrack(Dispid::OnPlayingNewTrack, titles.back(), 120000)) << Described();
    PumpFor(1500);
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();

    // The silences heard, to the sample: runs where both channels stay near
    // zero for more than a fifth of a second.
    orvane::test::WavFile wav;
    ASSERT_TRUE(orvane::test::readWav(wavPath, &wav));
    ASSERT_EQ(wav.channels, 2);
    ASSERT_EQ(wav.sampleRate, RadioProgram::kSampleRate);
    const std::vector<int16_t> samples = wav.samples();
    struct Run {
        size_t start;
        size_t end;
    };
    std::vector<Run> silences;
    const size_t frames = samples.size() / 2;
    size_t quietFrom = 0;
    bool quiet = false;
    for (size_t i = 0; i <= frames; ++i) {
        const bool still = i < frames && std::abs(samples[2 * i]) < 200 && std::abs(samples[2 * i + 1]) < 200;
        if (still && !quiet) {
            quietFrom = i;
        }
        if (!still && quiet && i - quietFrom > static_cast<size_t>(wav.sampleRate) / 5 && quietFrom > 0) {
            silences.push_back({quietFrom, i});
        }
        quiet = still;
    }
    const double rate = wav.sampleRate;
    ASSERT_GE(silences.size(), titles.size() - 1) << "every title change heard";
    // Each silence as long as in the program, each tone between two of them
    // whole: nothing lost at a title change but what a frame's edge blurs.
    for (size_t i = 0; i + 1 < titles.size(); ++i) {
        SCOPED_TRACE(titles[i]);
        EXPECT_NEAR((silences[i].end - silences[i].start) / rate, kSilenceSeconds, RadioProgram::kFrameSeconds);
        if (i > 0) {
            const ProgramTrackLength wanted{program_.tracks[i].toneEnd - program_.tracks[i].toneStart};
            EXPECT_NEAR((silences[i].start - silences[i - 1].end) / rate, wanted.seconds, RadioProgram::kFrameSeconds);
        }
    }
}
