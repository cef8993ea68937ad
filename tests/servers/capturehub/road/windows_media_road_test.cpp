// The Windows Media road, only through the rippers manager made by ProgID:
// an mms: station (an ffmpeg WMA file served live over MMS over HTTP on
// 127.0.0.1) goes to the MP3 ripper, which cannot serve it, and falls back
// to the real Windows Media ripper, which plays, records and relays it.
// What comes out is checked with ffmpeg and ffprobe, and the relay with an
// outside ffmpeg listener.
#include "asfcatch_fixture.h"
#include "road_fixture.h"
#include "wmf_test_support.h"

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/media_fixtures.h"
#include "support/mmsh_test_server.h"

#include "com/bstr.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <filesystem>

using namespace capturehub::road;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using orvane::test::MmshFault;
using orvane::test::MmshServerOptions;
using orvane::test::MmshTestServer;
using orvane::test::probe;
namespace Dispid = RipperEventDispid;
namespace fs = std::filesystem;

namespace {

constexpr double kStationSeconds = 8;
constexpr char kUserAgent[] = "OrvaneRoad/1.0";
// The MP3 ripper tries a station that broke off again for some seconds
// before it gives up and the manager falls back.
constexpr unsigned kFallbackWaitMs = 40000;

class WindowsMediaRoadTest : public ManagerTest {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir();
        file_ = new orvane::test::AsfFile();
        path_ = dir_->file("news.asf");
        ready_ = orvane::test::haveProgram("ffmpeg") && orvane::test::haveProgram("ffprobe") &&
            owmf::test::MakeTaggedWma(path_, kStationSeconds, file_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete file_;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "ffmpeg or ffprobe missing or failed";
        ManagerTest::SetUp();
        if (HasFatalFailure())
            return;
        output = scratchFolder() + "/records";
        fs::create_directories(output);
    }

    // Settings as the station list gives them, put before any ripper is
    // current.
    void PutSettings(LONG volume)
    {
        relayPort = orvane::test::freeLocalPort();
        ASSERT_EQ(manager->put_RelayPort(relayPort), S_OK);
        ASSERT_EQ(manager->put_Volume(volume), S_OK);
        ASSERT_EQ(manager->put_DateTimeDirs(0), S_OK);
        ASSERT_EQ(manager->put_BufferSize(16384), S_OK);
        ASSERT_EQ(manager->put_OutputDir(CComBSTR(output.c_str())), S_OK);
        ASSERT_EQ(manager->put_UserAgentName(CComBSTR(kUserAgent)), S_OK);
    }

    static orvane::test::TempDir* dir_;
    static orvane::test::AsfFile* file_;
    static std::string path_;
    static bool ready_;

    std::string output;
    LONG relayPort = 0;
};

orvane::test::TempDir* WindowsMediaRoadTest::dir_ = nullptr;
orvane::test::AsfFile* WindowsMediaRoadTest::file_ = nullptr;
std::string WindowsMediaRoadTest::path_;
bool WindowsMediaRoadTest::ready_ = false;

}  // namespace

