// The Windows Media ripper against live MMS-over-HTTP stations on 127.0.0.1:
// the events it raises and their order, what is heard and recorded (checked
// with ffmpeg and ffprobe), its relay, its settings, and how it ends.
#include "asfcatch_fixture.h"

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/media_fixtures.h"

#include "wmf/nserror.h"
#include "win32/clock.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <filesystem>

using namespace asfcatch::test;
using orvane::test::IcyScript;
using orvane::test::IcyScriptServer;
using orvane::test::MmshFault;
using orvane::test::MmshServerOptions;
using orvane::test::MmshTestServer;
using orvane::test::probe;
namespace Dispid = RipperEventDispid;
namespace fs = std::filesystem;

TEST_F(RipperTest, PlaysAStationWithTheEventsOfARipperInOrderAndEndsWithIt)
{
    const std::string wav = Scratch("heard.wav");
    setenv("ORVANE_AUDIO", ("wav:" + wav).c_str(), 1);
    MmshTestServer server(File());
    const std::string url = server.url("mms");
    const LONG lParam = -4711;
    const size_t threadsBefore = ThreadCount();
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(""), lParam), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack)) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 0);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_MediaUrl), url);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_StreamBitRate), 64000 / 1024);
    EXPECT_TRUE(PortOpen(relayPort));

    // The station ends: what was buffered plays out, then it disconnects.
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 20000)) << Described();
    PumpFor(300);
    const std::vector<RipperEvent> events = recorder->Events();
    SCOPED_TRACE(Described());
    int previous = -1;
    for (DISPID dispid : {Dispid::OnRipperInternalMessage, Dispid::OnConnecting, Dispid::OnConnected,
                          Dispid::OnAudioSettings, Dispid::OnStartBuffering, Dispid::OnBufferFull,
                          Dispid::OnRippingNewTrack, Dispid::OnPlayingNewTrack, Dispid::OnDisconnected}) {
        const int index = IndexOf(events, dispid);
        ASSERT_GE(index, 0) << dispid;
        EXPECT_GT(index, previous) << dispid;
        previous = index;
    }
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u);
    EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, Dispid::OnRipperInternalMessage))], 0),
              "Opening " + url);
    for (DISPID dispid : {Dispid::OnConnecting, Dispid::OnConnected, Dispid::OnRippingNewTrack,
                          Dispid::OnPlayingNewTrack, Dispid::OnDisconnected})
        EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, dispid))], 0), url) << dispid;
    const RipperEvent& format = events[static_cast<size_t>(IndexOf(events, Dispid::OnAudioSettings))];
    EXPECT_EQ(format.args[0].lVal, 44100);
    EXPECT_EQ(format.args[1].lVal, 1);
    // Progress for every second of the stream the relay passed on.
    EXPECT_GE(recorder->Count(Dispid::OnRippingProgress), static_cast<size_t>(kStationSeconds) - 1);
    EXPECT_LE(recorder->Count(Dispid::OnRippingProgress), static_cast<size_t>(kStationSeconds) + 1);
    size_t decoded = 0;
    for (const RipperEvent& event : events) {
        if (event.dispid == Dispid::OnDecodedAudio) {
            ASSERT_EQ(event.args.size(), 5u);
            EXPECT_EQ(event.args[1].lVal, 44100);
            EXPECT_EQ(event.args[2].lVal, 1);
            EXPECT_EQ(event.args[3].lVal, 88200);
            EXPECT_EQ(LParamOf(event), 0);
            ++decoded;
        } else {
            EXPECT_EQ(LParamOf(event), lParam) << event.Text();
        }
        EXPECT_EQ(event.threadId, GetCurrentThreadId()) << event.Text();
    }
    EXPECT_GT(decoded, 100u);

    // Heard: the station's tone, all of it.
    const std::string heard = owmf::test::FfmpegPcm(wav);
    EXPECT_NEAR(static_cast<double>(heard.size()), kStationSeconds * 44100 * 2, 44100 * 2 * 0.3);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 0);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Connecting), 0);
    EXPECT_FALSE(PortOpen(relayPort));

    ReleaseRipper();
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; }, 5000)) << ThreadCount();
}

