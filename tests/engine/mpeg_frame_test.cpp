/*
 * Checks how MPEG audio headers are parsed, which bitrate and frame length follow from them, and
 * how a run of frames is found in a block of bytes. Headers are written out as raw bytes, so each
 * expected field can be worked out bit by bit. The search cases rest on the length results,
 * because frame() sizes its synthetic frames with mpeg_frame_length. One test searches a real
 * encoded stream instead, where frames carry actual audio data.
 */
#include "engine/mpeg_frame.h"
#include "engine/rip_errors.h"
#include "mp3_fixture.h"

#include <gtest/gtest.h>

#include <string>

using namespace orvane::engine;

namespace {

// A frame of the header's length: the header and a zero payload.
std::string frame(unsigned char b1, unsigned char b2, unsigned char b3)
{
    const unsigned char bytes[4] = {0xFF, b1, b2, b3};
    MpegHeader header;
    mpeg_parse_header(bytes, &header);
    // 0xFB 0x90 gives 144 * 128000 / 44100 = 417 bytes, and 418 with the padding bit set. The
    // length must be at least 4, or replace() below would make the string longer than the frame.
    std::string data(static_cast<size_t>(mpeg_frame_length(header)), '\0');
    data.replace(0, 4, reinterpret_cast<const char*>(bytes), 4);
    return data;
}

}  // namespace

TEST(MpegFrame, ParsesHeaderFields)
{
    // MPEG-1 Layer III, no CRC, 128 kbit/s, 44.1 kHz, padded, private,
    // joint stereo with mode extension 2, copyright, original, emphasis 1.
    const unsigned char bytes[4] = {0xFF, 0xFB, 0x93, 0x6D};
    MpegHeader header;
    ASSERT_EQ(mpeg_parse_header(bytes, &header), 1);
    EXPECT_EQ(header.layer, 3);
    EXPECT_EQ(header.version, 0);
    // The protection bit in 0xFB is set, which means that no CRC follows; the field holds the
    // opposite sense and reads 0.
    EXPECT_EQ(header.protection, 0);
    // 0x93 is 1001 00 1 1 in binary: bitrate index 9, sampling index 0, then the padding and
    // private bits.
    EXPECT_EQ(header.bitrate_index, 9);
    EXPECT_EQ(header.sampling_index, 0);
    EXPECT_EQ(header.padding, 1);
    EXPECT_EQ(header.private_bit, 1);
    EXPECT_EQ(header.mode, 1);
    EXPECT_EQ(header.mode_extension, 2);
    EXPECT_EQ(header.copyright, 1);
    EXPECT_EQ(header.original, 1);
    EXPECT_EQ(header.emphasis, 1);
    EXPECT_EQ(header.channels, 2);
    EXPECT_TRUE(mpeg_header_valid(header));
    EXPECT_EQ(mpeg_bitrate(header), 128);
    // 144 * 128000 / 44100 is 417.96, cut to 417; the padding bit adds one byte.
    EXPECT_EQ(mpeg_frame_length(header), 418);

    const unsigned char noSync[4] = {0xFF, 0x1B, 0x90, 0x00};
    // The top three bits of 0x1B are clear, so the sync is incomplete. header still holds the
    // previous parse here, so a layer of 0 shows that a failed parse resets it.
    EXPECT_EQ(mpeg_parse_header(noSync, &header), 0);
    EXPECT_EQ(header.layer, 0);
    // 0xEB has the full sync but the reserved version bits 01, which gets -1 rather than the 0 of
    // a missing sync.
    const unsigned char reservedVersion[4] = {0xFF, 0xEB, 0x90, 0x00};
    EXPECT_EQ(mpeg_parse_header(reservedVersion, &header), -1);
}