TEST_F(WindowsMediaRoadTest, PlaysRecordsAndRelaysAnMmsStationThroughTheManager)
{
    const std::string wav = scratchFolder() + "/heard.wav";
    setenv("ORVANE_AUDIO", ("wav:" + wav).c_str(), 1);
    MmshTestServer station(*file_);
    const size_t threadsBefore = forkline::test::ThreadCount();
    const std::string url = station.url("mms", "/news");
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    PutSettings(500);
    ASSERT_FALSE(HasFatalFailure());

    // Recorded from the start; played as well.
    const LONG lParam = -20260101;
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(output.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnRippingNewTrack, 1, kFallbackWaitMs)) << Described();
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(output.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack)) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 1);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_RelayPort), relayPort);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_MediaUrl), url);

    // A player beside the program, on the relay port.
    const std::string relayed = scratchFolder() + "/relayed.asf";
    orvane::test::ChildProcess listener;
    ASSERT_TRUE(listener.start({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                                "mmsh://127.0.0.1:" + std::to_string(relayPort) + "/", "-c", "copy", relayed},
                               scratchFolder() + "/listener.log"));

    // Recording stops after some seconds: the file moves out of "incomplete".
    const std::string incomplete = output + "/News 247/incomplete/News 247.asf";
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(incomplete); })) << Described();
    PumpFor(3000);
    ASSERT_EQ(manager->AsyncStopRecord(), S_OK);
    const double recordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();
    EXPECT_FALSE(fs::exists(incomplete));
    const std::string recording = output + "/News 247/News 247.asf";
    ASSERT_TRUE(fs::exists(recording)) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 0);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 1);

    // The station ends: the players get its end, then the manager's sinks
    // hear OnDisconnected.
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 30000)) << Described();
    PumpFor(300);
    EXPECT_EQ(listener.wait(20000), 0) << orvane::test::readFile(scratchFolder() + "/listener.log");

    // The events: in the order of the MP3 road, the lParam untouched, all on
    // this thread; the MP3 ripper's complaint about the address is not seen.
    const std::vector<RipperEvent> events = recorder->Events();
    SCOPED_TRACE(Described());
    // The MP3 ripper tried the address first; then the Windows Media ripper.
    const int opened = IndexOf(events, Dispid::OnRipperInternalMessage);
    ASSERT_GE(opened, 0);
    int previous = opened;
    for (DISPID dispid : {Dispid::OnConnecting, Dispid::OnConnected, Dispid::OnStartBuffering, Dispid::OnBufferFull,
                          Dispid::OnRippingNewTrack, Dispid::OnPlayingNewTrack, Dispid::OnDisconnected}) {
        const auto found = std::find_if(events.begin() + previous + 1, events.end(),
                                        [&](const RipperEvent& event) { return event.dispid == dispid; });
        ASSERT_NE(found, events.end()) << dispid;
        previous = static_cast<int>(found - events.begin());
    }
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u);
    EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u);
    EXPECT_GE(recorder->Count(Dispid::OnRippingProgress), static_cast<size_t>(kStationSeconds) - 1);
    EXPECT_GT(recorder->Count(Dispid::OnDecodedAudio), 0u);
    EXPECT_EQ(WindowsMediaOpenings(events, url), 1u);
    for (const RipperEvent& event : events) {
        EXPECT_EQ(event.threadId, GetCurrentThreadId()) << event.Text();
        if (event.dispid != Dispid::OnDecodedAudio) {
            EXPECT_EQ(LParamOf(event), lParam) << event.Text();
        }
        if (event.dispid == Dispid::OnConnecting || event.dispid == Dispid::OnDisconnected) {
            EXPECT_EQ(TextArg(event, 0), url);
        }
    }

    // The recording: the station's WMA from its start to the stop.
    EXPECT_EQ(probe(recording, "stream=codec_name"), "wmav2");
    EXPECT_EQ(probe(recording, "format_tags=title"), "News: 24/7");
    EXPECT_NEAR(std::stod(probe(recording, "format=duration")), recordedSeconds, 1.5);
    // The outside listener got the stream as the station sent it.
    EXPECT_EQ(probe(relayed, "stream=codec_name"), "wmav2");
    EXPECT_GT(std::stod(probe(relayed, "format=duration")), kStationSeconds - 2);

    // Heard: the station's tone at half the volume.
    const std::vector<float> heard = orvane::test::decodeWithFfmpeg(wav);
    const std::vector<float> source = orvane::test::decodeWithFfmpeg(path_);
    double heardLevel = 0, sourceLevel = 0;
    EXPECT_NEAR(orvane::test::toneFrequency(heard, 44100, 1, &heardLevel), 440, 15);
    orvane::test::toneFrequency(source, 44100, 1, &sourceLevel);
    EXPECT_NEAR(heardLevel / sourceLevel, 0.5, 0.05);
    EXPECT_NEAR(static_cast<double>(heard.size()) / 44100, kStationSeconds, 1.0);

    ShutDownAndRelease();
    ExpectNoCopyLeft();
    EXPECT_FALSE(fs::exists(output + "/News 247/incomplete/News 247.asf"));
    EXPECT_TRUE(PumpUntil([&] { return forkline::test::ThreadCount() <= threadsBefore; }, kThreadsGoneMs))
        << forkline::test::ThreadCount() << " threads, " << threadsBefore << " before";
}

