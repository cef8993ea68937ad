// The reader against a live MMS-over-HTTP station on 127.0.0.1 (an ffmpeg-
// made WMA file served as a broadcast): what it reports and delivers, how it
// paces, the addresses it takes, and how it fails on the faults a server
// can show.
#include "wmf_test_support.h"

#include "support/media_fixtures.h"
#include "support/child_process.h"
#include "support/mmsh_test_server.h"

#include "com/bstr.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

using namespace owmf::test;
using orvane::test::MmshFault;
using orvane::test::MmshServerOptions;
using orvane::test::MmshTestServer;

namespace {

constexpr QWORD kSecond = 10000000;
constexpr double kStreamSeconds = 4;

class WMReaderTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        file_ = new orvane::test::AsfFile();
        dir_ = new orvane::test::TempDir();
        path_ = dir_->file("tone.asf");
        ready_ = orvane::test::haveProgram("ffmpeg") && MakeTaggedWma(path_, kStreamSeconds, file_);
    }
    static void TearDownTestSuite()
    {
        delete file_;
        delete dir_;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "ffmpeg missing or failed";
        recorder = CReaderRecorder::Create();
        ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &reader), S_OK);
        ASSERT_EQ(reader.QueryInterface(&advanced), S_OK);
        CComPtr<IWMReaderNetworkConfig> network;
        ASSERT_EQ(reader.QueryInterface(&network), S_OK);
        ASSERT_EQ(network->SetBufferingTime(kSecond), S_OK);
    }
    void TearDown() override
    {
        if (reader)
            reader->Close();
    }

    HRESULT Open(const std::string& url) { return reader->Open(ocom::Utf8ToWide(url).c_str(), recorder, nullptr); }

    static orvane::test::AsfFile* file_;
    static orvane::test::TempDir* dir_;
    static std::string path_;
    static bool ready_;

    CComPtr<CReaderRecorder> recorder;
    CComPtr<IWMReader> reader;
    CComPtr<IWMReaderAdvanced2> advanced;
};

orvane::test::AsfFile* WMReaderTest::file_ = nullptr;
orvane::test::TempDir* WMReaderTest::dir_ = nullptr;
std::string WMReaderTest::path_;
bool WMReaderTest::ready_ = false;

std::vector<WMT_STATUS> StatusKinds(const std::vector<StatusRecord>& records)
{
    std::vector<WMT_STATUS> kinds;
    for (const StatusRecord& record : records)
        kinds.push_back(record.status);
    return kinds;
}

}  // namespace

