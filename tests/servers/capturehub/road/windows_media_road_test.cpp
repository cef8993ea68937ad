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
#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <memory>
#include <thread>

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
// The program: five tones of 4 s, each followed by half a second of silence.
const std::vector<double> kProgramTones = {4, 4, 4, 4, 4};
constexpr double kProgramSilence = 0.5;
constexpr char kUserAgent[] = "OrvaneRoad/1.0";
// The MP3 ripper gives a station that never played one new start before the
// manager falls back; a bound for that and the Windows Media ripper's open.
constexpr unsigned kFallbackWaitMs = 40000;

class WindowsMediaRoadTest : public ManagerTest {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new orvane::test::TempDir();
        file_ = new orvane::test::AsfFile();
        program_ = new orvane::test::AsfFile();
        tracks_ = new std::vector<orvane::test::ProgramTrack>();
        path_ = dir_->file("news.asf");
        ready_ = orvane::test::haveProgram("ffmpeg") && orvane::test::haveProgram("ffprobe") &&
            owmf::test::MakeTaggedWma(path_, kStationSeconds, file_) &&
            owmf::test::MakeWmaProgram(dir_->file("program.asf"), kProgramTones, kProgramSilence, program_, tracks_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        delete file_;
        delete program_;
        delete tracks_;
    }

    static double ProgramSeconds() { return tracks_->back().toneEnd + kProgramSilence; }
    // What is wrong with a file or a recording of what was heard that
    // should hold the whole program; empty when nothing is.
    static std::string ProgramMismatchOf(const std::string& path)
    {
        return owmf::test::ProgramMismatch(orvane::test::decodeWithFfmpeg(path), *tracks_, ProgramSeconds());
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
    // A program of tones with silences between them.
    static orvane::test::AsfFile* program_;
    static std::vector<orvane::test::ProgramTrack>* tracks_;
    static std::string path_;
    static bool ready_;

    std::string output;
    LONG relayPort = 0;
};

orvane::test::TempDir* WindowsMediaRoadTest::dir_ = nullptr;
orvane::test::AsfFile* WindowsMediaRoadTest::file_ = nullptr;
orvane::test::AsfFile* WindowsMediaRoadTest::program_ = nullptr;
std::vector<orvane::test::ProgramTrack>* WindowsMediaRoadTest::tracks_ = nullptr;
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
    // It read the relay's end chunk as a player should.
    EXPECT_EQ(orvane::test::readFile(scratchFolder() + "/listener.log").find("Strange chunk"), std::string::npos)
        << orvane::test::readFile(scratchFolder() + "/listener.log");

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
    // Why the Windows Media ripper could not open a station; "{where}" for
    // the server's address.
    const std::string closedAtOnce = "Failed to open location: {where} closed the connection without an answer.";
    const struct Case {
        const char* name;
        Source source;
        bool record;
        bool plays;
        std::string failure;
    } cases[] = {
        {"mms address, AsyncPlay", Source::Mms, false, true, ""},
        {"mms address, AsyncRecord", Source::Mms, true, true, ""},
        {"HTTP station in MMS framing, AsyncPlay", Source::HttpMms, false, true, ""},
        {"HTTP station of plain ASF, AsyncRecord", Source::HttpPlainAsf, true, true, ""},
        {"MP3 station that ends before a title", Source::IcyClosesBeforeATrack, false, false, closedAtOnce},
        {"server that closes at once, AsyncRecord", Source::ClosesAtOnce, true, false, closedAtOnce},
        {"HTML page", Source::HtmlPage, false, false,
         "Failed to open location: the server's answer (Content-Type \"text/html\") ended before an ASF header came."},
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
            std::string failure = c.failure;
            const size_t where = failure.find("{where}");
            if (where != std::string::npos)
                failure.replace(where, 7, "127.0.0.1:" + std::to_string(script.port()));
            EXPECT_EQ(TextArg(own[static_cast<size_t>(error)], 1), failure);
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

// Without a sound output (ORVANE_AUDIO=fail) the Windows Media ripper says
// so once, as its audio error naming the output and the reason, and records
// on. Its messages name the recording by its path on disk: where it is
// begun, and where it lies at the stop, numbered beside an older recording.
TEST_F(WindowsMediaRoadTest, WithoutASoundOutputItIsToldOnceAndTheRecordingIsNamedWhereItLies)
{
    setenv("ORVANE_AUDIO", "fail", 1);
    MmshTestServer station(*file_);
    const std::string url = station.url("mms", "/news");
    const std::string folder = output + "/News 247";
    fs::create_directories(folder);
    ASSERT_TRUE(orvane::test::writeFile(folder + "/News 247.asf", "an older recording"));
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    PutSettings(1000);
    ASSERT_FALSE(HasFatalFailure());
    const LONG lParam = 4711;
    ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(output.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnRippingNewTrack, 1, kFallbackWaitMs)) << Described();
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(output.c_str()), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnAudioError)) << Described();
    PumpFor(2000);
    ASSERT_EQ(manager->AsyncStopRecord(), S_OK);
    ASSERT_EQ(manager->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 30000)) << Described();
    PumpFor(300);

    SCOPED_TRACE(Described());
    const std::vector<RipperEvent> events = recorder->Events();
    ExpectNoSoundToldOnce(lParam);
    ASSERT_FALSE(HasFatalFailure());

    const std::string begun = folder + "/incomplete/News 247.asf";
    const std::string recording = folder + "/News 2471.asf";
    std::vector<std::string> told;
    for (const RipperEvent& event : events) {
        if (event.dispid == Dispid::OnRipperInternalMessage &&
            (TextArg(event, 0).rfind("Start recording", 0) == 0 || TextArg(event, 0).rfind("Track: ", 0) == 0))
            told.push_back(TextArg(event, 0));
    }
    EXPECT_EQ(told,
              (std::vector<std::string>{"Start recording track 'News 247' to '" + begun + "'",
                                        "Track: 'News 247' finished: '" + recording + "'"}));
    // Told before the station's end; the recording is where it says, whole.
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    EXPECT_FALSE(fs::exists(begun));
    EXPECT_EQ(orvane::test::readFile(folder + "/News 247.asf"), "an older recording");
    EXPECT_EQ(probe(recording, "stream=codec_name"), "wmav2");
    EXPECT_GT(std::stod(probe(recording, "format=duration")), 1.5);
    ShutDownAndRelease();
}

