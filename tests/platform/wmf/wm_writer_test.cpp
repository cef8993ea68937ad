// The writer and its sinks as the Windows Media ripper uses them: a reader
// on a user clock hands compressed samples unchanged to a writer, which
// writes an .asf file (checked with ffprobe and ffmpeg) or serves the
// stream on a local port in the MMS-over-HTTP framing (read by our reader
// and by ffmpeg's mmsh client).
#include "wmf_test_support.h"

#include "support/child_process.h"
#include "support/media_fixtures.h"
#include "support/mmsh_test_server.h"

#include "com/bstr.h"
#include "win32/registry.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

using namespace owmf::test;
using orvane::test::MmshServerOptions;
using orvane::test::MmshTestServer;

namespace {

constexpr QWORD kSecond = 10000000;
constexpr double kStreamSeconds = 4;
const char16_t* const kCopiedAttributes[] = {u"Title", u"Author", u"Copyright", u"WM/AlbumTitle", u"WM/Genre"};

// A reader of url whose samples go unchanged to a writer with sink.
class Pipe {
public:
    Pipe(const std::string& url, IWMWriterSink* sink) : url_(url), sink_(sink)
    {
        recorder = CReaderRecorder::Create();
        WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &reader);
        WMCreateWriter(nullptr, &writer);
        reader.QueryInterface(&advanced);
        writer.QueryInterface(&writerAdvanced);
        CComPtr<IWMReaderNetworkConfig> network;
        reader.QueryInterface(&network);
        network->SetBufferingTime(kSecond);  // as the ripper's readers have it
    }
    ~Pipe()
    {
        if (reader)
            reader->Close();
    }

    // Opens, sets the writer up from the reader's header and starts.
    void Start()
    {
        ASSERT_EQ(reader->Open(ocom::Utf8ToWide(url_).c_str(), recorder, nullptr), S_OK);
        ASSERT_TRUE(recorder->WaitForStatus(WMT_OPENED));
        ASSERT_EQ(recorder->ResultOf(WMT_OPENED), S_OK);
        ASSERT_EQ(advanced->SetManualStreamSelection(TRUE), S_OK);
        CComPtr<IWMProfile> profile;
        ASSERT_EQ(reader.QueryInterface(&profile), S_OK);
        DWORD streams = 0;
        ASSERT_EQ(profile->GetStreamCount(&streams), S_OK);
        for (DWORD i = 0; i < streams; ++i) {
            CComPtr<IWMStreamConfig> config;
            WORD number = 0;
            ASSERT_EQ(profile->GetStream(i, &config), S_OK);
            ASSERT_EQ(config->GetStreamNumber(&number), S_OK);
            ASSERT_EQ(advanced->SetReceiveStreamSamples(number, TRUE), S_OK);
        }
        ASSERT_EQ(advanced->SetUserProvidedClock(TRUE), S_OK);
        ASSERT_EQ(writer->SetProfile(profile), S_OK);
        DWORD inputs = 0;
        ASSERT_EQ(writer->GetInputCount(&inputs), S_OK);
        for (DWORD i = 0; i < inputs; ++i)
            ASSERT_EQ(writer->SetInputProps(i, nullptr), S_OK);
        CopyAttributes();
        ASSERT_EQ(writerAdvanced->AddSink(sink_), S_OK);
        ASSERT_EQ(writer->BeginWriting(), S_OK);
        recorder->ForwardTo(writerAdvanced);
        recorder->DriveClock(advanced, kSecond);
        ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);
    }

    CComPtr<CReaderRecorder> recorder;
    CComPtr<IWMReader> reader;
    CComPtr<IWMReaderAdvanced2> advanced;
    CComPtr<IWMWriter> writer;
    CComPtr<IWMWriterAdvanced> writerAdvanced;

private:
    void CopyAttributes()
    {
        CComPtr<IWMHeaderInfo> from, to;
        ASSERT_EQ(reader.QueryInterface(&from), S_OK);
        ASSERT_EQ(writer.QueryInterface(&to), S_OK);
        for (const char16_t* name : kCopiedAttributes) {
            WORD stream = 0, length = 0;
            WMT_ATTR_DATATYPE type{};
            if (from->GetAttributeByName(&stream, name, &type, nullptr, &length) == ASF_E_NOTFOUND)
                continue;
            std::vector<BYTE> value(length);
            ASSERT_EQ(from->GetAttributeByName(&stream, name, &type, value.data(), &length), S_OK);
            ASSERT_EQ(to->SetAttribute(stream, name, type, value.data(), length), S_OK);
        }
    }

    std::string url_;
    IWMWriterSink* sink_;
};