TEST_F(WMReaderTest, PlaysAStationOverMmsAsTheFileDecodesInRealTime)
{
    MmshServerOptions options;
    options.pace = 0;  // the whole stream at once: the reader must pace it
    MmshTestServer server(*file_, options);
    ASSERT_EQ(Open(server.url("mms")), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    ASSERT_EQ(recorder->ResultOf(WMT_OPENED), S_OK);

    // One audio output: 16-bit PCM at the file's rate and channels.
    DWORD outputs = 0;
    ASSERT_EQ(reader->GetOutputCount(&outputs), S_OK);
    ASSERT_EQ(outputs, 1u);
    CComPtr<IWMOutputMediaProps> props;
    ASSERT_EQ(reader->GetOutputProps(0, &props), S_OK);
    DWORD size = 0;
    ASSERT_EQ(props->GetMediaType(nullptr, &size), S_OK);
    std::vector<BYTE> bytes(size);
    auto* type = reinterpret_cast<WM_MEDIA_TYPE*>(bytes.data());
    ASSERT_EQ(props->GetMediaType(type, &size), S_OK);
    EXPECT_EQ(type->majortype, WMMEDIATYPE_Audio);
    ASSERT_EQ(type->formattype, WMFORMAT_WaveFormatEx);
    ASSERT_EQ(type->cbFormat, sizeof(WAVEFORMATEX));
    const auto* format = reinterpret_cast<const WAVEFORMATEX*>(type->pbFormat);
    EXPECT_EQ(format->wFormatTag, WAVE_FORMAT_PCM);
    EXPECT_EQ(format->nSamplesPerSec, 44100u);
    EXPECT_EQ(format->nChannels, 1);
    EXPECT_EQ(format->wBitsPerSample, 16);

    // The profile and the header's attributes.
    CComPtr<IWMProfile> profile;
    ASSERT_EQ(reader.QueryInterface(&profile), S_OK);
    DWORD streams = 0;
    ASSERT_EQ(profile->GetStreamCount(&streams), S_OK);
    ASSERT_EQ(streams, 1u);
    CComPtr<IWMStreamConfig> config;
    ASSERT_EQ(profile->GetStream(0, &config), S_OK);
    WORD number = 0;
    DWORD bitrate = 0;
    EXPECT_EQ(config->GetStreamNumber(&number), S_OK);
    EXPECT_EQ(config->GetBitrate(&bitrate), S_OK);
    EXPECT_EQ(number, 1);
    EXPECT_EQ(bitrate, 64000u);
    CComPtr<IWMHeaderInfo> header;
    ASSERT_EQ(reader.QueryInterface(&header), S_OK);
    WORD stream = 0;
    WMT_ATTR_DATATYPE attributeType{};
    WORD length = 0;
    ASSERT_EQ(header->GetAttributeByName(&stream, u"Title", &attributeType, nullptr, &length), S_OK);
    std::vector<BYTE> title(length);
    ASSERT_EQ(header->GetAttributeByName(&stream, u"Title", &attributeType, title.data(), &length), S_OK);
    EXPECT_EQ(attributeType, WMT_TYPE_STRING);
    EXPECT_EQ(ocom::WideToUtf8(std::u16string(reinterpret_cast<const char16_t*>(title.data()), length / 2 - 1)),
              "News: 24/7");
    length = 99;
    EXPECT_EQ(header->GetAttributeByName(&stream, u"WM/Nothing", &attributeType, nullptr, &length), ASF_E_NOTFOUND);
    EXPECT_EQ(length, 0);

    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_EOF, 20000));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_EQ(recorder->ResultOf(WMT_EOF), S_OK);
    EXPECT_EQ(StatusKinds(recorder->Statuses()),
              (std::vector<WMT_STATUS>{WMT_CONNECTING, WMT_OPENED, WMT_BUFFERING_START, WMT_BUFFERING_STOP, WMT_STARTED,
                                       WMT_EOF}));
    // Paced: the stream less what the buffer lets the reader run ahead.
    EXPECT_GT(seconds, kStreamSeconds - 1.0 - 0.5);

    // Exactly what ffmpeg decodes from the file.
    const std::string expected = FfmpegPcm(path_);
    const std::string played = recorder->Pcm();
    ASSERT_FALSE(expected.empty());
    EXPECT_NEAR(static_cast<double>(played.size()), static_cast<double>(expected.size()), 2 * 2048 * 2);
    EXPECT_EQ(FirstDifference(played, expected), std::string::npos);
    QWORD previous = 0;
    for (const SampleRecord& sample : recorder->Samples()) {
        EXPECT_EQ(sample.output, 0u);
        EXPECT_GE(sample.time, previous);
        previous = sample.time;
    }
}

