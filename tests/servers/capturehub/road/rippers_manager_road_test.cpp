// The program's road without the GUI: the rippers manager made by ProgID
// from a registered install drives the real MP3 ripper (a loader with its
// own copy of the engine) against Icecast2 stations on 127.0.0.1. What comes
// out is checked with the peers that read it: ffprobe and mpg123 for the
// recorded tracks, curl on the relay port, ffmpeg for what was played.
#include "road_fixture.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"
#include "support/ffmpeg_tools.h"
#include "support/temp_dir.h"

#include "com/bstr.h"

#include "win32/thread.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

using namespace capturehub::road;
namespace Dispid = RipperEventDispid;
namespace fs = std::filesystem;

namespace {

// Long enough for the engine's buffer to fill again after a split, so that
// the next title change is seen.
constexpr unsigned kTitleSpacingMs = 5000;
constexpr double kFeedPeriodSeconds = 1.5;
constexpr double kToneHz = 440;
constexpr size_t kStretchBytes = 4096;
constexpr char kUserAgent[] = "OrvaneRoad/1.0";

using orvane::test::probe;

struct LongSetting {
    const char* name;
    HRESULT (IXRipperConfigurator::*put)(LONG);
    HRESULT (IXRipperConfigurator::*get)(LONG*);
    LONG value;
};

struct TextSetting {
    const char* name;
    HRESULT (IXRipperConfigurator::*put)(BSTR);
    HRESULT (IXRipperConfigurator::*get)(BSTR*);
    std::string value;
};

class RippersManagerRoadTest : public RoadTest {
protected:
    void SetUp() override
    {
        RoadTest::SetUp();
        if (IsSkipped() || HasFatalFailure())
            return;
        if (!orvane::test::haveProgram("mpg123") || !orvane::test::haveProgram("ffprobe"))
            GTEST_SKIP() << "mpg123 or ffprobe missing";
        outputDir_ = scratchFolder() + "/records";
        fs::create_directories(outputDir_);
    }

    std::string outputDir_;
};

}  // namespace