// Record joins the relay that plays: the file starts in "incomplete", named
// after the station's title, and moves up when recording stops; the relay
// goes on for the player until that stops too.
TEST_F(RipperTest, RecordsWhilePlayingIntoTheTitlesFolderAndMovesTheFileUpAtTheStop)
{
    MmshServerOptions options;
    options.pace = 0.5;  // the station lasts long enough for a stop in it
    MmshTestServer server(File(), options);
    const std::string url = server.url("mms");
    const std::string records = Scratch("records");
    fs::create_directories(records);
    ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(records.c_str()), 5), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack)) << Described();
    const size_t connectedBefore = recorder->Count(Dispid::OnConnected);

    // Another request on the running relay must come from the same station.
    EXPECT_EQ(ripper->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(records.c_str()), 6), E_FAIL);
    const auto recordStarted = std::chrono::steady_clock::now();
    ASSERT_EQ(ripper->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(records.c_str()), 5), S_OK);
    ASSERT_TRUE(PumpUntil([&] { return fs::exists(records + "/News 247/incomplete/News 247.asf"); })) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 1);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_RecordFileName), "News 247.asf");
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_RecordFilePath), records + "/News 247");
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_OutputDir), records);
    PumpFor(2000);
    EXPECT_GT(LongProperty(&IXStreamRipper::get_TotalRippedDataSize), 8000 * 2);

    ASSERT_EQ(ripper->AsyncStopRecord(), S_OK);
    const double recordedSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - recordStarted).count();
    EXPECT_EQ(FilesBelow(records), std::vector<std::string>{"News 247/News 247.asf"});
    PumpFor(300);
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 0u) << Described();  // the player still plays
    EXPECT_EQ(recorder->Count(Dispid::OnConnected), connectedBefore);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 1);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 0);
    ASSERT_EQ(ripper->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    EXPECT_FALSE(PortOpen(relayPort));

    // The recording: the station's WMA from a little before Record (what
    // the relay kept) to the stop, with the station's title.
    const std::string recording = records + "/News 247/News 247.asf";
    EXPECT_EQ(probe(recording, "stream=codec_name"), "wmav2");
    EXPECT_EQ(probe(recording, "format_tags=title"), "News: 24/7");
    const double duration = std::stod(probe(recording, "format=duration"));
    EXPECT_GT(duration, recordedSeconds * options.pace - 0.5);
    EXPECT_LT(duration, recordedSeconds * options.pace + 3.5);
    const std::string pcm = owmf::test::FfmpegPcm(recording);
    EXPECT_NEAR(owmf::test::Rms(pcm), 0.125 / std::sqrt(2.0), 0.02);
}

// Names of recordings: a second file of the same title, a name taken in the
// record folder, the date folder, a station without a title.
TEST_F(RipperTest, NamesRecordingsAfterTheTitleAndNeverOverwritesOne)
{
    const std::string records = Scratch("names");
    fs::create_directories(records + "/News 247/incomplete");
    orvane::test::writeFile(records + "/News 247/incomplete/News 247.asf", "an earlier recording");
    orvane::test::writeFile(records + "/News 247/News 247.asf", "an older recording");
    MmshServerOptions options;
    options.pace = 0;
    {
        MmshTestServer server(File(), options);
        const std::string url = server.url("mms");
        ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
        ASSERT_EQ(ripper->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(records.c_str()), 1), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    }
    // Written as "News 2471.asf" beside the earlier one, moved up beside the
    // older one under the next free name; neither was touched.
    EXPECT_EQ(FilesBelow(records),
              (std::vector<std::string>{"News 247/News 247.asf", "News 247/News 2471.asf",
                                        "News 247/incomplete/News 247.asf"}));
    EXPECT_EQ(orvane::test::readFile(records + "/News 247/News 247.asf"), "an older recording");
    EXPECT_EQ(orvane::test::readFile(records + "/News 247/incomplete/News 247.asf"), "an earlier recording");
    EXPECT_EQ(probe(records + "/News 247/News 2471.asf", "stream=codec_name"), "wmav2");
    EXPECT_EQ(recorder->Count(Dispid::OnRippingError), 0u);

    // With DateTimeDirs the folder carries today's date.
    recorder->Clear();
    {
        MmshTestServer server(File(), options);
        ASSERT_EQ(ripper->put_DateTimeDirs(1), S_OK);
        ASSERT_EQ(ripper->AsyncRecord(CComBSTR(server.url("mms").c_str()), CComBSTR(records.c_str()), 2), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    }
    SYSTEMTIME today{};
    GetLocalTime(&today);
    const std::string dated = "News 247(" + std::to_string(today.wYear) + "-" + std::to_string(today.wMonth) + "-" +
        std::to_string(today.wDay) + ")";
    EXPECT_TRUE(fs::exists(records + "/" + dated + "/News 247.asf")) << ::testing::PrintToString(FilesBelow(records));
}

TEST_F(RipperTest, AStationWithoutATitleIsNamedAfterItsAddress)
{
    orvane::test::AsfFile untitled;
    ASSERT_TRUE(orvane::test::makeWmaAsf(Scratch("untitled.asf"), 2));
    ASSERT_TRUE(orvane::test::splitAsf(orvane::test::readFile(Scratch("untitled.asf")), untitled));
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer server(untitled, options);
    const std::string records = Scratch("untitled");
    fs::create_directories(records);
    ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
    ASSERT_EQ(ripper->AsyncRecord(CComBSTR(server.url("mms").c_str()), CComBSTR(records.c_str()), 1), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    const std::string name = "mms127001" + std::to_string(server.port()) + "live";
    EXPECT_EQ(FilesBelow(records), std::vector<std::string>{name + "/" + name + ".asf"});
}

// A folder that cannot be made is reported, and the ripper stops.
TEST_F(RipperTest, AnOutputFolderThatCannotBeMadeIsARippingError)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer server(File(), options);
    const std::string blocked = Scratch("blocked");
    orvane::test::writeFile(blocked, "a file where the folder should be");
    ASSERT_EQ(ripper->AsyncRecord(CComBSTR(server.url("mms").c_str()), CComBSTR(blocked.c_str()), 3), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    const std::vector<RipperEvent> events = recorder->Events();
    const int error = IndexOf(events, Dispid::OnRippingError);
    ASSERT_GE(error, 0) << Described();
    EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1), "Failed to create directory " + blocked + "/News 247");
    EXPECT_NE(events[static_cast<size_t>(error)].args[0].lVal, 0);
    EXPECT_LT(error, IndexOf(events, Dispid::OnDisconnected));
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
}