class WMWriterTest : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        file_ = new orvane::test::AsfFile();
        dir_ = new orvane::test::TempDir();
        path_ = dir_->file("tone.asf");
        ready_ = orvane::test::haveProgram("ffmpeg") && orvane::test::haveProgram("ffprobe") &&
            MakeTaggedWma(path_, kStreamSeconds, file_);
        if (ready_)
            expectedPcm_ = FfmpegPcm(path_);
    }
    static void TearDownTestSuite()
    {
        delete file_;
        delete dir_;
    }
    void SetUp() override
    {
        if (!ready_)
            GTEST_SKIP() << "ffmpeg or ffprobe missing or failed";
    }
    void TearDown() override
    {
        HKEY key = nullptr;
        if (RegOpenKeyEx(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Options", 0, KEY_ALL_ACCESS, &key) ==
            ERROR_SUCCESS) {
            RegDeleteValue(key, "RelayBindAddress");
            RegCloseKey(key);
        }
    }

    static void SetBindAddress(const std::string& address)
    {
        HKEY key = nullptr;
        ASSERT_EQ(RegCreateKey(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Options", &key), ERROR_SUCCESS);
        ASSERT_EQ(RegSetValueEx(key, "RelayBindAddress", 0, REG_SZ, reinterpret_cast<const BYTE*>(address.c_str()),
                                static_cast<DWORD>(address.size() + 1)),
                  ERROR_SUCCESS);
        RegCloseKey(key);
    }

    // The file decodes exactly as the source does (the samples passed
    // unchanged), lasts as long and carries the title.
    static void ExpectSameStream(const std::string& recording)
    {
        EXPECT_EQ(probe(recording, "stream=codec_name"), "wmav2");
        EXPECT_NEAR(std::stod(probe(recording, "format=duration")), kStreamSeconds, 0.2);
        const std::string pcm = FfmpegPcm(recording);
        EXPECT_NEAR(static_cast<double>(pcm.size()), static_cast<double>(expectedPcm_.size()), 2 * 2048 * 2);
        EXPECT_EQ(FirstDifference(pcm, expectedPcm_), std::string::npos);
    }

    static orvane::test::AsfFile* file_;
    static orvane::test::TempDir* dir_;
    static std::string path_;
    static std::string expectedPcm_;
    static bool ready_;
};

orvane::test::AsfFile* WMWriterTest::file_ = nullptr;
orvane::test::TempDir* WMWriterTest::dir_ = nullptr;
std::string WMWriterTest::path_;
std::string WMWriterTest::expectedPcm_;
bool WMWriterTest::ready_ = false;

int ConnectTo(const std::string& address, int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_port = htons(static_cast<uint16_t>(port));
    ::inet_pton(AF_INET, address.c_str(), &to.sin_addr);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&to), sizeof to) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// What a client gets for request within waitMs (until the server closes).
std::string Exchange(int port, const std::string& request, int waitMs = 3000)
{
    const int fd = ConnectTo("127.0.0.1", port);
    if (fd < 0)
        return {};
    [[maybe_unused]] ssize_t sent = ::send(fd, request.data(), request.size(), MSG_NOSIGNAL);
    std::string answer;
    char buffer[4096];
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, waitMs) <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0)
            break;
        answer.append(buffer, static_cast<size_t>(n));
    }
    ::close(fd);
    return answer;
}

// A sample buffer over bytes the caller keeps.
class CBorrowedBuffer : public CComObjectRootEx<CComMultiThreadModel>, public INSSBuffer {
public:
    BEGIN_COM_MAP(CBorrowedBuffer)
    COM_INTERFACE_ENTRY(INSSBuffer)
    END_COM_MAP()

    STDMETHOD(GetLength)(DWORD* length) override
    {
        *length = static_cast<DWORD>(bytes.size());
        return S_OK;
    }
    STDMETHOD(SetLength)(DWORD) override { return E_NOTIMPL; }
    STDMETHOD(GetMaxLength)(DWORD* length) override { return GetLength(length); }
    STDMETHOD(GetBuffer)(BYTE** buffer) override
    {
        *buffer = reinterpret_cast<BYTE*>(const_cast<char*>(bytes.data()));
        return S_OK;
    }
    STDMETHOD(GetBufferAndLength)(BYTE** buffer, DWORD* length) override
    {
        GetBuffer(buffer);
        return GetLength(length);
    }