TEST_F(RippersManagerRoadTest, PlaysRecordsSplitsRelaysAndSoundsThroughTheManager)
{
    const std::string wavPath = scratchFolder() + "/heard.wav";
    setenv("ORVANE_AUDIO", ("wav:" + wavPath).c_str(), 1);
    const auto title = [](const char* part) { return std::string("Orvane Road - ") + part; };
    // A title the later changes differ from, whatever an earlier test left.
    ASSERT_TRUE(Server().setTitle(kStationOne, title("Opening")));

    const size_t threadsBefore = forkline::test::ThreadCount();
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());

    // The 13 settings, put before any ripper is current: the MP3 ripper gets
    // them when the first request selects it.
    const int relayPort = orvane::test::freeLocalPort();
    const std::vector<LongSetting> longSettings = {
        {"BufferSize", &IXRipperConfigurator::put_BufferSize, &IXRipperConfigurator::get_BufferSize, 16384},
        {"Volume", &IXRipperConfigurator::put_Volume, &IXRipperConfigurator::get_Volume, 1000},
        {"AutoReconnect", &IXRipperConfigurator::put_AutoReconnect, &IXRipperConfigurator::get_AutoReconnect, 1},
        {"SeperateDirs", &IXRipperConfigurator::put_SeperateDirs, &IXRipperConfigurator::get_SeperateDirs, 1},
        {"DateTimeDirs", &IXRipperConfigurator::put_DateTimeDirs, &IXRipperConfigurator::get_DateTimeDirs, 0},
        {"OverWriteExistingTracks", &IXRipperConfigurator::put_OverWriteExistingTracks,
         &IXRipperConfigurator::get_OverWriteExistingTracks, 0},
        {"RelayPort", &IXRipperConfigurator::put_RelayPort, &IXRipperConfigurator::get_RelayPort, relayPort},
        {"SearchPortsForRelay", &IXRipperConfigurator::put_SearchPortsForRelay,
         &IXRipperConfigurator::get_SearchPortsForRelay, 0},
        {"MaxPortNumberForRelay", &IXRipperConfigurator::put_MaxPortNumberForRelay,
         &IXRipperConfigurator::get_MaxPortNumberForRelay, relayPort + 10},
        {"RecognizeTrackNames", &IXRipperConfigurator::put_RecognizeTrackNames,
         &IXRipperConfigurator::get_RecognizeTrackNames, 1},
    };
    const std::vector<TextSetting> textSettings = {
        {"OutputDir", &IXRipperConfigurator::put_OutputDir, &IXRipperConfigurator::get_OutputDir, outputDir_},
        {"UserAgentName", &IXRipperConfigurator::put_UserAgentName, &IXRipperConfigurator::get_UserAgentName,
         kUserAgent},
        {"Proxy", &IXRipperConfigurator::put_Proxy, &IXRipperConfigurator::get_Proxy, ""},
    };
    IXRipperConfigurator* settings = manager;
    for (const LongSetting& setting : longSettings)
        ASSERT_EQ((settings->*setting.put)(setting.value), S_OK) << setting.name;
    for (const TextSetting& setting : textSettings)
        ASSERT_EQ((settings->*setting.put)(CComBSTR(setting.value.c_str())), S_OK) << setting.name;

    const LONG lParam = -20261217;  // negative and wide: a cut or a sign slip shows
    const std::string url = StationUrl(kStationOne);
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(outputDir_.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 1, kTrackWaitMs)) << Described();

    // The gets now come from the engine, which holds what the manager copied.
    for (const LongSetting& setting : longSettings) {
        LONG value = -1;
        EXPECT_EQ((settings->*setting.get)(&value), S_OK) << setting.name;
        EXPECT_EQ(value, setting.value) << setting.name;
    }
    for (const TextSetting& setting : textSettings) {
        CComBSTR value;
        EXPECT_EQ((settings->*setting.get)(&value), S_OK) << setting.name;
        EXPECT_EQ(ocom::FromBSTR(value), setting.value) << setting.name;
    }
    CComBSTR name;
    ASSERT_EQ(manager->get_Name(&name), S_OK);
    EXPECT_EQ(ocom::FromBSTR(name), "Rippers manager");
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_StreamName), "Road One");
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_MediaUrl), url);

    // A listener on the relay port from the start of the recording on.
    const std::string relayPath = scratchFolder() + "/relay.mp3";
    orvane::test::ChildProcess listener;
    ASSERT_TRUE(listener.start({"curl", "-s", "-o", relayPath, "http://127.0.0.1:" + std::to_string(relayPort) + "/"},
                               scratchFolder() + "/curl.log"));
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(relayPath) && fs::file_size(relayPath) > 0; }))
        << orvane::test::readFile(scratchFolder() + "/curl.log");

    ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(outputDir_.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return LongProperty(&IXStreamRipper::get_Recording) == 2; })) << Described();

    std::vector<std::chrono::steady_clock::time_point> changes;
    for (const char* part : {"Middle", "Closing"}) {
        PumpFor(kTitleSpacingMs);
        changes.push_back(std::chrono::steady_clock::now());
        ASSERT_TRUE(Server().setTitle(kStationOne, title(part)));
        ASSERT_TRUE(PumpUntilTrack(Dispid::OnRippingNewTrack, title(part))) << part << ": " << Described();
    }
    const double middleSeconds = std::chrono::duration<double>(changes[1] - changes[0]).count();
    ASSERT_TRUE(PumpUntilTrack(Dispid::OnPlayingNewTrack, title("Closing"))) << Described();

    // Stopped as the station list stops a row: record first, then play.
    ASSERT_EQ(manager->AsyncStopRecord(), S_OK);
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    PumpFor(300);

    // The relayed events: in the order the station went, with their
    // arguments, lParam untouched, on this thread but for the decoded audio.
    const std::vector<RipperEvent> events = recorder->Events();
    SCOPED_TRACE(Described());
    int previous = -1;
    for (DISPID dispid :
         {Dispid::OnConnecting, Dispid::OnConnected, Dispid::OnRippingNewTrack, Dispid::OnStartBuffering,
          Dispid::OnBufferFull, Dispid::OnPlayingNewTrack, Dispid::OnFinishRippingTrack, Dispid::OnDisconnected}) {
        const int index = IndexOf(events, dispid);
        ASSERT_GE(index, 0) << dispid;
        EXPECT_GT(index, previous) << dispid;
        previous = index;
    }
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    for (DISPID dispid : {Dispid::OnConnecting, Dispid::OnConnected, Dispid::OnDisconnected})
        EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, dispid))], 0), url) << dispid;
    EXPECT_EQ(recorder->Count(Dispid::OnConnecting), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u);
    EXPECT_EQ(recorder->Count(Dispid::OnAudioError), 0u);
    EXPECT_GT(recorder->Count(Dispid::OnRippingProgress), 0u);
    std::vector<std::string> ripped, played;
    for (const RipperEvent& event : events) {
        EXPECT_EQ(LParamOf(event), lParam) << event.Text();
        if (event.dispid == Dispid::OnRippingNewTrack)
            ripped.push_back(TextArg(event, 0));
        if (event.dispid == Dispid::OnPlayingNewTrack)
            played.push_back(TextArg(event, 0));
        if (event.dispid == Dispid::OnDecodedAudio) {
            ASSERT_EQ(event.args.size(), 5u);
            EXPECT_NE(event.threadId, GetCurrentThreadId());
            EXPECT_EQ(event.args[0].vt, VT_I8);  // the wave header's address
            EXPECT_EQ(event.args[1].lVal, 44100);
            EXPECT_EQ(event.args[2].lVal, 2);
            EXPECT_EQ(event.args[3].lVal, 44100 * 2 * 2);
        } else {
            EXPECT_EQ(event.threadId, GetCurrentThreadId()) << event.Text();
        }
    }
    // Icecast may give a new listener the stream's name before its title.
    ASSERT_GE(ripped.size(), 3u);
    EXPECT_EQ(std::vector<std::string>(ripped.end() - 2, ripped.end()),
              (std::vector<std::string>{title("Middle"), title("Closing")}));
    EXPECT_EQ(played, ripped);
    EXPECT_GT(recorder->Count(Dispid::OnDecodedAudio), 0u);
    const RipperEvent& finished = events[static_cast<size_t>(IndexOf(events, Dispid::OnFinishRippingTrack))];
    EXPECT_EQ(TextArg(finished, 0), title("Closing"));
    const RipperEvent& format = events[static_cast<size_t>(IndexOf(events, Dispid::OnAudioSettings))];
    EXPECT_EQ(format.args[0].lVal, 44100);
    EXPECT_EQ(format.args[1].lVal, 2);
    // The Windows Media ripper was never asked.
    EXPECT_EQ(WindowsMediaOpenings(events, url), 0u);

    // The middle track was heard from start to end: a whole tagged file cut
    // in the silences near the two title changes.
    const std::vector<std::string> middles = FindFiles(outputDir_, title("Middle") + ".mp3");
    ASSERT_EQ(middles.size(), 1u);
    const std::string& middle = middles[0];
    EXPECT_EQ(fs::path(middle).parent_path().filename(), "Road One");
    const std::string file = orvane::test::readFile(middle);
    ASSERT_GT(file.size(), 1600u + 128u + 2 * kStretchBytes);
    EXPECT_EQ(file.substr(0, 3), "ID3");
    EXPECT_EQ(file.substr(file.size() - 128, 3), "TAG");
    EXPECT_EQ(probe(middle, "format_tags=title"), "Middle");
    EXPECT_EQ(probe(middle, "stream=sample_rate"), "44100");
    EXPECT_NEAR(std::stod(probe(middle, "format=duration")), middleSeconds, 2 * kFeedPeriodSeconds);
    std::string decoderOutput;
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", middle}, 60000, &decoderOutput), 0) << decoderOutput;

    // The relay's listener got the stream: a stretch of the recorded track
    // is in what it received.
    EXPECT_EQ(listener.wait(5000), 0) << orvane::test::readFile(scratchFolder() + "/curl.log");
    listener.stop();
    const std::string relayed = orvane::test::readFile(relayPath);
    const std::string stretch = file.substr(file.size() / 2, kStretchBytes);
    EXPECT_NE(relayed.find(stretch), std::string::npos) << relayed.size() << " bytes relayed";

    // What was played is the station's tone, at the volume set.
    const std::vector<float> heard = orvane::test::decodeWithFfmpeg(wavPath);
    EXPECT_EQ(probe(wavPath, "stream=sample_rate,channels"), "44100,2");
    ASSERT_GT(heard.size(), 44100u * 2 * 4) << "less than four seconds played";
    double level = 0;
    EXPECT_NEAR(orvane::test::toneFrequency(heard, 44100, 2, &level), kToneHz, 15);
    EXPECT_GT(level, 0.2);

    ShutDownAndRelease();
    ExpectNoCopyLeft();
    EXPECT_TRUE(PumpUntil([&] { return forkline::test::ThreadCount() == threadsBefore; }, kThreadsGoneMs))
        << forkline::test::ThreadCount() << " threads, " << threadsBefore << " before";
}