TEST_F(RipperTest, SettingsKeepTheirScalesAndTheRequestsItDoesNotServeSaySo)
{
    // BufferSize reads back what was put (100-ns units of buffering / 100).
    ASSERT_EQ(ripper->put_BufferSize(5000), S_OK);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_BufferSize), 5000);
    EXPECT_EQ(ripper->put_BufferSize(-1), E_INVALIDARG);
    // Volume on the 0 to 1000 scale, through the PCM player's 0 to 65535.
    ASSERT_EQ(ripper->put_Volume(500), S_OK);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Volume), 499);
    ASSERT_EQ(ripper->put_Volume(1000), S_OK);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Volume), 1000);
    ASSERT_EQ(ripper->put_Volume(0), S_OK);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Volume), 0);

    // Stored only.
    for (auto [put, get] :
         {std::pair{&IXStreamRipper::put_AutoReconnect, &IXStreamRipper::get_AutoReconnect},
          std::pair{&IXStreamRipper::put_SearchPortsForRelay, &IXStreamRipper::get_SearchPortsForRelay},
          std::pair{&IXStreamRipper::put_MaxPortNumberForRelay, &IXStreamRipper::get_MaxPortNumberForRelay},
          std::pair{&IXStreamRipper::put_SeperateDirs, &IXStreamRipper::get_SeperateDirs},
          std::pair{&IXStreamRipper::put_OverWriteExistingTracks, &IXStreamRipper::get_OverWriteExistingTracks},
          std::pair{&IXStreamRipper::put_RecognizeTrackNames, &IXStreamRipper::get_RecognizeTrackNames}}) {
        ASSERT_EQ((ripper.p->*put)(7), S_OK);
        EXPECT_EQ(LongProperty(get), 7);
    }
    EXPECT_EQ(ripper->put_UserAgentName(CComBSTR("Agent")), S_OK);
    CComBSTR text;
    EXPECT_EQ(ripper->get_UserAgentName(&text), E_NOTIMPL);
    EXPECT_EQ(ripper->get_Name(&text), E_NOTIMPL);
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_StreamName), "unknown");
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_ServerName), "unknown");
    EXPECT_EQ(TextProperty(&IXStreamRipper::get_PlayingTrackName), "unknown");
    EXPECT_EQ(ripper->Play(CComBSTR("mms://x/"), CComBSTR(""), 0), E_NOTIMPL);
    EXPECT_EQ(ripper->Record(CComBSTR("mms://x/"), CComBSTR(""), 0), E_NOTIMPL);
    EXPECT_EQ(ripper->StopPlay(), E_NOTIMPL);
    EXPECT_EQ(ripper->Seek(1), E_NOTIMPL);
    LONG size = 0;
    EXPECT_EQ(ripper->get_RecordFileSize(&size), E_NOTIMPL);
    EXPECT_EQ(ripper->get_RecordFileSize(nullptr), E_POINTER);
    EXPECT_EQ(ripper->get_Connecting(nullptr), E_POINTER);
    CComPtr<IDispatch> equalizer;
    EXPECT_EQ(ripper->get_Equlazer(&equalizer), E_NOTIMPL);
    // Not answered by itself: the configurator and the equalizer.
    CComPtr<IXEqulazer> noEqualizer;
    EXPECT_EQ(ripper.QueryInterface(&noEqualizer), E_NOINTERFACE);

    // A new ripper's relay port.
    ReleaseRipper();
    CreateRipper();
    ripper->put_RelayPort(8000);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_RelayPort), 8000);
    EXPECT_EQ(ripper->put_RelayPort(70000), E_INVALIDARG);
}