// Six stations that send as fast as they can, recorded at once on a machine
// kept busy: the relay of each waits for its file writer, so every file
// holds the whole program from its first tone to its last.
TEST_F(WindowsMediaRoadTest, SixUnpacedStationsRecordedAtOnceUnderLoadEachGetTheWholeProgram)
{
    constexpr int kStations = 6;
    std::atomic<bool> busy{true};
    std::vector<std::thread> load;
    for (unsigned i = 0; i < std::max(2u, std::thread::hardware_concurrency()); ++i) {
        load.emplace_back([&busy] {
            volatile unsigned long spin = 0;
            while (busy.load(std::memory_order_relaxed))
                spin = spin + 1;
        });
    }
    struct Capture {
        std::unique_ptr<MmshTestServer> station;
        CComPtr<IRippersManager> manager;
        CComPtr<CEventRecorder> recorder;
        std::string folder;
    };
    std::vector<Capture> captures(kStations);
    MmshServerOptions unpaced;
    unpaced.pace = 0;
    for (int i = 0; i < kStations; ++i) {
        Capture& capture = captures[static_cast<size_t>(i)];
        capture.station = std::make_unique<MmshTestServer>(*program_, unpaced);
        ASSERT_EQ(capturehub::test::CreateRippersManager(&capture.manager), S_OK);
        capture.recorder = CEventRecorder::Create();
        ASSERT_EQ(capture.recorder->Advise(capture.manager), S_OK);
        capture.folder = output + "/station" + std::to_string(i);
        fs::create_directories(capture.folder);
        ASSERT_EQ(capture.manager->put_RelayPort(orvane::test::freeLocalPort()), S_OK);
        ASSERT_EQ(capture.manager->put_DateTimeDirs(0), S_OK);
    }
    for (int i = 0; i < kStations; ++i) {
        Capture& capture = captures[static_cast<size_t>(i)];
        ASSERT_EQ(capture.manager->AsyncRecord(CComBSTR(capture.station->url("mms", "/live").c_str()),
                                               CComBSTR(capture.folder.c_str()), 900 + i),
                  S_OK);
    }
    const bool ended = PumpUntil(
        [&] {
            return std::all_of(captures.begin(), captures.end(), [](const Capture& capture) {
                return capture.recorder->Count(Dispid::OnDisconnected) > 0;
            });
        },
        120000);
    busy = false;
    for (std::thread& thread : load)
        thread.join();
    EXPECT_TRUE(ended);

    for (Capture& capture : captures) {
        SCOPED_TRACE(capture.folder);
        EXPECT_EQ(capture.recorder->Count(Dispid::OnNetworkError), 0u)
            << capturehub::test::Described(*capture.recorder);
        EXPECT_EQ(ProgramMismatchOf(capture.folder + "/Tone Program/Tone Program.asf"), "");
        EXPECT_EQ(capture.recorder->Unadvise(), S_OK);
        EXPECT_EQ(capture.manager->ShutDown(), S_OK);
    }
}

