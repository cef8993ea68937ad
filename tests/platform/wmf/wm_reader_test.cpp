// The reader against a live MMS-over-HTTP station on 127.0.0.1 (an ffmpeg-
// made WMA file served as a broadcast): what it reports and delivers, how it
// paces, the addresses it takes, and how it fails on the faults a server
// can show.
#include "wmf_test_support.h"

#include "support/media_fixtures.h"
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
    const size_t common = std::min(played.size(), expected.size());
    EXPECT_EQ(played.substr(0, common), expected.substr(0, common));
    QWORD previous = 0;
    for (const SampleRecord& sample : recorder->Samples()) {
        EXPECT_EQ(sample.output, 0u);
        EXPECT_GE(sample.time, previous);
        previous = sample.time;
    }
}