// The proxy text: the full form, and the forms the rest of the program
// uses; the empty text gives the system's proxy back.
TEST_F(RipperTest, ProxyTextsSetTheProxyForHttpAndMms)
{
    const struct Case {
        const char* text;
        HRESULT result;
        const char* host;
    } cases[] = {
        {"http://user:secret@proxy.example:3128", S_OK, "proxy.example"},
        {"http://proxy.example:8080", S_OK, "proxy.example"},
        {"proxy.example:3128", S_OK, "proxy.example"},
        {"http://proxy.example", S_OK, "proxy.example"},
        {"http://proxy.example:99999", E_INVALIDARG, "proxy.example"},
        {"http://:3128", E_INVALIDARG, "proxy.example"},
        {"", S_OK, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(ripper->put_Proxy(CComBSTR(c.text)), c.result);
        EXPECT_EQ(TextProperty(&IXStreamRipper::get_Proxy), c.host);
    }
}

// What a station does wrong reaches the sinks as a network error whose text
// says what went wrong, then OnDisconnected; nothing hangs or crashes.
TEST_F(RipperTest, StationFaultsEndInANetworkErrorAndADisconnect)
{
    const struct Case {
        const char* name;
        MmshFault fault;
        const char* text;
        bool record;  // what came before a break is kept
    } cases[] = {
        {"closes mid-header", MmshFault::CloseMidHeader,
         "Failed to open location: the server's description ended in the middle of its ASF header.", false},
        {"damaged header", MmshFault::DamagedHeader,
         "Failed to open location: the server's description has a damaged ASF header.", false},
        {"an HTML page", MmshFault::NotAsf,
         "Failed to open location: the server's answer (Content-Type \"text/html\") is not an ASF header.", false},
        {"a packet past its length", MmshFault::OversizedPacket,
         "Failed to read location: the station sent a data chunk larger than its packets.", false},
        {"closes in a packet", MmshFault::CloseMidPacket,
         "Failed to read location: the station's connection closed before the end of its stream.", true},
        {"closes without its end", MmshFault::CloseWithoutEnd,
         "Failed to read location: the station's connection closed before the end of its stream.", true},
    };
    const std::string records = Scratch("broken");
    fs::create_directories(records);
    ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
    LONG lParam = 40;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->Clear();
        MmshServerOptions options;
        options.pace = 0;
        options.fault = c.fault;
        MmshTestServer server(File(), options);
        const CComBSTR url(server.url("mms").c_str()), path(records.c_str());
        ASSERT_EQ(c.record ? ripper->AsyncRecord(url, path, ++lParam) : ripper->AsyncPlay(url, path, ++lParam), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
        PumpFor(200);
        // The failure, then the end: a break is never a normal end.
        const std::vector<RipperEvent> events = recorder->Events();
        const int error = IndexOf(events, Dispid::OnNetworkError);
        ASSERT_GE(error, 0) << Described();
        EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1), c.text);
        EXPECT_LT(events[static_cast<size_t>(error)].args[0].lVal, 0);
        EXPECT_LT(error, IndexOf(events, Dispid::OnDisconnected));
        EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
        EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
        EXPECT_FALSE(PortOpen(relayPort));
        EXPECT_EQ(LongProperty(&IXStreamRipper::get_Connecting), 0);
        if (c.record) {
            const std::string recording = records + "/News 247/News 247.asf";
            EXPECT_EQ(probe(recording, "stream=codec_name"), "wmav2");
            const double expected = c.fault == MmshFault::CloseMidPacket ? options.faultAfterSeconds : kStationSeconds;
            EXPECT_NEAR(std::stod(probe(recording, "format=duration")), expected, 0.6);
            fs::remove_all(records + "/News 247");
        }
    }
    // Nobody at the address (MMS over TCP is tried too).
    recorder->Clear();
    const std::string where = "127.0.0.1:" + std::to_string(orvane::test::freeLocalPort());
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(("mms://" + where + "/none").c_str()), CComBSTR(""), 9), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    ASSERT_EQ(recorder->Count(Dispid::OnNetworkError), 1u) << Described();
    const std::vector<RipperEvent> events = recorder->Events();
    EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, Dispid::OnNetworkError))], 1),
              "Failed to open location: no connection with " + where + ".");
}