// A source faster than real time, played: a download of a plain ASF file
// from a server that serves any player, and an MMS station that sends as
// fast as it can. The MP3 ripper tries the address once and gives way at
// once; what was received plays to its end before the station's
// disconnect.
class FastSourceTest : public WindowsMediaRoadTest, public ::testing::WithParamInterface<bool> {};

TEST_P(FastSourceTest, PlaysWhatWasReceivedToItsEnd)
{
    const bool download = GetParam();
    const std::string wav = scratchFolder() + "/heard.wav";
    setenv("ORVANE_AUDIO", ("wav:" + wav).c_str(), 1);
    MmshServerOptions options;
    options.pace = 0;
    options.plainHttp = download;
    MmshTestServer station(*program_, options);
    const std::string url = station.url(download ? "http" : "mms", "/program.asf");
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    PutSettings(1000);
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(output.c_str()), 77), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack, 1, kFallbackWaitMs)) << Described();
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, static_cast<unsigned>(ProgramSeconds() * 1000) + 20000))
        << Described();
    PumpFor(200);
    SCOPED_TRACE(Described());
    // The MP3 ripper's one try (none for an mms address), then the Windows
    // Media ripper's.
    const std::vector<std::string> requests = station.requests();
    const auto byOthers = std::count_if(requests.begin(), requests.end(), [](const std::string& request) {
        return request.find("\r\nUser-Agent: NSPlayer/") == std::string::npos;
    });
    EXPECT_EQ(byOthers, download ? 1 : 0);
    // Neither ripper's failure reached the sinks; the Windows Media ripper
    // opened the request once, played it and said its disconnect last.
    const std::vector<RipperEvent> events = recorder->Events();
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u);
    EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u);
    EXPECT_EQ(WindowsMediaOpenings(events, url), 1u);
    const auto opened = std::find_if(events.begin(), events.end(), [&](const RipperEvent& event) {
        return event.dispid == Dispid::OnRipperInternalMessage && TextArg(event, 0) == "Opening " + url;
    });
    const std::vector<RipperEvent> windowsMedia(opened, events.end());
    ASSERT_GE(IndexOf(windowsMedia, Dispid::OnConnected), 0);
    EXPECT_LT(IndexOf(windowsMedia, Dispid::OnConnected), IndexOf(windowsMedia, Dispid::OnPlayingNewTrack));
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    EXPECT_EQ(ProgramMismatchOf(wav), "");
}

INSTANTIATE_TEST_SUITE_P(Sources, FastSourceTest, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& info) {
                             return info.param ? "DownloadOverHttp" : "UnpacedMmsStation";
                         });