    std::string_view bytes;
};

// A new buffer with one reference for the caller.
INSSBuffer* BorrowedBuffer(std::string_view bytes)
{
    CComObject<CBorrowedBuffer>* buffer = nullptr;
    CComObject<CBorrowedBuffer>::CreateInstance(&buffer);
    buffer->bytes = bytes;
    buffer->AddRef();
    return buffer;
}

// An IPv4 address of this machine other than loopback, or "".
std::string OtherLocalAddress()
{
    ifaddrs* all = nullptr;
    if (::getifaddrs(&all) != 0)
        return {};
    std::string found;
    for (ifaddrs* at = all; at && found.empty(); at = at->ifa_next) {
        if (!at->ifa_addr || at->ifa_addr->sa_family != AF_INET)
            continue;
        char text[INET_ADDRSTRLEN] = {};
        ::inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(at->ifa_addr)->sin_addr, text, sizeof text);
        if (std::string(text).rfind("127.", 0) != 0)
            found = text;
    }
    ::freeifaddrs(all);
    return found;
}

}  // namespace

// The file is finished whichever comes first, the end of writing or the
// sink's close (the ripper closes first).
TEST_F(WMWriterTest, RecordsTheStreamUnchangedIntoAnAsfFileThatFfprobeReads)
{
    for (const bool closeFirst : {false, true}) {
        SCOPED_TRACE(closeFirst ? "sink closed, then writing ended" : "writing ended, then sink closed");
        MmshServerOptions options;
        options.pace = 0;
        MmshTestServer server(*file_, options);
        const std::string recording = dir_->file(closeFirst ? "close-first.asf" : "end-first.asf");
        CComPtr<IWMWriterFileSink> sink;
        ASSERT_EQ(WMCreateWriterFileSink(&sink), S_OK);
        ASSERT_EQ(sink->Open(ocom::Utf8ToWide(recording).c_str()), S_OK);
        Pipe pipe(server.url("mms"), sink);
        pipe.Start();
        ASSERT_FALSE(HasFatalFailure());
        ASSERT_TRUE(pipe.recorder->WaitForStatus(WMT_EOF));
        CComPtr<IWMWriterFileSink2> closable;
        ASSERT_EQ(sink.QueryInterface(&closable), S_OK);
        if (closeFirst) {
            ASSERT_EQ(closable->Close(), S_OK);
            EXPECT_EQ(pipe.writer->EndWriting(), S_OK);
        } else {
            ASSERT_EQ(pipe.writer->EndWriting(), S_OK);
            ASSERT_EQ(closable->Close(), S_OK);
        }
        ExpectSameStream(recording);
        EXPECT_EQ(probe(recording, "format_tags=title"), "News: 24/7");
        EXPECT_EQ(probe(recording, "format_tags=album"), "An Album");
        EXPECT_EQ(probe(recording, "format_tags=artist"), "Orvane Test");
    }
}

TEST_F(WMWriterTest, AFileSinkRefusesAFolderItCannotWriteAndNeverFollowsALink)
{
    CComPtr<IWMWriterFileSink> sink;
    ASSERT_EQ(WMCreateWriterFileSink(&sink), S_OK);
    EXPECT_EQ(sink->Open(ocom::Utf8ToWide(dir_->file("missing/folder/x.asf")).c_str()), HRESULT_FROM_WIN32(3));
    const std::string target = dir_->file("target.txt");
    orvane::test::writeFile(target, "keep");
    const std::string link = dir_->file("link.asf");
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(sink->Open(ocom::Utf8ToWide(link).c_str()), E_ACCESSDENIED);
    EXPECT_EQ(orvane::test::readFile(target), "keep");
}