// Every address form a station is given by reaches the stream.
TEST_F(WMReaderTest, ReadsMmsMmshAndHttpAddressesAndPlainHttpAsf)
{
    const struct Case {
        const char* scheme;
        bool plainHttp;
    } cases[] = {{"mms", false}, {"mmsh", false}, {"http", false}, {"http", true}, {"mms", true}};
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.scheme) + (c.plainHttp ? " over plain HTTP" : " over MMS framing"));
        MmshServerOptions options;
        options.pace = 0;
        options.plainHttp = c.plainHttp;
        MmshTestServer server(*file_, options);
        recorder = CReaderRecorder::Create();
        ASSERT_EQ(Open(server.url(c.scheme)), S_OK);
        ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
        ASSERT_EQ(recorder->ResultOf(WMT_OPENED), S_OK);
        ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
        ASSERT_TRUE(recorder->WaitForStatus(WMT_EOF, 20000));
        EXPECT_EQ(recorder->ResultOf(WMT_EOF), S_OK);
        EXPECT_NEAR(static_cast<double>(recorder->Pcm().size()), kStreamSeconds * 44100 * 2, 44100 * 2 * 0.2);
        ASSERT_EQ(reader->Close(), S_OK);
        // A player's requests: describe, then play with the header's stream.
        const std::vector<std::string> requests = server.requests();
        ASSERT_FALSE(requests.empty());
        EXPECT_NE(requests[0].find("GET /live HTTP/1.0\r\n"), std::string::npos) << requests[0];
        if (!c.plainHttp) {
            ASSERT_EQ(requests.size(), 2u);
            EXPECT_NE(requests[1].find("Pragma: xPlayStrm=1\r\n"), std::string::npos) << requests[1];
            EXPECT_NE(requests[1].find("Pragma: client-id=4242\r\n"), std::string::npos) << requests[1];
            EXPECT_NE(requests[1].find("stream-switch-entry=ffff:1:0"), std::string::npos) << requests[1];
        }
    }
}

// What a server does wrong ends the open, or the stream, with a failure
// and nothing worse.
TEST_F(WMReaderTest, ServerFaultsEndTheOpenOrTheStreamWithAFailure)
{
    const struct Case {
        const char* name;
        MmshFault fault;
        WMT_STATUS ending;
        HRESULT expected;
    } cases[] = {
        {"closes mid-header", MmshFault::CloseMidHeader, WMT_OPENED, NS_E_NET_READ},
        {"damaged header", MmshFault::DamagedHeader, WMT_OPENED, NS_E_INVALID_DATA},
        {"an HTML page", MmshFault::NotAsf, WMT_OPENED, NS_E_INVALID_DATA},
        {"a packet past its length", MmshFault::OversizedPacket, WMT_EOF, NS_E_INVALID_DATA},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MmshServerOptions options;
        options.pace = 0;
        options.fault = c.fault;
        MmshTestServer server(*file_, options);
        recorder = CReaderRecorder::Create();
        ASSERT_EQ(Open(server.url("mms")), S_OK);
        ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
        if (c.ending == WMT_EOF) {
            ASSERT_EQ(recorder->ResultOf(WMT_OPENED), S_OK);
            ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
            ASSERT_TRUE(recorder->WaitForStatus(WMT_EOF, 20000));
            EXPECT_FALSE(recorder->Pcm().empty());  // what came before the fault was played
        }
        EXPECT_EQ(recorder->ResultOf(c.ending), c.expected);
        EXPECT_EQ(reader->Close(), S_OK);
        // A server that speaks HTTP is not asked again in another protocol.
        EXPECT_LE(server.requests().size(), 2u);
    }

    // Addresses that lead nowhere.
    for (const std::string& url :
         {std::string("mms://127.0.0.1:") + std::to_string(orvane::test::freeLocalPort()) + "/none",
          std::string("file:///etc/passwd"), std::string("mms:/no-host"), std::string("rtsp://127.0.0.1/x")}) {
        SCOPED_TRACE(url);
        recorder = CReaderRecorder::Create();
        ASSERT_EQ(Open(url), S_OK);
        ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
        EXPECT_TRUE(FAILED(recorder->ResultOf(WMT_OPENED)));
        EXPECT_EQ(reader->Close(), S_OK);
    }
}