TEST(MpegFrame, LengthsAndValidityFollowTheTables)
{
    // kbps is checked for invalid headers too (288 for Layer I), so the bitrate lookup does not
    // depend on validity; length counts only in valid rows. MPEG-2 Layer III uses the factor 72
    // instead of 144: 72 * 64000 / 22050 is 208.98, cut to 208.
    struct Case {
        unsigned char b1, b2, b3;
        bool valid;
        int kbps;
        int length;
    };
    const Case cases[] = {
        {0xFB, 0x90, 0xC0, true, 128, 417},  // MPEG-1 L3 44.1 kHz mono
        {0xFB, 0xE4, 0x00, true, 320, 960},  // MPEG-1 L3 48 kHz
        {0xF3, 0x80, 0x00, true, 64, 208},  // MPEG-2 L3 22.05 kHz
        {0xE3, 0x18, 0x00, true, 8, 72},  // MPEG-2.5 L3 8 kHz
        {0xFD, 0xA4, 0x00, true, 192, 576},  // MPEG-1 L2 48 kHz
        {0xF5, 0x84, 0x00, true, 64, 384},  // MPEG-2 L2 24 kHz
        {0xFF, 0x90, 0x00, false, 288, 0},  // Layer I is never valid here
        {0xFB, 0x00, 0x00, false, 0, 0},  // free bitrate
        {0xFB, 0xF0, 0x00, false, 0, 0},  // bad bitrate index
        {0xFB, 0x9C, 0x00, false, 128, 0},  // reserved sampling rate
        {0xF9, 0x90, 0x00, false, 0, 0},  // reserved layer
    };
    for (const Case& c : cases) {
        const unsigned char bytes[4] = {0xFF, c.b1, c.b2, c.b3};
        MpegHeader header;
        // Parsing succeeds even for the invalid rows, since each has a full sync and a known
        // version. Turning them down is left to mpeg_header_valid.
        ASSERT_EQ(mpeg_parse_header(bytes, &header), 1);
        EXPECT_EQ(mpeg_header_valid(header), c.valid) << std::hex << int(c.b1) << " " << int(c.b2);
        EXPECT_EQ(mpeg_bitrate(header), c.kbps) << std::hex << int(c.b1) << " " << int(c.b2);
        if (c.valid) {
            EXPECT_EQ(mpeg_frame_length(header), c.length) << std::hex << int(c.b1) << " " << int(c.b2);
        }
    }
}

TEST(MpegFrame, FindsFirstRunAfterGarbageInRealStream)
{
    const std::string& mp3 = orvane::test::toneSilenceMp3({});
    ASSERT_FALSE(mp3.empty());
    // False syncs in front: a lone header and bytes that look like one.
    const std::string garbage = std::string("\xFF\xFB\x90\x00junk\xFF\xFF\xFF", 11) + std::string(300, 'x');
    size_t alone = 99;
    ASSERT_EQ(mpeg_find_frames(reinterpret_cast<const unsigned char*>(mp3.data()), mp3.size(), 3, &alone), 0);
    EXPECT_LT(alone, 2000u);
    const std::string data = garbage + mp3;
    size_t offset = 99;
    // The lone header claims 417 bytes, but the garbage is 11 + 300 = 311 long, so its successor
    // would be due 106 bytes into the MP3. The search has to give it up and arrive at the same
    // frame as without the garbage.
    ASSERT_EQ(mpeg_find_frames(reinterpret_cast<const unsigned char*>(data.data()), data.size(), 3, &offset), 0);
    EXPECT_EQ(offset, garbage.size() + alone);
}

TEST(MpegFrame, RunNeedsMatchingValidFrames)
{
    const std::string joint = frame(0xFB, 0x90, 0x40);  // joint stereo, mode extension 0
    const std::string jointOther = frame(0xFB, 0x90, 0x60);  // mode extension 2
    const std::string otherBitrate = frame(0xFB, 0xA0, 0x40);  // 160 kbit/s
    const std::string padded = frame(0xFB, 0x92, 0x40);  // the same, padded
    const std::string layerOne = frame(0xFF, 0x90, 0x40);

    struct Case {
        const char* name;
        std::string data;
        int status;
        size_t offset;
    };
    // A run is three matching headers, each one first-frame length after the one before. With the
    // padded frame in front the step is 418, so the third header is sought at 836 but lies at 835,
    // and the run starts at the second frame. A zero byte after each unpadded frame moves the
    // headers to 418 and 836, and the run starts at 0.
    const Case cases[] = {
        {"mode extension breaks a run", joint + jointOther + joint + joint + joint, 0, 2 * joint.size()},
        {"bitrate breaks a run", otherBitrate + joint + joint + joint, 0, otherBitrate.size()},
        {"the walk steps by the first frame's length", padded + joint + joint + joint, 0, padded.size()},
        {"padding alone does not break a match", padded + joint + '\0' + joint + '\0', 0, 0},
        {"layer I never runs", layerOne + layerOne + layerOne + layerOne, CANT_FIND_MPEG_HEADER, 0},
        {"two frames are not a run", joint + joint, CANT_FIND_MPEG_HEADER, 0},
        {"empty", std::string(), CANT_FIND_MPEG_HEADER, 0},
    };
    for (const Case& c : cases) {
        size_t offset = 0;
        const int status =
            mpeg_find_frames(reinterpret_cast<const unsigned char*>(c.data.data()), c.data.size(), 3, &offset);
        EXPECT_EQ(status, c.status) << c.name;
        if (status == 0) {
            EXPECT_EQ(offset, c.offset) << c.name;
        }
    }
}