// Without a sound output (ORVANE_AUDIO=fail) the manager raises one audio
// error that names the output and the reason, and no stream of skipped
// chunks; playing goes on unheard and the recording is whole.
TEST_F(RippersManagerRoadTest, WithoutASoundOutputOneAudioErrorComesAndTheRecordingGoesOn)
{
    setenv("ORVANE_AUDIO", "fail", 1);
    const auto title = [](const char* part) { return std::string("Orvane Quiet - ") + part; };
    ASSERT_TRUE(Server().setTitle(kStationOne, title("One")));
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(manager->put_RelayPort(kNoRelay), S_OK);
    ASSERT_EQ(manager->put_BufferSize(16384), S_OK);
    const std::string url = StationUrl(kStationOne);
    const LONG lParam = 77;
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(outputDir_.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnAudioError, 1, kTrackWaitMs)) << Described();
    ASSERT_TRUE(PumpUntil([&] { return LongProperty(&IXStreamRipper::get_Connecting) == 0; })) << Described();
    ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(outputDir_.c_str()), lParam), S_OK);
    for (const char* part : {"Two", "Three"}) {
        PumpFor(kTitleSpacingMs);
        ASSERT_TRUE(Server().setTitle(kStationOne, title(part)));
        ASSERT_TRUE(PumpUntilTrack(Dispid::OnRippingNewTrack, title(part))) << part << ": " << Described();
    }
    // Played on unheard: the listener's place follows the stream.
    ASSERT_TRUE(PumpUntilTrack(Dispid::OnPlayingNewTrack, title("Three"))) << Described();
    PumpFor(2000);
    ASSERT_EQ(manager->AsyncStopRecord(), S_OK);
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    PumpFor(300);

    SCOPED_TRACE(Described());
    const std::vector<RipperEvent> events = recorder->Events();
    ExpectNoSoundToldOnce(lParam);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_EQ(recorder->Count(Dispid::OnDecodedAudio), 0u);
    // Once told, nothing is said to buffer for a sound output that is not there.
    const auto told = events.begin() + IndexOf(events, Dispid::OnAudioError);
    for (DISPID buffering : {Dispid::OnStartBuffering, Dispid::OnBufferContentChanged, Dispid::OnBufferFull})
        EXPECT_EQ(std::count_if(told, events.end(), [&](const RipperEvent& e) { return e.dispid == buffering; }), 0)
            << buffering;

    // The whole middle track, recorded as if it had been heard.
    const std::vector<std::string> twos = FindFiles(outputDir_, title("Two") + ".mp3");
    ASSERT_EQ(twos.size(), 1u);
    EXPECT_EQ(probe(twos[0], "format_tags=title"), "Two");
    EXPECT_NEAR(std::stod(probe(twos[0], "format=duration")), kTitleSpacingMs / 1000.0, 2 * kFeedPeriodSeconds);
    std::string decoderOutput;
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", twos[0]}, 60000, &decoderOutput), 0) << decoderOutput;
    ShutDownAndRelease();
}