// Addresses and answers that no Windows Media server could mend: the
// request ends on the MP3 road's reason, without a fallback, and no server
// ever hears a header it did not send for.
TEST_F(WindowsMediaRoadTest, AddressesAndAnswersNoRoadCanServeEndOnTheirReason)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer station(*file_, options);
    const std::string injected = "/a\r\nX-Injected: yes";
    const std::string stationPort = std::to_string(station.port());
    const struct Case {
        const char* name;
        std::string url;  // "{script}" stands for the script server's address
        std::string answer;  // the script server's answer
        DISPID dispid;  // the error the sinks get
        std::string text;  // how its text starts
    } cases[] = {
        {"https", "https://127.0.0.1:" + stationPort + "/live", "", Dispid::OnNetworkError,
         "Secure (https) streams are not supported"},
        {"line end in an http address", "{script}" + injected, "", Dispid::OnNetworkError,
         "Refused the address: it holds control characters."},
        {"line end in an mms address", station.url("mms", injected), "", Dispid::OnNetworkError,
         "Refused the address: it holds control characters."},
        {"tab in an mms address", station.url("mms", "/a\tb"), "", Dispid::OnNetworkError,
         "Refused the address: it holds control characters."},
        {"metadata interval 0", "{script}/zero", "ICY 200 OK\r\nicy-name:Zero\r\nicy-metaint:0\r\n\r\n",
         Dispid::OnRippingError, "The station's metadata interval of 0 bytes"},
        {"metadata interval 2^31", "{script}/huge", "ICY 200 OK\r\nicy-name:Huge\r\nicy-metaint:2147483648\r\n\r\n",
         Dispid::OnRippingError, "The station's metadata interval of 2147483648 bytes"},
    };
    LONG lParam = 800;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ++lParam;
        IcyScriptServer script;
        script.addScript(IcyScript().send(c.answer));
        std::string url = c.url;
        if (url.rfind("{script}", 0) == 0)
            url = script.url(url.substr(8));
        CreateManager();
        ASSERT_FALSE(HasFatalFailure());
        PutSettings(1000);
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_EQ(manager->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(output.c_str()), lParam), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, kFallbackWaitMs)) << Described();
        PumpFor(300);
        const std::vector<RipperEvent> events = recorder->Events();
        // The reason, then the end; the Windows Media road is not asked.
        const auto reason = std::find_if(events.begin(), events.end(), [&](const RipperEvent& event) {
            return event.dispid == c.dispid && TextArg(event, 1).rfind(c.text, 0) == 0;
        });
        ASSERT_NE(reason, events.end()) << Described();
        EXPECT_EQ(LParamOf(*reason), lParam);
        EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected) << Described();
        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u) << Described();
        EXPECT_EQ(WindowsMediaOpenings(events, url), 0u) << Described();
        for (const std::string& request : script.requests()) {
            EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
        }
        ShutDownAndRelease();
    }
    EXPECT_TRUE(station.requests().empty());
}

// A station that sends its header one byte a second holds the request for
// the header time-out once: the MP3 road gives up, and the Windows Media
// road is not made to wait as long again.
TEST_F(WindowsMediaRoadTest, AHeaderSentOneByteASecondEndsTheRequestAfterOneTimeOut)
{
    IcyScriptServer script;
    script.addScript(IcyScript().drip("ICY 200 OK\r\nicy-name:Slow\r\nicy-metaint:8000\r\n\r\n", 1000));
    const std::string url = script.url("/slow");
    CreateManager();
    ASSERT_FALSE(HasFatalFailure());
    PutSettings(1000);
    ASSERT_FALSE(HasFatalFailure());
    const auto requested = std::chrono::steady_clock::now();
    ASSERT_EQ(manager->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(output.c_str()), 5), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 70000)) << Described();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - requested).count();
    EXPECT_GT(seconds, 29);
    EXPECT_LT(seconds, 40);
    EXPECT_EQ(WindowsMediaOpenings(recorder->Events(), url), 0u) << Described();
    EXPECT_GE(recorder->Count(Dispid::OnNetworkError) + recorder->Count(Dispid::OnRippingError), 1u) << Described();
    EXPECT_EQ(script.connections(), 1);
}