// A station that cannot be opened is told with its reason and the
// runtime's code: the server's answer and its status, a description that is
// none, a header too large or too short, an address of another protocol.
TEST_F(RipperTest, OpenFailuresSayWhy)
{
    // A description: its answer head, then one chunk of MMS over HTTP.
    const auto described = [](char type, const std::string& payload) {
        const size_t length = payload.size() + 8;
        const std::string chunk = {
            '$', type, static_cast<char>(length & 0xFF), static_cast<char>(length >> 8), 0, 0, 0, 0,
            0,   0x0C, static_cast<char>(length & 0xFF), static_cast<char>(length >> 8)};
        return "HTTP/1.0 200 OK\r\nContent-Type: application/vnd.ms.wms-hdr.asfv1\r\n\r\n" + chunk + payload;
    };
    // The station's header with its size field changed.
    const auto headerOfSize = [](uint64_t size) {
        std::string head = File().header.substr(0, 30);
        for (int i = 0; i < 8; ++i)
            head[16 + static_cast<size_t>(i)] = static_cast<char>((size >> (8 * i)) & 0xFF);
        return head;
    };
    const struct Case {
        const char* name;
        std::string answer;  // of the server at http://127.0.0.1:PORT/live
        std::string text;  // "{where}" stands for 127.0.0.1:PORT
        HRESULT hr;
    } cases[] = {
        {"a server error", "HTTP/1.0 503 Service Unavailable\r\n\r\n",
         "Failed to open location: the server answered \"HTTP/1.0 503 Service Unavailable\".", NS_E_SERVER_NOT_FOUND},
        {"no such stream", "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n",
         "Failed to open location: the server answered \"HTTP/1.1 404 Not Found\".", NS_E_FILE_NOT_FOUND},
        {"an answer that is not HTTP", "ICY 200 OK\r\nicy-name:Radio\r\n\r\n",
         "Failed to open location: the answer of {where} is not HTTP: \"ICY 200 OK\".", NS_E_INVALID_DATA},
        {"a redirect to another protocol", "HTTP/1.0 302 Found\r\nLocation: ftp://127.0.0.1/live\r\n\r\n",
         "Failed to open location: the server redirected to an address of \"ftp\", which Windows Media does not play "
         "here.",
         NS_E_UNKNOWN_PROTOCOL},
        {"a description that is none", described('D', std::string(64, '\0')),
         "Failed to open location: the server's description is not an ASF header: it begins with a chunk of type "
         "\"D\".",
         NS_E_INVALID_DATA},
        {"a header too large", described('H', headerOfSize(2 * 1024 * 1024)),
         "Failed to open location: the server's description has an ASF header larger than 1024 KB.", NS_E_INVALID_DATA},
        {"a header too short", described('H', headerOfSize(12)),
         "Failed to open location: the server's description has an ASF header too short to hold anything.",
         NS_E_INVALID_DATA},
        {"no answer at all", "", "Failed to open location: {where} closed the connection without an answer.",
         NS_E_NET_READ},
    };
    LONG lParam = 20;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->Clear();
        IcyScriptServer server;
        server.addScript(IcyScript().send(c.answer));
        std::string text = c.text;
        const size_t at = text.find("{where}");
        if (at != std::string::npos)
            text.replace(at, 7, "127.0.0.1:" + std::to_string(server.port()));
        ASSERT_EQ(ripper->AsyncPlay(CComBSTR(server.url("/live").c_str()), CComBSTR(""), ++lParam), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
        const std::vector<RipperEvent> events = recorder->Events();
        const int error = IndexOf(events, Dispid::OnNetworkError);
        ASSERT_GE(error, 0) << Described();
        EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1), text);
        EXPECT_EQ(events[static_cast<size_t>(error)].args[0].lVal, c.hr);
    }
    // An address of a protocol Windows Media is not played by here.
    recorder->Clear();
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR("https://127.0.0.1:1/live"), CComBSTR(""), 30), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    const std::vector<RipperEvent> events = recorder->Events();
    const int error = IndexOf(events, Dispid::OnNetworkError);
    ASSERT_GE(error, 0) << Described();
    EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1),
              "Failed to open location: an address of \"https\" is not played by Windows Media here (http, mms, "
              "mmsh and mmst are).");
    EXPECT_EQ(events[static_cast<size_t>(error)].args[0].lVal, NS_E_UNKNOWN_PROTOCOL);
}

// Stations that hold the open: it ends, as a whole, after the network
// time-out, and says what the station did not send in time.
class SlowOpenTest : public RipperTest, public ::testing::WithParamInterface<MmshFault> {};

TEST_P(SlowOpenTest, IsGivenUpAfterTheNetworkTimeOut)
{
    MmshServerOptions options;
    options.fault = GetParam();
    options.dripMs = 40;  // each step of the open in time, all of them not
    MmshTestServer server(File(), options);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(server.url("mms").c_str()), CComBSTR(""), 1), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnConnecting)) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Connecting), 1);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 45000)) << Described();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(seconds, 29);
    EXPECT_LT(seconds, 36);
    const std::vector<RipperEvent> events = recorder->Events();
    ASSERT_EQ(recorder->Count(Dispid::OnNetworkError), 1u) << Described();
    EXPECT_EQ(TextArg(events[static_cast<size_t>(IndexOf(events, Dispid::OnNetworkError))], 1),
              GetParam() == MmshFault::SilentAtHeader
                  ? "Failed to open location: 127.0.0.1:" + std::to_string(server.port()) +
                      " gave no whole answer in 30 s."
                  : std::string("Failed to open location: the server's description did not bring its whole ASF header "
                                "in 30 s."));
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Connecting), 0);
}