// A server that takes the request, or the stream, and goes silent is given
// up after the network time-out (both at once, so the test waits once).
TEST_F(WMReaderTest, ASilentServerIsGivenUpAfterTheNetworkTimeOut)
{
    MmshServerOptions atHeader;
    atHeader.fault = MmshFault::SilentAtHeader;
    MmshServerOptions midStream;
    midStream.pace = 0;
    midStream.fault = MmshFault::SilentMidStream;
    midStream.faultAfterSeconds = 2;
    MmshTestServer silentAtHeader(*file_, atHeader), silentMidStream(*file_, midStream);

    CComPtr<IWMReader> second;
    ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &second), S_OK);
    CComPtr<CReaderRecorder> secondRecorder = CReaderRecorder::Create();
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(Open(silentAtHeader.url("mms")), S_OK);
    ASSERT_EQ(second->Open(ocom::Utf8ToWide(silentMidStream.url("mms")).c_str(), secondRecorder, nullptr), S_OK);
    ASSERT_TRUE(secondRecorder->WaitForStatus(WMT_OPENED));
    ASSERT_EQ(second->Start(0, 0, 1.0, nullptr), S_OK);

    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED, 45000));
    EXPECT_EQ(recorder->ResultOf(WMT_OPENED), NS_E_TIMEOUT);
    ASSERT_TRUE(secondRecorder->WaitForStatus(WMT_EOF, 45000));
    EXPECT_EQ(secondRecorder->ResultOf(WMT_EOF), NS_E_TIMEOUT);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
    EXPECT_GT(seconds, 29);
    EXPECT_LT(seconds, 40);
    EXPECT_NEAR(static_cast<double>(secondRecorder->Pcm().size()), 2 * 44100 * 2, 44100 * 2 * 0.5);
    EXPECT_EQ(second->Close(), S_OK);
}