// The relay: the station goes on to our reader and to ffmpeg's mmsh client,
// both from its start (they join after it began), and both see its end.
TEST_F(WMWriterTest, ANetworkSinkServesTheStreamToPlayersOnItsPort)
{
    MmshTestServer server(*file_);  // a live station, paced
    CComPtr<IWMWriterNetworkSink> sink;
    ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
    ASSERT_EQ(sink->SetNetworkProtocol(WMT_PROTOCOL_HTTP), S_OK);
    DWORD port = 0;
    ASSERT_EQ(sink->Open(&port), S_OK);
    ASSERT_NE(port, 0u);
    Pipe relay(server.url("mms"), sink);
    relay.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(relay.recorder->WaitForStatus(WMT_STARTED));

    const std::string local = "mms://127.0.0.1:" + std::to_string(port) + "/";
    CComPtr<CReaderRecorder> player = CReaderRecorder::Create();
    CComPtr<IWMReader> reader;
    ASSERT_EQ(WMCreateReader(nullptr, WMT_RIGHT_PLAYBACK, &reader), S_OK);
    ASSERT_EQ(reader->Open(ocom::Utf8ToWide(local).c_str(), player, nullptr), S_OK);
    const std::string copy = dir_->file("relayed.asf");
    orvane::test::ChildProcess ffmpeg;
    ASSERT_TRUE(ffmpeg.start({"ffmpeg", "-nostdin", "-v", "error", "-y", "-i",
                              "mmsh://127.0.0.1:" + std::to_string(port) + "/", "-c", "copy", copy},
                             dir_->file("ffmpeg.log")));
    ASSERT_TRUE(player->WaitForStatus(WMT_OPENED));
    ASSERT_EQ(player->ResultOf(WMT_OPENED), S_OK);
    ASSERT_EQ(reader->Start(0, 0, 1.0, nullptr), S_OK);

    // The station ends: writing ends, the players get the end.
    ASSERT_TRUE(relay.recorder->WaitForStatus(WMT_EOF));
    ASSERT_EQ(relay.writer->EndWriting(), S_OK);
    ASSERT_TRUE(player->WaitForStatus(WMT_EOF, 20000));
    EXPECT_EQ(player->ResultOf(WMT_EOF), S_OK);
    EXPECT_EQ(ffmpeg.wait(20000), 0) << orvane::test::readFile(dir_->file("ffmpeg.log"));
    // ffmpeg read the end chunk as a player should.
    EXPECT_EQ(orvane::test::readFile(dir_->file("ffmpeg.log")).find("Strange chunk"), std::string::npos)
        << orvane::test::readFile(dir_->file("ffmpeg.log"));
    const std::string heard = player->Pcm();
    EXPECT_NEAR(static_cast<double>(heard.size()), static_cast<double>(expectedPcm_.size()), 44100 * 2 * 0.2);
    ExpectSameStream(copy);
    EXPECT_EQ(reader->Close(), S_OK);

    // A late player gets the header, the last seconds and the end.
    const std::string late = Exchange(static_cast<int>(port), "GET / HTTP/1.0\r\nPragma: xPlayStrm=1\r\n\r\n");
    EXPECT_EQ(late.rfind("HTTP/1.0 200 OK\r\n", 0), 0u) << late.substr(0, 200);
    EXPECT_NE(late.find("Content-Type: application/x-mms-framed"), std::string::npos);
    EXPECT_EQ(late.substr(late.size() - 8), std::string("$E\x04\x00\x00\x00\x00\x00", 8));
    EXPECT_EQ(sink->Close(), S_OK);
    EXPECT_EQ(ConnectTo("127.0.0.1", static_cast<int>(port)), -1);  // the port is closed
}

TEST_F(WMWriterTest, ANetworkSinkAnswersADescribeRequestWithTheHeaderAlone)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer server(*file_, options);
    CComPtr<IWMWriterNetworkSink> sink;
    ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
    DWORD port = 0;
    ASSERT_EQ(sink->Open(&port), S_OK);
    Pipe relay(server.url("mms"), sink);
    relay.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(relay.recorder->WaitForStatus(WMT_STARTED));
    const std::string answer = Exchange(static_cast<int>(port), "GET /any HTTP/1.1\r\nHost: x\r\n\r\n");
    EXPECT_NE(answer.find("Content-Type: application/vnd.ms.wms-hdr.asfv1\r\n"), std::string::npos);
    const size_t body = answer.find("\r\n\r\n") + 4;
    ASSERT_GT(answer.size(), body + 12);
    EXPECT_EQ(answer.substr(body, 2), "$H");
    const size_t length =
        static_cast<unsigned char>(answer[body + 2]) | (static_cast<unsigned char>(answer[body + 3]) << 8);
    EXPECT_EQ(answer.size(), body + 4 + length);  // nothing after the header
    EXPECT_EQ(Exchange(static_cast<int>(port), "POST / HTTP/1.0\r\n\r\n").rfind("HTTP/1.0 405", 0), 0u);
}