// Stations the MP3 ripper cannot serve reach the real Windows Media ripper
// with the request as it was made: an ASF stream plays or records, any
// other answer ends in a clear error; the MP3 ripper's complaints are not
// seen.
TEST_F(WindowsMediaRoadTest, StationsTheMp3RipperCannotServeFallBackToTheWindowsMediaRipper)
{
    enum class Source { Mms, HttpMms, HttpPlainAsf, IcyClosesBeforeATrack, ClosesAtOnce, HtmlPage };
    const struct Case {
        const char* name;
        Source source;
        bool record;
        bool plays;
    } cases[] = {
        {"mms address, AsyncPlay", Source::Mms, false, true},
        {"mms address, AsyncRecord", Source::Mms, true, true},
        {"HTTP station in MMS framing, AsyncPlay", Source::HttpMms, false, true},
        {"HTTP station of plain ASF, AsyncRecord", Source::HttpPlainAsf, true, true},
        {"MP3 station that ends before a title", Source::IcyClosesBeforeATrack, false, false},
        {"server that closes at once, AsyncRecord", Source::ClosesAtOnce, true, false},
        {"HTML page", Source::HtmlPage, false, false},
    };
    LONG lParam = 700;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++lParam;
        MmshServerOptions options;
        options.pace = 0;
        options.plainHttp = c.source == Source::HttpPlainAsf;
        // Served to Windows Media players only, as such servers do: the MP3
        // ripper is refused and gives up.
        options.windowsMediaPlayersOnly = c.source == Source::HttpMms || c.source == Source::HttpPlainAsf;
        MmshTestServer station(*file_, options);
        IcyScriptServer script;
        if (c.source == Source::IcyClosesBeforeATrack) {
            // A header and less audio than one metadata interval, each time.
            script.addScript(IcyScript()
                                 .send("ICY 200 OK\r\nicy-name:Short\r\nicy-metaint:8000\r\n"
                                       "Content-Type: audio/mpeg\r\n\r\n")
                                 .send(std::string(3000, '\xff')));
            script.addScript(IcyScript());  // later connections are closed at once
        } else if (c.source == Source::HtmlPage) {
            script.addScript(IcyScript().send("HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html>hi</html>"));
        } else {
            script.addScript(IcyScript());
        }
        const bool asf = c.source == Source::Mms || c.source == Source::HttpMms || c.source == Source::HttpPlainAsf;
        const std::string url = c.source == Source::Mms ? station.url("mms", "/live")
            : asf                                       ? station.url("http", "/live")
                                                        : script.url("/live");
        CreateManager();
        ASSERT_FALSE(HasFatalFailure());
        PutSettings(1000);
        ASSERT_FALSE(HasFatalFailure());
        const CComBSTR request(url.c_str()), path(output.c_str());
        ASSERT_EQ(c.record ? manager->AsyncRecord(request, path, lParam) : manager->AsyncPlay(request, path, lParam),
                  S_OK);

        // The Windows Media ripper takes the request as it was made.
        ASSERT_TRUE(PumpUntil([&] { return WindowsMediaOpenings(recorder->Events(), url) > 0; }, kFallbackWaitMs))
            << Described();
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 30000)) << Described();
        PumpFor(200);
        const std::vector<RipperEvent> events = recorder->Events();
        EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u) << Described();
        EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
        EXPECT_EQ(TextArg(events.back(), 0), url);
        for (const RipperEvent& event : events) {
            if (event.dispid != Dispid::OnDecodedAudio) {
                EXPECT_EQ(LParamOf(event), lParam) << event.Text();
            }
            if (event.dispid == Dispid::OnNetworkError) {
                EXPECT_NE(event.args[0].lVal, -3) << event.Text();
            }
        }
        // What the Windows Media ripper said about the station.
        const auto opened = std::find_if(events.begin(), events.end(), [&](const RipperEvent& event) {
            return event.dispid == Dispid::OnRipperInternalMessage && TextArg(event, 0) == "Opening " + url;
        });
        const std::vector<RipperEvent> own(opened, events.end());
        if (c.plays) {
            EXPECT_EQ(IndexOf(own, Dispid::OnNetworkError), -1) << Described();
            EXPECT_EQ(recorder->Count(c.record ? Dispid::OnRippingNewTrack : Dispid::OnPlayingNewTrack), 1u);
            if (c.record) {
                const std::string recording = output + "/News 247/News 247.asf";
                EXPECT_EQ(probe(recording, "stream=codec_name"), "wmav2");
                fs::remove_all(output + "/News 247");
            }
        } else {
            // A clear error, from the Windows Media ripper, before the end.
            const int error = IndexOf(own, Dispid::OnNetworkError);
            ASSERT_GE(error, 0) << Described();
            EXPECT_EQ(TextArg(own[static_cast<size_t>(error)], 1), "Failed to open location.");
            EXPECT_EQ(recorder->Count(Dispid::OnPlayingNewTrack), 0u);
        }
        if (c.source != Source::Mms) {
            // The engine went to the station first, with the settings the
            // manager copied.
            const std::vector<std::string> requests = asf ? station.requests() : script.requests();
            ASSERT_FALSE(requests.empty());
            EXPECT_NE(requests[0].find(std::string("User-Agent: ") + kUserAgent), std::string::npos) << requests[0];
        }
        // Nothing current: the next station starts on the MP3 ripper again.
        EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 0);
        EXPECT_EQ(manager->AsyncStopPlay(), S_FALSE);
        ShutDownAndRelease();
        ExpectNoCopyLeft();
    }
}

