// The Windows Media packet reader against an HTTP server that serves an
// ffmpeg-made ASF stream in the MMS framing, and against broken framings.
#include "engine/mms_reader.h"

#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "engine/ripstream.h"
#include "engine/socklib.h"
#include "support/asf_stream_server.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane::engine;
using namespace orvane::test;

namespace {

// Binary mode keeps the bytes as they are on disk. A file that cannot be opened gives an empty
// string, not an error, so callers notice a missing file through the content they compare.
std::string readAll(const std::string& path)
{
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// One ffmpeg-made ASF file serves the whole suite through the static members, while the socket,
// the stream header and the block reader belong to the single test. The mmsreader functions take
// no handle, so a test must close the reader before it opens the next one.
class MmsReader : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        dir_ = new TempDir();
        const std::string path = dir_->file("tone.asf");
        // The file is split into header and packets after ffmpeg has succeeded; if either step
        // fails, ready_ stays false and SetUp stops the tests.
        ready_ = makeWmaAsf(path, 3) && splitAsf(readAll(path), file_);
    }
    static void TearDownTestSuite()
    {
        delete dir_;
        dir_ = nullptr;
    }
    // A fatal failure in SetUp keeps the test body from running, so a machine without ffmpeg fails
    // these tests instead of skipping them.
    void SetUp() override { ASSERT_TRUE(ready_) << "ffmpeg could not make the ASF fixture"; }
    void TearDown() override
    {
        // The reader goes first because its read function points into source_. This also runs
        // after a test that stopped at an ASSERT, and after the broken-framing test, which has
        // closed both already.
        mmsreader_close();
        socklib_close(&source_);
    }

    // Connects to server and sets up the reader; the open status.
    int open(AsfStreamServer& server, int* packetLength)
    {
        source_.read_timeout_ms = 10000;
        source_.header_timeout_ms = 10000;
        // EXPECT and not ASSERT, since gtest's fatal checks need a function returning void and
        // this one returns the open status.
        EXPECT_EQ(icy_open_source(&source_, server.url().c_str(), nullptr, header_.get(), "Orvane test", 0), 0);
        EXPECT_EQ(header_->kind, STREAM_ASF);
        // The read function outlives this call, so it captures a pointer to the fixture's socket
        // by value and no local of open().
        SourceSocket* source = &source_;
        return mmsreader_open(
            [source](unsigned char* buffer, size_t count) { return socklib_read(source, buffer, count); }, &reader_,
            packetLength, "WMA Test Radio", &source_);
    }

    // The header takes number 0; the tests number their data packets from 1.
    std::string headerPacket() const { return mmsHeaderPacket(0, file_.header); }

    static TempDir* dir_;
    static AsfFile file_;
    static bool ready_;
    SourceSocket source_;
    std::unique_ptr<StreamHeader> header_ = std::make_unique<StreamHeader>();
    BlockReader reader_;
};

TempDir* MmsReader::dir_ = nullptr;
AsfFile MmsReader::file_;
bool MmsReader::ready_ = false;