INSTANTIATE_TEST_SUITE_P(Stations, SlowOpenTest, ::testing::Values(MmshFault::SilentAtHeader, MmshFault::DripHeader),
                         [](const ::testing::TestParamInfo<MmshFault>& info) {
                             return info.param == MmshFault::SilentAtHeader ? "SilentAtItsHeader" : "DrippingItsHeader";
                         });

// A station that trickles (less than a second of its bitrate in 30 s) has
// stalled: reported as such, what came before is kept, and the ripper ends.
TEST_F(RipperTest, AStationThatTricklesIsAStall)
{
    MmshServerOptions options;
    options.pace = 0;
    options.fault = MmshFault::TrickleMidStream;
    options.dripMs = 5;  // whole packets now and then, at an eighth of the bitrate
    MmshTestServer server(File(), options);
    const std::string records = Scratch("trickle");
    fs::create_directories(records);
    ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(ripper->AsyncRecord(CComBSTR(server.url("mms").c_str()), CComBSTR(records.c_str()), 2), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 50000)) << Described();
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_LT(seconds, 45);
    const std::vector<RipperEvent> events = recorder->Events();
    const int error = IndexOf(events, Dispid::OnNetworkError);
    ASSERT_GE(error, 0) << Described();
    EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1),
              "Failed to read location: the station sent less than a second of its stream in 30 s.");
    EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
    EXPECT_GT(std::stod(probe(records + "/News 247/News 247.asf", "format=duration")), options.faultAfterSeconds - 0.3);
}

// An address with a control byte never reaches a request, however it
// comes: given, named by an .asx playlist or by a redirect. A clear error,
// the disconnect, and no server hears a header it did not send for.
TEST_F(RipperTest, AddressesWithControlBytesAreRefused)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer station(File(), options);
    const std::string injected = "/a\r\nX-Injected: yes";
    IcyScriptServer asx, redirect;
    asx.addScript(IcyScript().send("HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n<asx><entry><ref href=\"" +
                                   station.url("mms", injected) + "\"/></entry></asx>"));
    redirect.addScript(IcyScript().send("HTTP/1.0 302 Found\r\nLocation: /b\rX-Injected: yes\r\n\r\n"));
    const struct Case {
        const char* name;
        std::string url;
        const char* text;
    } cases[] = {
        {"line end in the path", station.url("mms", injected), "Refused the address: it holds control characters."},
        {"line end in the host", "mms://127.0.0.1\r\nX-Injected: yes:" + std::to_string(station.port()) + "/",
         "Refused the address: it holds control characters."},
        {"tab in the query", station.url("http", "/live?a=\tb"), "Refused the address: it holds control characters."},
        {"delete in the login", "mms://user\x7f:pw@127.0.0.1:" + std::to_string(station.port()) + "/",
         "Refused the address: it holds control characters."},
        {"named by an .asx", asx.url("/list.asx"), "Refused the address: it holds control characters."},
        {"a redirect with a carriage return", redirect.url("/moved"),
         "Failed to open location: the server redirected to an address that holds control characters."},
    };
    LONG lParam = 60;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder->Clear();
        ASSERT_EQ(ripper->AsyncPlay(CComBSTR(c.url.c_str()), CComBSTR(""), ++lParam), S_OK);
        ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
        PumpFor(100);
        const std::vector<RipperEvent> events = recorder->Events();
        const int error = IndexOf(events, Dispid::OnNetworkError);
        ASSERT_GE(error, 0) << Described();
        EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1), c.text);
        EXPECT_EQ(recorder->Count(Dispid::OnConnected), 0u);
        EXPECT_EQ(events.back().dispid, Dispid::OnDisconnected);
        // No message carries the address's line ends on.
        for (const RipperEvent& event : events) {
            if (event.dispid == Dispid::OnRipperInternalMessage) {
                EXPECT_EQ(TextArg(event, 0).find_first_of("\r\n\t\x7f"), std::string::npos) << event.Text();
            }
        }
    }
    EXPECT_TRUE(station.requests().empty());
    EXPECT_EQ(asx.requests().size(), 1u);  // the playlist, and nothing it named
    for (const auto& requests : {station.requests(), asx.requests(), redirect.requests()}) {
        for (const std::string& request : requests) {
            EXPECT_EQ(request.find("X-Injected"), std::string::npos) << request;
        }
    }
}