// A relay port another program listens on: the play fails with the
// engine's reason, and the Windows Media ripper is not asked, since the port
// is as taken for it.
TEST_F(RippersManagerRoadTest, ARelayPortInUseIsReportedAndStartsNoFallback)
{
    const int held = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(held, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    const bool listening = ::bind(held, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        ::listen(held, 1) == 0 && ::getsockname(held, reinterpret_cast<sockaddr*>(&address), &length) == 0;
    const LONG port = ntohs(address.sin_port);

    if (listening) {
        CreateManager();
    }
    if (listening && !HasFatalFailure()) {
        EXPECT_EQ(manager->put_RelayPort(port), S_OK);
        EXPECT_EQ(manager->put_SearchPortsForRelay(0), S_OK);
        const CComBSTR station(StationUrl(kStationOne).c_str()), path(outputDir_.c_str());
        EXPECT_EQ(manager->AsyncPlay(station, path, 31), S_OK);
        EXPECT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
        PumpFor(300);

        const std::vector<RipperEvent> events = recorder->Events();
        const int error = IndexOf(events, Dispid::OnRippingError);
        ASSERT_GE(error, 0) << Described();
        EXPECT_EQ(events[static_cast<size_t>(error)].args[0].lVal, -31);
        EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1),
                  "Try another port number for relay stream (CANT_BIND_ON_PORT)");
        EXPECT_LT(error, IndexOf(events, Dispid::OnDisconnected)) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u) << Described();
        EXPECT_EQ(WindowsMediaOpenings(events, StationUrl(kStationOne)), 0u) << Described();
        ShutDownAndRelease();
        ExpectNoCopyLeft();
    }
    ::close(held);
    ASSERT_TRUE(listening);
}