TEST_F(WMReaderTest, AsksForALoginWhenTheServerWantsOneAndGivesUpWithoutIt)
{
    MmshServerOptions options;
    options.pace = 0;
    options.login = "listener:s3cret";
    MmshTestServer server(*file_, options);

    // A wrong login, then the right one.
    recorder->AnswerLogins({{"listener", "wrong"}, {"listener", "s3cret"}});
    ASSERT_EQ(Open(server.url("mms")), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    EXPECT_EQ(recorder->ResultOf(WMT_OPENED), S_OK);
    const auto asked = recorder->LoginRequests();
    ASSERT_EQ(asked.size(), 2u);
    EXPECT_EQ(asked[0], (std::pair<std::string, std::string>{"Orvane Test", "127.0.0.1"}));
    ASSERT_EQ(reader->Close(), S_OK);

    // No answer: refused, after one question.
    recorder = CReaderRecorder::Create();
    ASSERT_EQ(Open(server.url("mms")), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    EXPECT_EQ(recorder->ResultOf(WMT_OPENED), NS_E_ACCESS_DENIED);
    EXPECT_EQ(recorder->LoginRequests().size(), 1u);
    ASSERT_EQ(reader->Close(), S_OK);

    // Always wrong: refused after a few questions, not asked for ever.
    recorder = CReaderRecorder::Create();
    recorder->AnswerLogins(std::vector<std::pair<std::string, std::string>>(10, {"listener", "wrong"}));
    ASSERT_EQ(Open(server.url("mms")), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    EXPECT_EQ(recorder->ResultOf(WMT_OPENED), NS_E_ACCESS_DENIED);
    EXPECT_EQ(recorder->LoginRequests().size(), 3u);
    ASSERT_EQ(reader->Close(), S_OK);

    // A login in the address is used without asking.
    recorder = CReaderRecorder::Create();
    ASSERT_EQ(Open("mms://listener:s3cret@127.0.0.1:" + std::to_string(server.port()) + "/live"), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    EXPECT_EQ(recorder->ResultOf(WMT_OPENED), S_OK);
    EXPECT_TRUE(recorder->LoginRequests().empty());
}

// Stop and Close end the reader's thread at once, wherever it is, and
// nothing is called back after Close returned.
TEST_F(WMReaderTest, StopAndCloseEndTheReaderAtOnceAndNothingComesAfter)
{
    MmshServerOptions silent;
    silent.fault = MmshFault::SilentAtHeader;
    MmshTestServer stalled(*file_, silent);
    MmshTestServer live(*file_);  // paced like a station
    const struct Case {
        const char* name;
        MmshTestServer& server;
        WMT_STATUS reached;
    } cases[] = {
        {"while connecting", stalled, WMT_CONNECTING},
        {"when opened", live, WMT_OPENED},
        {"while playing", live, WMT_STARTED},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        recorder = CReaderRecorder::Create();
        ASSERT_EQ(Open(c.server.url("mms")), S_OK);
        ASSERT_TRUE(recorder->WaitForStatus(c.reached == WMT_STARTED ? WMT_OPENED : c.reached));
        if (c.reached == WMT_STARTED) {
            ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
            ASSERT_TRUE(recorder->WaitForStatus(WMT_STARTED));
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        const auto started = std::chrono::steady_clock::now();
        ASSERT_EQ(reader->Stop(), S_OK);
        ASSERT_EQ(reader->Close(), S_OK);
        EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 1.0);
        const auto statuses = StatusKinds(recorder->Statuses());
        ASSERT_GE(statuses.size(), 2u);
        EXPECT_EQ(statuses[statuses.size() - 2], WMT_STOPPED);
        EXPECT_EQ(statuses.back(), WMT_CLOSED);
        const size_t calls = recorder->CallbackCount();
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        EXPECT_EQ(recorder->CallbackCount(), calls);
    }
    // A reader let go while it plays ends as well.
    recorder = CReaderRecorder::Create();
    ASSERT_EQ(Open(live.url("mms")), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_STARTED));
    advanced.Release();
    reader.Release();
    const size_t calls = recorder->CallbackCount();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    EXPECT_EQ(recorder->CallbackCount(), calls);
}

// With a user clock the compressed samples come as fast as the clock
// allows, and OnTime says when everything up to the clock is out.
TEST_F(WMReaderTest, UserClockDeliversCompressedSamplesUpToTheClock)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer server(*file_, options);
    ASSERT_EQ(Open(server.url("mms")), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
    ASSERT_EQ(advanced->SetManualStreamSelection(TRUE), S_OK);
    ASSERT_EQ(advanced->SetReceiveStreamSamples(1, TRUE), S_OK);
    EXPECT_EQ(advanced->SetReceiveStreamSamples(7, TRUE), E_INVALIDARG);
    ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
    recorder->DriveClock(advanced, kSecond);
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
    ASSERT_TRUE(recorder->WaitForStatus(WMT_EOF, 20000));
    // Not paced: well under the stream's length.
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), kStreamSeconds / 2);
    EXPECT_EQ(recorder->ResultOf(WMT_EOF), S_OK);
    EXPECT_TRUE(recorder->Samples().empty());

    // Every payload of the file, unchanged, each within the clock of its time.
    size_t payloadBytes = 0;
    const std::vector<SampleRecord> samples = recorder->StreamSamples();
    const std::vector<QWORD> times = recorder->Times();
    ASSERT_FALSE(samples.empty());
    for (const SampleRecord& sample : samples) {
        EXPECT_EQ(sample.output, 1u);
        payloadBytes += sample.bytes;
    }
    EXPECT_EQ(payloadBytes % 371, 0u);  // whole WMA blocks of the 64 kbit/s mono stream
    EXPECT_NEAR(static_cast<double>(payloadBytes), kStreamSeconds * 8000, 8000 * 0.2);
    ASSERT_GE(times.size(), static_cast<size_t>(kStreamSeconds) - 1);
    for (size_t i = 0; i < times.size(); ++i)
        EXPECT_EQ(times[i], (i + 1) * kSecond);
    EXPECT_LE(samples.back().time, (times.size() + 1) * kSecond);
}