// With AutoReconnect on, a station that breaks off after it played is
// tried again, at once and then after growing pauses, each failed try said
// once; the recording it cut is finished, and the station's return goes
// into a new file. A stop between two tries ends them at once.
TEST_F(RipperTest, AStationThatBreaksOffIsTriedAgainAndRecordedIntoANewFile)
{
    ASSERT_EQ(ripper->put_AutoReconnect(1), S_OK);
    ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
    const std::string records = Scratch("outage");
    fs::create_directories(records);
    MmshServerOptions options;
    options.port = orvane::test::freeLocalPort();
    auto station = std::make_unique<MmshTestServer>(File(), options);
    const std::string url = station->url("mms");
    const auto messages = [&](const std::string& prefix) {
        std::vector<std::string> found;
        for (const RipperEvent& event : recorder->Events())
            if (event.dispid == Dispid::OnRipperInternalMessage && TextArg(event, 0).rfind(prefix, 0) == 0)
                found.push_back(TextArg(event, 0));
        return found;
    };
    ASSERT_EQ(ripper->AsyncRecord(CComBSTR(url.c_str()), CComBSTR(records.c_str()), 7), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnRippingNewTrack)) << Described();
    PumpFor(1500);

    // Gone: tried at once and after the first pause; it still records.
    station->stop();
    ASSERT_TRUE(PumpUntil([&] { return messages("Reconnect failed: ").size() >= 2; })) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 1);
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 0);
    const std::string where = "127.0.0.1:" + std::to_string(options.port);
    EXPECT_EQ(messages("Connection to the station lost: "),
              std::vector<std::string>{"Connection to the station lost: The station's connection closed before the end "
                                       "of its stream (0xC00D0011); reconnecting"});
    EXPECT_EQ(
        messages("Reconnect failed: "),
        (std::vector<std::string>{"Reconnect failed: No connection with " + where + " (0xC00D0035); next try in 2 s",
                                  "Reconnect failed: No connection with " + where + " (0xC00D0035); next try in 3 s"}));

    // Back: recorded again, into a new file.
    station = std::make_unique<MmshTestServer>(File(), options);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnRippingNewTrack, 2, 30000)) << Described();
    EXPECT_EQ(recorder->Count(Dispid::OnConnected), 2u);
    PumpFor(1500);

    // Gone again; stopped between two tries.
    station->stop();
    ASSERT_TRUE(PumpUntil([&] { return messages("Reconnect failed: ").size() >= 3; })) << Described();
    const auto stopped = std::chrono::steady_clock::now();
    ASSERT_EQ(ripper->AsyncStopRecord(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected, 1, 3000)) << Described();
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, std::chrono::seconds(2));
    PumpFor(2500);
    EXPECT_EQ(messages("Reconnect failed: ").size(), 3u) << "no try after the stop";
    EXPECT_EQ(recorder->Count(Dispid::OnDisconnected), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 0u) << Described();
    EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 0);

    // Each side in its own file, moved up, told where it lies.
    EXPECT_EQ(FilesBelow(records), (std::vector<std::string>{"News 247/News 247.asf", "News 247/News 2471.asf"}));
    for (const char* name : {"News 247.asf", "News 2471.asf"}) {
        const std::string path = records + "/News 247/" + name;
        SCOPED_TRACE(path);
        EXPECT_EQ(probe(path, "stream=codec_name"), "wmav2");
        const double seconds = std::stod(probe(path, "format=duration"));
        EXPECT_GT(seconds, 0.5);
        EXPECT_LT(seconds, kStationSeconds + 0.5);
        EXPECT_EQ(messages("Track: 'News 247' finished: '" + path + "'").size(), 1u);
    }
}

// A relay port another program holds: the start is reported as failed.
TEST_F(RipperTest, ARelayPortThatIsTakenFailsTheStartWithAnError)
{
    MmshTestServer holder(File());  // listens on its port
    ASSERT_EQ(ripper->put_RelayPort(holder.port()), S_OK);
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer server(File(), options);
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(server.url("mms").c_str()), CComBSTR(""), 3), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    const std::vector<RipperEvent> events = recorder->Events();
    EXPECT_EQ(IndexOf(events, Dispid::OnRipperInternalMessage), 0);
    const int error = IndexOf(events, Dispid::OnNetworkError);
    ASSERT_GE(error, 0) << Described();
    EXPECT_EQ(TextArg(events[static_cast<size_t>(error)], 1), "Failed to start: the relay port is in use.");
    EXPECT_TRUE(server.requests().empty());  // the station was never asked
}