// Loopback only, unless the relay address setting opens it; a setting that
// is no address, or a port another program holds, fails the open.
TEST_F(WMWriterTest, ANetworkSinkListensWhereTheRelayAddressSettingSays)
{
    const std::string other = OtherLocalAddress();
    {
        CComPtr<IWMWriterNetworkSink> sink;
        ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
        DWORD port = 0;
        ASSERT_EQ(sink->Open(&port), S_OK);
        const int local = ConnectTo("127.0.0.1", static_cast<int>(port));
        EXPECT_GE(local, 0);
        ::close(local);
        if (!other.empty()) {
            EXPECT_EQ(ConnectTo(other, static_cast<int>(port)), -1) << other;
        }

        // Another sink on the same port fails.
        CComPtr<IWMWriterNetworkSink> second;
        ASSERT_EQ(WMCreateWriterNetworkSink(&second), S_OK);
        DWORD same = port;
        EXPECT_EQ(second->Open(&same), NS_E_PORT_IN_USE);
    }
    SetBindAddress("not an address");
    {
        CComPtr<IWMWriterNetworkSink> sink;
        ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
        DWORD port = 0;
        EXPECT_EQ(sink->Open(&port), NS_E_INVALID_ADDRESS);
    }
    if (other.empty())
        GTEST_SKIP() << "no address but loopback to try the open relay on";
    SetBindAddress("0.0.0.0");
    CComPtr<IWMWriterNetworkSink> sink;
    ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
    DWORD port = 0;
    ASSERT_EQ(sink->Open(&port), S_OK);
    const int remote = ConnectTo(other, static_cast<int>(port));
    EXPECT_GE(remote, 0) << other;
    ::close(remote);
}

// A player that stops reading is let go; the writer never waits for it.
TEST_F(WMWriterTest, APlayerThatStopsReadingIsDroppedWithoutHoldingTheWriter)
{
    MmshServerOptions options;
    options.pace = 0;
    MmshTestServer server(*file_, options);
    CComPtr<IWMWriterNetworkSink> sink;
    ASSERT_EQ(WMCreateWriterNetworkSink(&sink), S_OK);
    DWORD port = 0;
    ASSERT_EQ(sink->Open(&port), S_OK);
    Pipe relay(server.url("mms"), sink);
    relay.Start();
    ASSERT_FALSE(HasFatalFailure());
    ASSERT_TRUE(relay.recorder->WaitForStatus(WMT_EOF));

    // Writing again from the start, with a player that never reads.
    ASSERT_EQ(relay.writer->EndWriting(), S_OK);
    ASSERT_EQ(relay.writer->BeginWriting(), S_OK);
    const int stalled = ConnectTo("127.0.0.1", static_cast<int>(port));
    ASSERT_GE(stalled, 0);
    const int small = 4096;
    ::setsockopt(stalled, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    const std::string request = "GET / HTTP/1.0\r\nPragma: xPlayStrm=1\r\n\r\n";
    ASSERT_EQ(::send(stalled, request.data(), request.size(), MSG_NOSIGNAL), static_cast<ssize_t>(request.size()));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    // Payloads the player cannot take as fast: 12 MB in all.
    const std::string payload(60000, '\x55');
    CComPtr<INSSBuffer> sample;
    sample.Attach(BorrowedBuffer(payload));
    const auto started = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) {
        ASSERT_EQ(relay.writerAdvanced->WriteStreamSample(1, static_cast<QWORD>(i) * kSecond / 10, 0, kSecond / 10,
                                                          WM_SF_CLEANPOINT, sample),
                  S_OK);
    }
    EXPECT_LT(std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count(), 5.0);
    // The sink reset the player's connection.
    bool reset = false;
    char chunk[65536];
    for (int i = 0; i < 200 && !reset; ++i) {
        pollfd ready{stalled, POLLIN, 0};
        ::poll(&ready, 1, 50);
        reset = ::recv(stalled, chunk, sizeof chunk, MSG_DONTWAIT) < 0 && errno == ECONNRESET;
    }
    ::close(stalled);
    EXPECT_TRUE(reset);
}