// ShutDown while a station plays and records: the engine is shut down and
// let go before the manager is released, and the Windows Media ripper is
// shut down too; nothing of the engine stays behind, the partial track does.
TEST_F(RippersManagerRoadTest, ShutDownEndsBothRippersAndLeavesNoEngineBehind)
{
    const size_t threadsBefore = forkline::test::ThreadCount();
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(manager->put_RelayPort(orvane::test::freeLocalPort()), S_OK);
    const CComBSTR station(StationUrl(kStationTwo).c_str()), path(outputDir_.c_str());
    ASSERT_EQ(manager->AsyncPlay(station, path, 9), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 1, kTrackWaitMs)) << Described();
    ASSERT_EQ(manager->AsyncRecord(station, path, 9), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return LongProperty(&IXStreamRipper::get_Recording) == 2; })) << Described();
    PumpFor(1000);
    EXPECT_GT(forkline::test::ThreadCount(), threadsBefore);
    EXPECT_FALSE(MappedCopies().empty());

    CComPtr<IDispatch> equalizer;
    ASSERT_EQ(manager->get_Equlazer(&equalizer), S_OK);
    CComPtr<IEqualizerEx> alive;
    ASSERT_EQ(equalizer.QueryInterface(&alive), S_OK);
    LONG isAlive = -1;
    EXPECT_EQ(alive->IsAlive(&isAlive), S_OK);
    EXPECT_EQ(isAlive, 1);

    ASSERT_EQ(manager->ShutDown(), S_OK);
    // The loader was shut down and let go: its engine copy is gone while the
    // manager still lives.
    ExpectNoCopyLeft();
    EXPECT_TRUE(PumpUntil([&] { return forkline::test::ThreadCount() == threadsBefore; }, kThreadsGoneMs))
        << forkline::test::ThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(alive->IsAlive(&isAlive), S_OK);
    EXPECT_EQ(isAlive, 0);

    // Afterwards nothing reaches a ripper, and nothing is raised.
    const size_t eventsAtShutDown = recorder->Size();
    EXPECT_EQ(manager->AsyncPlay(station, path, 9), E_FAIL);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 0);
    EXPECT_EQ(manager->ShutDown(), S_OK);
    PumpFor(300);
    EXPECT_EQ(recorder->Size(), eventsAtShutDown);

    // The track cut short by the shut-down is kept and plays.
    std::vector<std::string> kept;
    for (const auto& entry : fs::recursive_directory_iterator(outputDir_)) {
        if (entry.path().extension() == ".mp3")
            kept.push_back(entry.path().string());
    }
    ASSERT_EQ(kept.size(), 1u);
    std::string decoderOutput;
    EXPECT_EQ(orvane::test::runCommand({"mpg123", "-q", "-t", kept[0]}, 60000, &decoderOutput), 0) << decoderOutput;

    ShutDownAndRelease();
}