// A login is asked for each time through OnAcquireCredentials; what one
// sink answered is not handed to the next request that nobody answers.
TEST_F(RipperTest, AsksTheSinksForALoginEachTimeAStationWantsOne)
{
    MmshServerOptions options;
    options.pace = 0;
    options.login = "listener:s3cret";
    MmshTestServer server(File(), options);
    const std::string url = server.url("mms");
    recorder->SetCredentials("listener", "s3cret");
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(""), 21), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnPlayingNewTrack)) << Described();
    const std::vector<RipperEvent> events = recorder->Events();
    const int asked = IndexOf(events, Dispid::OnAcquireCredentials);
    ASSERT_GE(asked, 0);
    EXPECT_EQ(TextArg(events[static_cast<size_t>(asked)], 0), url);
    EXPECT_EQ(LParamOf(events[static_cast<size_t>(asked)]), 21);
    ASSERT_EQ(ripper->AsyncStopPlay(), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();

    // Nobody answers this time: refused, not played with the old login.
    recorder->Unadvise();
    recorder = CEventRecorder::Create();
    ASSERT_EQ(recorder->Advise(ripper), S_OK);
    ASSERT_EQ(ripper->AsyncPlay(CComBSTR(url.c_str()), CComBSTR(""), 22), S_OK);
    ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
    EXPECT_EQ(recorder->Count(Dispid::OnAcquireCredentials), 1u);
    EXPECT_EQ(recorder->Count(Dispid::OnPlayingNewTrack), 0u);
    EXPECT_EQ(recorder->Count(Dispid::OnNetworkError), 1u);
}

// Stop, ShutDown and release, while connecting, playing and recording:
// nothing goes on, no port stays open, no recording stays in "incomplete",
// and after the release no thread is left.
TEST_F(RipperTest, StopShutDownAndReleaseEndEverythingWhereverTheRipperIs)
{
    enum class Phase { Connecting, Playing, Recording };
    enum class End { Stop, ShutDown, Release };
    const std::string records = Scratch("ends");
    fs::create_directories(records);
    const size_t threadsBefore = ThreadCount();
    MmshServerOptions silent;
    silent.fault = MmshFault::SilentAtHeader;
    auto stalled = std::make_unique<MmshTestServer>(File(), silent);
    auto live = std::make_unique<MmshTestServer>(File());
    for (Phase phase : {Phase::Connecting, Phase::Playing, Phase::Recording}) {
        for (End end : {End::Stop, End::ShutDown, End::Release}) {
            SCOPED_TRACE(std::to_string(static_cast<int>(phase)) + "/" + std::to_string(static_cast<int>(end)));
            if (!ripper)
                CreateRipper();
            ASSERT_EQ(ripper->put_DateTimeDirs(0), S_OK);
            const CComBSTR url((phase == Phase::Connecting ? *stalled : *live).url("mms").c_str());
            const CComBSTR path(records.c_str());
            if (phase == Phase::Recording)
                ASSERT_EQ(ripper->AsyncRecord(url, path, 1), S_OK);
            else
                ASSERT_EQ(ripper->AsyncPlay(url, path, 1), S_OK);
            if (phase == Phase::Connecting) {
                ASSERT_TRUE(PumpUntilEvent(Dispid::OnConnecting)) << Described();
            } else {
                ASSERT_TRUE(PumpUntilEvent(Dispid::OnRippingNewTrack)) << Described();
                PumpFor(500);
            }
            const auto started = std::chrono::steady_clock::now();
            if (end == End::Stop) {
                ASSERT_EQ(phase == Phase::Recording ? ripper->AsyncStopRecord() : ripper->AsyncStopPlay(), S_OK);
                ASSERT_TRUE(PumpUntilEvent(Dispid::OnDisconnected)) << Described();
                EXPECT_EQ(LongProperty(&IXStreamRipper::get_Playing), 0);
                EXPECT_EQ(LongProperty(&IXStreamRipper::get_Recording), 0);
            } else if (end == End::ShutDown) {
                ASSERT_EQ(ripper->ShutDown(), S_OK);
            } else {
                recorder->Unadvise();
                ripper.Release();
            }
            EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 2.0);
            EXPECT_FALSE(PortOpen(relayPort));
            for (const std::string& file : FilesBelow(records))
                EXPECT_EQ(file.find("incomplete"), std::string::npos) << file;
            const size_t events = recorder->Size();
            PumpFor(300);
            EXPECT_EQ(recorder->Size(), events) << Described();  // nothing after the end
            if (ripper)
                ReleaseRipper();
            recorder->Clear();
        }
    }
    stalled.reset();
    live.reset();
    EXPECT_TRUE(PumpUntil([&] { return ThreadCount() <= threadsBefore; }, 5000))
        << ThreadCount() << " threads, " << threadsBefore << " before";
    EXPECT_EQ(FilesBelow(records).size(), 3u);  // the three recordings, moved up
}