// ShutDown while the Windows Media ripper plays and records, as at the
// program's exit: the relay port closes, the recording is finished and
// moved up, and after the release nothing of either ripper is left.
TEST_F(WindowsMediaRoadTest, ShutDownWhileAWindowsMediaStationPlaysAndRecordsLeavesNothingBehind)
{
    const size_t threadsBefore = forkline::test::ThreadCount();
    {
        MmshTestServer station(*file_);
        const std::string url = station.url("mms", "/news");
        CreateManager();
        ASSERT_FALSE(HasFatalFailure());
        PutSettings(1000);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(output.c_str()), 3), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 1, kFallbackWaitMs)) << Described();
        ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(output.c_str()), 3), S_OK);
        ASSERT_TRUE(PumpUntil([&] { return fs::exists(output + "/News 247/incomplete/News 247.asf"); })) << Described();
        PumpFor(1000);

        ASSERT_EQ(manager->ShutDown(), S_OK);
        EXPECT_FALSE(asfcatch::test::PortOpen(relayPort));
        EXPECT_FALSE(fs::exists(output + "/News 247/incomplete/News 247.asf"));
        EXPECT_EQ(probe(output + "/News 247/News 247.asf", "stream=codec_name"), "wmav2");
        EXPECT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(output.c_str()), 3), E_FAIL);
        ShutDownAndRelease();
    }
    ExpectNoCopyLeft();
    EXPECT_TRUE(PumpUntil([&] { return forkline::test::ThreadCount() <= threadsBefore; }, kThreadsGoneMs))
        << forkline::test::ThreadCount() << " threads, " << threadsBefore << " before";
}