// Plays a complete stream through the reader and the ripper, collects what the callbacks receive,
// and compares it with the ASF header followed by the packets. It then checks the reply the server
// got and lets ffprobe open the recording.
TEST_F(MmsReader, CapturesTheStreamWithItsHeaderSoFfprobeOpensIt)
{
    std::string body = headerPacket();
    for (size_t i = 0; i < file_.packets.size(); ++i) {
        body += mmsDataPacket(static_cast<uint32_t>(i + 1), file_.packets[i]);
        // Two commands sit between the second and third data packet. They must leave no bytes in
        // the recording and add no step to the count below.
        if (i == 1) {
            body += mmsCommand(MMS_CMD_PING) + mmsCommand(MMS_CMD_IGNORED);
        }
    }
    body += mmsCommand(MMS_CMD_END);
    AsfStreamServer server(body);
    int packetLength = 0;
    ASSERT_EQ(open(server, &packetLength), 0);
    EXPECT_EQ(packetLength, static_cast<int>(file_.packetSize));

    std::vector<std::string> starts;
    std::string recorded;
    TrackCallbacks callbacks;
    // The ASF header is written when the track starts, ahead of the first data, because the data
    // packets alone do not make a file that ffprobe can open.
    callbacks.track_start = [&](const char* title) {
        starts.push_back(title);
        size_t length = 0;
        const unsigned char* header = mms_asf_header(&length);
        recorded.assign(reinterpret_cast<const char*>(header), length);
        return 0;
    };
    callbacks.track_done = [](const char*) { return 0; };
    callbacks.put_data = [&](const unsigned char* data, size_t length, const char* title, const char*) {
        EXPECT_STREQ(title, "WMA Test Radio");
        recorded.append(reinterpret_cast<const char*>(data), length);
        return 0;
    };
    ASSERT_EQ(ripstream_open(3, &reader_, &callbacks, "WMA Test Radio", RIPSTREAM_CONSTANT, 0), 0);
    int status = 0;
    size_t steps = 0;
    // A step that returns 0 has handled one data packet, so the steps must match the packet count;
    // the first other status ends the loop.
    while ((status = ripstream_rip()) == 0) {
        ++steps;
    }
    ripstream_close();
    // The end command shows here as RECV_FAILED, while mms_media_packet called directly reports
    // MMS_STREAM_FINISHED for it.
    EXPECT_EQ(status, RECV_FAILED);
    EXPECT_EQ(steps, file_.packets.size());
    EXPECT_EQ(starts, std::vector<std::string>{"WMA Test Radio"});

    std::string expected = file_.header;
    for (const std::string& packet : file_.packets) {
        expected += packet;
    }
    // Compared inside EXPECT_TRUE so that a mismatch prints two sizes and not the binary content.
    EXPECT_TRUE(recorded == expected) << recorded.size() << " bytes of " << expected.size();

    // The ping was answered with a 48-byte ping carrying our sequence.
    for (int waited = 0; server.received().size() < kMmsCommandHeadBytes && waited < 10000; waited += 10) {
        // The reply may reach the server after ripping has ended, so this polls every 10 ms for at
        // most 10 s.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    const std::string answer = server.received();
    // Exactly one command head: a second reply, say to the ignored command, would make it longer.
    ASSERT_EQ(answer.size(), kMmsCommandHeadBytes);
    // Copies four bytes out instead of casting the pointer, which might be misaligned. The value
    // comes in the host's byte order.
    const auto word = [&](size_t at) {
        uint32_t value;
        memcpy(&value, answer.data() + at, 4);
        return value;
    };
    EXPECT_EQ(word(4), kMmsSignature);
    // The length field holds 16 less than the bytes sent: 48 - 16 = 32.
    EXPECT_EQ(word(8), 32u);
    EXPECT_EQ(word(12), kMmsProtocol);
    EXPECT_EQ(word(36), 0x0003001Bu);

    const std::string path = dir_->file("recording.asf");
    {
        std::ofstream out(path, std::ios::binary);
        out << recorded;
    }
    // The command goes through a shell, so the paths are quoted. The csv options leave the bare
    // codec name, and the one expected line also shows that there is a single stream.
    const std::string probe = "ffprobe -v error -show_entries stream=codec_name -of csv=p=0 '" + path + "' > '" +
        dir_->file("probe.txt") + "'";
    ASSERT_EQ(std::system(probe.c_str()), 0);
    EXPECT_EQ(readAll(dir_->file("probe.txt")), "wmav2\n");
}

TEST_F(MmsReader, ShortPacketIsFilledUpWithFF)
{
    AsfStreamServer server(headerPacket() + mmsDataPacket(1, std::string(100, 'a')));
    int packetLength = 0;
    ASSERT_EQ(open(server, &packetLength), 0);
    std::vector<unsigned char> packet;
    ASSERT_EQ(mms_media_packet(&source_, packet, packetLength), 0);
    ASSERT_EQ(packet.size(), file_.packetSize);
    EXPECT_EQ(std::string(packet.begin(), packet.begin() + 100), std::string(100, 'a'));
    // Stepping to begin() + 100 needs a packet size of at least 100; the 100 payload bytes stay in
    // front and the rest up to the packet size is filling.
    EXPECT_TRUE(std::all_of(packet.begin() + 100, packet.end(), [](unsigned char c) { return c == 0xFF; }));
}

TEST_F(MmsReader, BrokenFramingEndsTheReadWithItsStatus)
{
    std::string hugeCommand = mmsCommand(MMS_CMD_PING);
    // Bytes 8 to 11 are the length field, which becomes 0xFFFFFFFF.
    hugeCommand[8] = hugeCommand[9] = hugeCommand[10] = hugeCommand[11] = '\xFF';
    std::string tinyCommand = mmsCommand(MMS_CMD_PING);
    // Going by the ping reply, where 32 stands for 48 bytes, a length of 4 ends the command at
    // byte 20, before the word at 36.
    tinyCommand[8] = 4;
    std::string tinyData = mmsDataPacket(1, "");
    // Byte 6 starts the data packet's length, which counts the 8-byte pre-header too, so 3 is
    // impossible.
    tinyData[6] = 3;
    // Of 500 announced payload bytes, 200 - 8 = 192 arrive.
    const std::string truncated = mmsDataPacket(1, std::string(500, 'a')).substr(0, 200);
    // Each body follows a valid header packet, so opening succeeds and the fault meets the first
    // media read. The packet flag tells whether that read leaves bytes in the vector.
    struct Case {
        const char* name;
        std::string body;
        int status;
        bool packet;
    } cases[] = {
        {"missing signature", mmsCommand(MMS_CMD_PING, true), MMS_MISSING_SIGNATURE, false},
        {"end of stream", mmsCommand(MMS_CMD_END), MMS_STREAM_FINISHED, false},
        {"unknown command", mmsCommand(0x42), MMS_UNKNOWN_COMMAND, false},
        {"command length past the limit", hugeCommand, RECV_FAILED, false},
        {"command too short for its id", tinyCommand, RECV_FAILED, false},
        {"data length below the pre-header", tinyData, RECV_FAILED, false},
        {"data packet cut off", truncated, RECV_FAILED, false},
        {"stream ends between packets", mmsDataPacket(1, "abc").substr(0, 8 + 3) + mmsDataPacket(2, "x").substr(0, 4),
         0, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        AsfStreamServer server(headerPacket() + c.body);
        int packetLength = 0;
        ASSERT_EQ(open(server, &packetLength), 0);
        std::vector<unsigned char> packet;
        EXPECT_EQ(mms_media_packet(&source_, packet, packetLength), c.status);
        EXPECT_EQ(!packet.empty(), c.packet);
        char title[kTitleSize] = {};
        // A further read must fail in every case. In the last one the first packet was whole, and
        // it is this read that meets a pre-header cut after 4 of its 8 bytes.
        EXPECT_FALSE(mmsreader_read_packet(title, packet));
        mmsreader_close();
        socklib_close(&source_);
        server.stop();
    }
}

TEST_F(MmsReader, StreamWithoutHeaderHandsPacketsOnAtTheirLength)
{
    // The single data packet comes where the header is expected. Opening must not lose it, as the
    // read below still has to deliver it.
    AsfStreamServer server(mmsDataPacket(1, "abc"));
    int packetLength = 0;
    ASSERT_EQ(open(server, &packetLength), 0);
    // Without a header no packet size is known, so 0 stands for it and the 3 bytes are not filled
    // up.
    EXPECT_EQ(packetLength, 0);
    // Starts at a nonzero value so that the 0 below proves the call wrote it.
    size_t length = 7;
    EXPECT_EQ(mms_asf_header(&length), nullptr);
    EXPECT_EQ(length, 0u);
    char title[kTitleSize] = {};
    std::vector<unsigned char> packet;
    ASSERT_TRUE(mmsreader_read_packet(title, packet));
    EXPECT_EQ(std::string(packet.begin(), packet.end()), "abc");
    EXPECT_STREQ(title, "WMA Test Radio");
}

// Uses no fixture and so runs without ffmpeg. The packet length is an input as well: -2 is
// refused, while 0 passes and lets the failing read function decide the status.
TEST(MmsReaderOpen, RefusesMissingArguments)
{
    BlockReader reader;
    int packetLength = 0;
    int below = -2;
    auto read = [](unsigned char*, size_t) { return -1; };
    EXPECT_EQ(mmsreader_open(nullptr, &reader, &packetLength, "x", nullptr), INVALID_PARAM);
    EXPECT_EQ(mmsreader_open(read, &reader, &packetLength, nullptr, nullptr), INVALID_PARAM);
    EXPECT_EQ(mmsreader_open(read, &reader, &below, "x", nullptr), INVALID_PARAM);
    EXPECT_EQ(mmsreader_open(read, &reader, &packetLength, "x", nullptr), RECV_FAILED);
    mmsreader_close();
}

}  // namespace
