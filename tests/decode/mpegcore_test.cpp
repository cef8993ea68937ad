// Core-level behaviour: header errors, short windows, Layer I and CRC
// paths, the frequency-line hook, and Layer III paths no encoder here makes
// (intensity stereo, mixed blocks), checked against mpg123; the Huffman
// tables that take whole pairs against the code tree, and the vector
// requantization against the rounded product.
#include "tests/decode/decode_fixtures.h"
#include "tests/decode/mpeg_writer.h"

#include "decode/mpegcore.h"
#include "decode/mpegcore_kernels.h"
#include "decode/mpegcore_tables.h"
#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <memory>
#include <random>

namespace orvane::test {
namespace {

// One set of core records over a byte string.
struct Core {
    mpegcore_stream stream;
    mpegcore_frame frame;
    std::unique_ptr<mpegcore_synth> synth = std::make_unique<mpegcore_synth>();
    // The stream points into this string, so it has to live as long as the stream and stay
    // unchanged. The unique_ptr and the declared destructor leave Core neither copyable nor
    // movable, which keeps those pointers valid.
    std::string bytes;

    explicit Core(std::string data) : bytes(std::move(data))
    {
        // The guard goes on before data() is taken, because append may move the string's storage.
        // The size passed to the stream counts the guard bytes too.
        bytes.append(MPEGCORE_BUFFER_GUARD, '\0');
        mpegcore_stream_init(&stream);
        mpegcore_frame_init(&frame);
        mpegcore_synth_init(synth.get());
        mpegcore_stream_buffer(&stream, reinterpret_cast<const unsigned char*>(bytes.data()),
                               static_cast<uint32_t>(bytes.size()));
    }
    ~Core()
    {
        mpegcore_frame_finish(&frame);
        mpegcore_stream_finish(&stream);
    }
    // Gives the decoder's own result: 0 for a frame, -1 for an error, with the reason in
    // stream.error. Calling it again goes on with the same stream.
    int decode(mpegcore_line_hook hook = nullptr, void* context = nullptr)
    {
        return mpegcore_frame_decode(&frame, &stream, hook, context);
    }
};

struct HookLog {
    int calls = 0;
    unsigned int channels = 0;
    // One entry per call, holding a copy of the first 576 lines it was given, whatever the channel
    // count.
    std::vector<std::vector<mpeg_fixed_t>> lines;
};

// The context must point to a HookLog. The lines are copied and left unchanged, so decoding goes
// on as it would without the hook.
void recordingHook(mpeg_fixed_t* lines, unsigned int channels, void* context)
{
    auto* log = static_cast<HookLog*>(context);
    log->calls++;
    log->channels = channels;
    log->lines.emplace_back(lines, lines + 576);
}

void noOpHook(mpeg_fixed_t*, unsigned int, void*) {}

// A fixture that could not be made has an empty path and gives an empty string, which the caller's
// ASSERT_FALSE then catches.
std::string readOrEmpty(const std::string& path) { return path.empty() ? std::string() : readFile(path); }

// Gives the RMS error as a multiple of the error that ideal rounding to 16 bits makes, and the
// largest single error in 16-bit steps. Only the common length is compared and an empty input
// gives 0, so callers check the sizes and that the reference is not empty.
double rmsRatio(const Pcm& ours, const std::vector<float>& reference, double* maxLsb)
{
    const size_t n = std::min(ours.samples.size(), reference.size());
    double sum = 0;
    *maxLsb = 0;
    for (size_t i = 0; i < n; ++i) {
        // Our samples are 16-bit integers and the reference is float around ±1, so ours are scaled
        // down first.
        const double error = ours.samples[i] / 32768.0 - reference[i];
        sum += error * error;
        *maxLsb = std::max(*maxLsb, std::fabs(error) * 32768.0);
    }
    // Rounding to steps of 2^-15 has an RMS error of step / sqrt(12), about 0.29 of a step. The
    // limit of 1.2 used by the tests therefore allows about 0.35 of a step.
    return n ? std::sqrt(sum / n) / (std::pow(2.0, -15) / std::sqrt(12.0)) : 0;
}

TEST(MpegCoreHeader, RejectsReservedAndForbiddenFields)
{
    struct Case {
        unsigned char header[4];
        int error;
    };
    const Case cases[] = {
        {{0xff, 0xf9, 0x90, 0x00}, MAD_ERROR_BADLAYER},  // layer bits 00
        {{0xff, 0xfb, 0xf0, 0x00}, MAD_ERROR_BADBITRATE},  // bitrate index 15
        {{0xff, 0xfb, 0x9c, 0x00}, MAD_ERROR_BADSAMPLERATE},  // sample rate index 3
        {{0xff, 0xfb, 0x90, 0x02}, MAD_ERROR_BADEMPHASIS},  // emphasis 2
        {{0xff, 0xeb, 0x90, 0x00}, MAD_ERROR_LOSTSYNC},  // MPEG 2.5 bit with the ID bit set
        {{0x12, 0x34, 0x90, 0x00}, MAD_ERROR_LOSTSYNC},  // no sync word
    };
    for (const Case& c : cases) {
        // The length is given because some headers contain zero bytes, where a plain C string
        // would end.
        std::string bytes(reinterpret_cast<const char*>(c.header), 4);
        // Enough data follows the header for the expected error to come from its fields and not
        // from a short buffer.
        bytes.append(2000, '\0');
        Core core(bytes);
        mpegcore_header header;
        mpegcore_header_init(&header);
        EXPECT_EQ(mpegcore_header_decode(&header, &core.stream), -1);
        EXPECT_EQ(core.stream.error, c.error) << std::hex << int(c.header[1]) << " " << int(c.header[2]);
        // After a rejected header the stream must not count as synchronized.
        EXPECT_EQ(core.stream.sync, 0);
    }
}

TEST(MpegCoreHeader, DecodesFieldsAndDuration)
{
    // MPEG-2 Layer III, 22050 Hz, 64 kbit/s, joint stereo with middle/side.
    std::string bytes = "\xff\xf3\x80\x64";
    bytes.append(1000, '\0');
    Core core(bytes);
    mpegcore_header header;
    mpegcore_header_init(&header);
    ASSERT_EQ(mpegcore_header_decode(&header, &core.stream), 0);
    EXPECT_EQ(header.layer, MPEGCORE_LAYER_III);
    EXPECT_EQ(header.samplerate, 22050u);
    EXPECT_EQ(header.bitrate, 64000u);
    EXPECT_EQ(header.mode, MPEGCORE_MODE_JOINT_STEREO);
    EXPECT_EQ(header.mode_extension, 2);
    EXPECT_TRUE(header.flags & MPEGCORE_FLAG_LSF_EXT);
    EXPECT_FALSE(header.flags & MPEGCORE_FLAG_MPEG_2_5_EXT);
    // A 576-sample frame takes 72 * bitrate / samplerate bytes, rounded down: 208 here, without
    // padding.
    EXPECT_EQ(core.stream.next_frame - core.stream.this_frame, 72 * 64000 / 22050);
    // 576 samples at 22050 Hz: 0 s and 576/22050 of the tick resolution.
    EXPECT_EQ(header.duration.seconds, 0);
    // The ull suffix makes the product 64 bits wide before the division.
    EXPECT_EQ(header.duration.fraction, 576ull * MPEGCORE_TIMER_RESOLUTION / 22050);
}

TEST(MpegCoreHeader, WindowEndingInsideFrameKeepsNextFrameAtThisFrame)
{
    Layer1Frame frame;
    frame.mode = 3;
    const std::string bytes = writeLayer1(frame);
    // The cut falls inside the frame, so the header can be read in full but the end of the frame
    // is not in the buffer.
    std::string window = bytes.substr(0, 200);
    std::vector<unsigned char> data(window.begin(), window.end());
    mpegcore_stream stream;
    mpegcore_stream_init(&stream);
    mpegcore_stream_buffer(&stream, data.data(), static_cast<uint32_t>(data.size()));
    mpegcore_header header;
    mpegcore_header_init(&header);
    EXPECT_EQ(mpegcore_header_decode(&header, &stream), -1);
    EXPECT_EQ(stream.error, MAD_ERROR_BUFLEN);
    // Both pointers stay on the frame's first byte, so a caller can keep the data from there and
    // offer it again with more behind it.
    EXPECT_EQ(stream.next_frame, data.data());
    EXPECT_EQ(stream.this_frame, data.data());
    mpegcore_stream_finish(&stream);
}

// Builds a frame whose fields are all legal, so that a decoder has no reason to reject it. The
// generator is the caller's, so successive calls give different frames.
Layer1Frame randomLayer1(std::mt19937& random, int mode, int modeExtension, bool crc)
{
    Layer1Frame frame;
    frame.mode = mode;
    frame.modeExtension = modeExtension;
    frame.crc = crc;
    std::uniform_int_distribution<int> bits(0, 9), scale(24, 50);
    const int channels = mode == 3 ? 1 : 2;
    for (int sb = 0; sb < 32; ++sb)
        for (int ch = 0; ch < channels; ++ch) {
            // Subbands 20 to 31 stay silent and take no draw from the bit distribution.
            int nb = sb < 20 ? bits(random) : 0;
            frame.allocation[ch][sb] = nb < 2 ? 0 : nb;
            frame.scalefactor[ch][sb] = scale(random);
        }
    for (int s = 0; s < 12; ++s)
        for (int ch = 0; ch < 2; ++ch)
            for (int sb = 0; sb < 32; ++sb) {
                // The width limits the code: 4 bits allow 0 to 14, and a subband without bits gets
                // 0.
                const int nb = frame.allocation[ch][sb];
                // All ones is not a valid Layer I code.
                frame.samples[s][ch][sb] = nb ? std::uniform_int_distribution<uint32_t>(0, (1u << nb) - 2)(random) : 0;
            }
    return frame;
}

TEST(MpegCoreLayerI, MatchesMpg123)
{
    struct Case {
        const char* name;
        int mode;
        int modeExtension;
        bool crc;
    };
    // In joint stereo the bound is 4 * (extension + 1), so extension 1 gives the 8 in the name.
    // Mode 3 is mono.
    const Case cases[] = {{"stereo", 0, 0, false}, {"joint_bound_8", 1, 1, true}, {"mono_crc", 3, 0, true}};
    for (const Case& c : cases) {
        // Seeded anew for each case, so one case's frames do not depend on the cases before it.
        std::mt19937 random(7);
        std::string stream;
        for (int i = 0; i < 40; ++i)
            stream += writeLayer1(randomLayer1(random, c.mode, c.modeExtension, c.crc));
        TempDir dir;
        const std::string path = dir.file(std::string(c.name) + ".mp1");
        ASSERT_TRUE(writeFile(path, stream));
        const Pcm ours = decodeFile(path);
        EXPECT_EQ(ours.frames, 40) << c.name;
        const std::vector<float> reference = decodeWithMpg123(path);
        ASSERT_FALSE(reference.empty()) << c.name;
        // rmsRatio stops at the shorter input, so missing or extra samples are only caught here.
        EXPECT_EQ(ours.samples.size(), reference.size()) << c.name;
        double maxLsb = 0;
        EXPECT_LE(rmsRatio(ours, reference, &maxLsb), 1.2) << c.name;
        EXPECT_LE(maxLsb, 2.0) << c.name;
    }
}

TEST(MpegCoreLayerI, ReportsBadAllocationScalefactorAndCrc)
{
    std::mt19937 random(3);
    Layer1Frame frame = randomLayer1(random, 3, 0, true);
    // A random allocation could be 0, and then no scalefactor would be sent for subband 0; a fixed
    // width makes sure the bad one further down is really read.
    frame.allocation[0][0] = 4;
    const std::string good = writeLayer1(frame);

    {
        Core core(good);
        EXPECT_EQ(core.decode(), 0);
    }
    {
        std::string bad = good;
        // The header takes 4 bytes and the CRC 2, so the allocations start at byte 6. The flip
        // turns the first field from 0011 (4 bits) into 0010 (3 bits), which is still legal.
        bad[6] = static_cast<char>(bad[6] ^ 0x10);  // an allocation bit: CRC no longer matches
        Core core(bad);
        EXPECT_EQ(core.decode(), -1);
        EXPECT_EQ(core.stream.error, MAD_ERROR_BADCRC);
        Core ignoring(bad);
        // With the check off the same bytes decode, which shows that the CRC alone caused the
        // error above.
        ignoring.stream.options = MPEGCORE_OPTION_IGNORECRC;
        EXPECT_EQ(ignoring.decode(), 0);
    }
    {
        Layer1Frame badAllocation = frame;
        // Without a CRC word, changing the written bytes cannot raise a CRC error ahead of the one
        // wanted here, and the allocations start at byte 4.
        badAllocation.crc = false;
        std::string bytes = writeLayer1(badAllocation);
        bytes[4] = static_cast<char>(0xf0 | (bytes[4] & 0x0f));  // subband 0: allocation 15
        Core core(bytes);
        EXPECT_EQ(core.decode(), -1);
        EXPECT_EQ(core.stream.error, MAD_ERROR_BADBITALLOC);
    }
    {
        Layer1Frame badScale = frame;
        badScale.crc = false;
        badScale.scalefactor[0][0] = 63;
        Core core(writeLayer1(badScale));
        EXPECT_EQ(core.decode(), -1);
        EXPECT_EQ(core.stream.error, MAD_ERROR_BADSCALEFACTOR);
    }
}

// Random count1 values up to `lines`, zero above.
void fillValues(std::mt19937& random, int* values, int lines)
{
    // Of six equally likely draws one gives 1, one gives -1 and four give 0, so about a third of
    // the lines are nonzero.
    std::uniform_int_distribution<int> pick(0, 5);
    for (int i = 0; i < 576; ++i) {
        const int p = i < lines ? pick(random) : 0;
        values[i] = p == 1 ? 1 : (p == 2 ? -1 : 0);
    }
}

Layer3Frame randomLayer3(std::mt19937& random, int mode, int modeExtension, int blockType, bool mixed)
{
    Layer3Frame frame;
    frame.mode = mode;
    frame.modeExtension = modeExtension;
    // Scalefactors stop at 7, the most that the 3 bits chosen below can hold.
    std::uniform_int_distribution<int> sf(0, 7), gain(150, 175), sub(0, 2);
    for (int gr = 0; gr < 2; ++gr)
        for (int ch = 0; ch < 2; ++ch) {
            Layer3Channel& c = frame.granule[gr][ch];
            c.blockType = blockType;
            c.mixed = mixed;
            c.globalGain = gain(random);
            c.scalefacCompress = 13;  // 3 and 3 bits
            // Only short blocks have a gain for each window, so other types leave it at 0.
            for (int& g : c.subblockGain)
                g = blockType == 2 ? sub(random) : 0;
            // Enough for any block type: a granule of short blocks needs the most, 12 bands times
            // 3 windows, or 36.
            for (int i = 0; i < 40; ++i)
                c.scalefactors.push_back(sf(random));
            // The right channel of an intensity frame stops early.
            const bool intensityRight = ch == 1 && (modeExtension & 1);
            // Intensity stereo applies above the right channel's last nonzero line. Ending that
            // channel at 120 while the left one runs to 480 leaves a wide range for it.
            fillValues(random, c.values, intensityRight ? 120 : 480);
        }
    return frame;
}

TEST(MpegCoreLayerIII, CraftedStereoPathsMatchMpg123)
{
    struct Case {
        const char* name;
        int mode;
        int modeExtension;
        int blockType;
        bool mixed;
    };
    // Mode 1 is joint stereo; extension bit 1 turns on intensity and bit 2 middle/side, so 3 means
    // both.
    const Case cases[] = {
        {"stereo_long", 0, 0, 0, false},    {"middle_side_long", 1, 2, 0, false},
        {"intensity_long", 1, 1, 0, false}, {"intensity_middle_side", 1, 3, 0, false},
        {"short_blocks", 0, 0, 2, false},   {"intensity_short", 1, 1, 2, false},
        {"mixed_blocks", 0, 0, 2, true},    {"middle_side_mixed", 1, 2, 2, true},
        {"intensity_mixed", 1, 3, 2, true}, {"start_block", 0, 0, 1, false},
    };
    for (const Case& c : cases) {
        // The same seed for every case, so each one can be run and repeated alone.
        std::mt19937 random(11);
        std::string stream;
        for (int i = 0; i < 30; ++i)
            stream += writeLayer3(randomLayer3(random, c.mode, c.modeExtension, c.blockType, c.mixed));
        TempDir dir;
        const std::string path = dir.file(std::string(c.name) + ".mp3");
        ASSERT_TRUE(writeFile(path, stream));
        const Pcm ours = decodeFile(path);
        // Checked apart from the sound, so a dropped frame is reported as such and not only as a
        // large error.
        EXPECT_EQ(ours.frames, 30) << c.name;
        const std::vector<float> reference = decodeWithMpg123(path);
        ASSERT_FALSE(reference.empty()) << c.name;
        EXPECT_EQ(ours.samples.size(), reference.size()) << c.name;
        double maxLsb = 0;
        // The average error may be little more than ideal 16-bit rounding makes, and the next
        // check keeps any single sample within two steps.
        EXPECT_LE(rmsRatio(ours, reference, &maxLsb), 1.2) << c.name;
        EXPECT_LE(maxLsb, 2.0) << c.name;
    }
}

TEST(MpegCoreLayerIII, CrcMismatchStillFeedsReservoirAndReportsBadCrc)
{
    std::mt19937 random(5);
    Layer3Frame frame = randomLayer3(random, 0, 0, 0, false);
    frame.crc = true;
    std::string bytes = writeLayer3(frame);
    std::string corrupted = bytes;
    // Byte 4 belongs to the CRC word that follows the header, so only the checksum is wrong and
    // the frame's audio data is intact.
    corrupted[4] = static_cast<char>(corrupted[4] ^ 0x01);
    // The following frame points 300 bytes back into the corrupted frame's data.
    std::string next = writeLayer3(randomLayer3(random, 0, 0, 0, false));
    // The back pointer is the first 9 bits of the side information. 300 splits into 150 in byte 4
    // and a 0 in the top bit of byte 5, whose other seven bits are kept.
    next[4] = static_cast<char>(300 >> 1);
    next[5] = static_cast<char>((next[5] & 0x7f) | ((300 & 1) << 7));

    Core core(corrupted + next);
    EXPECT_EQ(core.decode(), -1);
    EXPECT_EQ(core.stream.error, MAD_ERROR_BADCRC);
    // The frame was refused, yet the 300 bytes that the next one points back to are held for it.
    EXPECT_EQ(core.stream.md_len, 300u);

    // The same frame with its CRC intact decodes, so nothing but the flipped bit caused the error.
    Core good(bytes);
    EXPECT_EQ(good.decode(), 0);
}

TEST(MpegCoreHook, CalledPerGranuleAfterStereoAndNoOpIsBitIdentical)
{
    TempDir dir;
    struct Case {
        const char* name;
        int rate;
        int channels;
        const char* codec;
        int callsPerFrame;
    };
    // The last column is the number of granules per Layer III frame, two for MPEG-1 and one at the
    // low sampling rates; Layer II never reaches the hook.
    const Case cases[] = {{"mpeg1.mp3", 44100, 2, "libmp3lame", 2},
                          {"lsf.mp3", 22050, 1, "libmp3lame", 1},
                          {"layer2.mp2", 44100, 2, "mp2", 0}};
    for (const Case& c : cases) {
        const std::string bytes = readOrEmpty(makeFixture(dir, c.name, c.rate, c.channels, c.codec, "64k", 1.0));
        ASSERT_FALSE(bytes.empty());
        // Three decoders over the same bytes move in step: one without a hook, one that records
        // and one whose hook does nothing.
        Core plain(bytes), hooked(bytes), noop(bytes);
        HookLog log;
        int frames = 0;
        for (;;) {
            const int a = plain.decode();
            const int b = hooked.decode(recordingHook, &log);
            const int d = noop.decode(noOpHook, nullptr);
            ASSERT_EQ(a, b);
            ASSERT_EQ(a, d);
            if (a == -1) {
                // Running out of data ends the loop. Any other error skips a frame in all three
                // decoders, whose results were just found equal.
                if (plain.stream.error == MAD_ERROR_BUFLEN)
                    break;
                continue;
            }
            ++frames;
            mpegcore_synth_frame(plain.synth.get(), &plain.frame);
            mpegcore_synth_frame(noop.synth.get(), &noop.frame);
            // The subband samples are not enough for the empty hook: its PCM must match too, bit
            // for bit.
            ASSERT_EQ(0,
                      std::memcmp(plain.synth->pcm.samples, noop.synth->pcm.samples, sizeof plain.synth->pcm.samples));
            // The recording hook only reads, so its frame has to hold the same subband samples as
            // the one decoded without a hook.
            ASSERT_EQ(0, std::memcmp(plain.frame.sbsample, hooked.frame.sbsample, sizeof plain.frame.sbsample));
        }
        EXPECT_GT(frames, 10) << c.name;
        // Only frames that decoded are counted, so a hook call from a failed frame would break the
        // equality.
        EXPECT_EQ(log.calls, frames * c.callsPerFrame) << c.name;
        // Without a call the log's channel count stays 0, so there is nothing to compare for Layer
        // II.
        if (c.callsPerFrame) {
            EXPECT_EQ(log.channels, static_cast<unsigned int>(c.channels)) << c.name;
        }
    }
}

TEST(MpegCoreHook, SeesShortBlockLinesBeforeReordering)
{
    Layer3Frame frame;
    frame.mode = 3;
    for (int gr = 0; gr < 2; ++gr) {
        Layer3Channel& c = frame.granule[gr][0];
        c.blockType = 2;
        // 48 kHz short band 4 starts at line 16 of a window and is 6 wide;
        // in transmission order window 1 of it starts at 3 * 16 + 6.
        c.values[3 * 16 + 6 + 2] = 1;
    }
    // Mono and otherwise silent, so each granule has exactly one nonzero line to look for.
    Core core(writeLayer3(frame));
    HookLog log;
    ASSERT_EQ(core.decode(recordingHook, &log), 0);
    ASSERT_EQ(log.calls, 2);
    EXPECT_EQ(log.channels, 1u);
    for (int line = 0; line < 576; ++line)
        EXPECT_EQ(log.lines[0][line] != 0, line == 3 * 16 + 6 + 2) << line;
}

TEST(MpegCoreHook, NotCalledWhenStereoDecodingFails)
{
    std::mt19937 random(9);
    Layer3Frame frame = randomLayer3(random, 1, 2, 0, false);
    // Only the right channel of the first granule changes, so the decoder meets the mismatch
    // before any granule is finished.
    frame.granule[0][1].blockType = 1;  // block types differ under joint stereo
    Core core(writeLayer3(frame));
    HookLog log;
    EXPECT_EQ(core.decode(recordingHook, &log), -1);
    EXPECT_EQ(core.stream.error, MAD_ERROR_BADSTEREO);
    // The error has to come before the first call, so a hook never gets lines whose stereo step
    // failed.
    EXPECT_EQ(log.calls, 0);
}

// The whole-pair and whole-quadruple entries give what the code tree and
// the sign bits after the code give, and are missing only where the code
// and its signs do not fit the first level (or a value needs linbits).
TEST(MpegCoreHuffman, WholeEntriesAgreeWithTheCodeTree)
{
    using namespace mpegcore_tables;
    const Tables& t = get();
    constexpr uint32_t kSize = 1u << kHuffFirstBits;
    // The leaf for the top bits of `word`, and the code's length.
    auto walk = [](const uint32_t* lookup, uint64_t word, int& length) {
        // The first level is indexed by the word's top kHuffFirstBits bits; codes are kept at the
        // top of a 64-bit word throughout.
        uint32_t entry = lookup[word >> (64 - kHuffFirstBits)];
        int consumed = 0, width = kHuffFirstBits;
        // An entry that is not a leaf holds the next level's offset in its low 16 bits and that
        // level's index width in the 8 bits above. The bits used so far are shifted out before the
        // next index is taken.
        while (!(entry & kHuffLeaf)) {
            consumed += width;
            width = static_cast<int>((entry >> 16) & 0xff);
            entry = lookup[(entry & 0xffff) + static_cast<uint32_t>((word << consumed) >> (64 - width))];
        }
        // A leaf stores only the bits it uses at its own level, so the levels passed on the way
        // are added.
        length = consumed + static_cast<int>((entry >> 16) & 0xff);
        return entry;
    };
    // Adds the sign bit after `length` bits of `word` to a nonzero value.
    auto sign = [](uint32_t value, uint64_t word, int& length) {
        // A zero has no sign bit in the stream, so the length must not grow.
        if (value == 0)
            return value;
        // Reads the bit at position `length`, counts it and moves it to bit 31: a 3 followed by a
        // set bit becomes 0x80000003.
        return value | static_cast<uint32_t>(((word << length++) >> 63) << 31);
    };
    std::mt19937_64 random(3);
    for (int table = 1; table < 32; ++table) {
        const HuffTable& h = t.big_values[table];
        // Some table numbers have no code tree and are passed over.
        if (h.lookup == nullptr)
            continue;
        SCOPED_TRACE(table);
        int whole = 0;
        for (uint32_t index = 0; index < (1u << kHuffPairBits); ++index) {
            // The bits below the index are random, so a code longer than the index still reads
            // real bits, and an entry that depended on them would fail.
            const uint64_t word = (uint64_t{index} << (64 - kHuffPairBits)) | (random() >> kHuffPairBits);
            int length = 0;
            const uint32_t leaf = walk(h.lookup, word, length);
            // The order matters: x's sign comes directly after the code and y's after that, and
            // each call moves `length` on for the next.
            const uint32_t x = sign((leaf >> 4) & 15, word, length);
            const uint32_t y = sign(leaf & 15, word, length);
            // In a table with linbits a 15 means that extra bits follow, so such a pair has no
            // entry however short its code is. In the other tables 15 is a plain value.
            const bool fits =
                length <= kHuffPairBits && (h.linbits == 0 || (((leaf >> 4) & 15) < 15 && (leaf & 15) < 15));
            const uint16_t pair = h.pairs[index];
            // An entry of 0 stands for a missing pair and is checked both ways: none absent that
            // would fit, none present that would not.
            ASSERT_EQ(pair != 0, fits) << index;
            if (pair == 0)
                continue;
            ++whole;
            EXPECT_EQ(huffPairX(pair), x) << index;
            EXPECT_EQ(huffPairY(pair), y) << index;
            EXPECT_EQ(huffPairBits(pair), length) << index;
        }
        // Each table must offer at least one whole pair, or the comparisons above would have had
        // nothing to compare.
        EXPECT_GT(whole, 0);
    }
    for (int table = 0; table < 2; ++table) {
        SCOPED_TRACE(table == 0 ? "count1 A" : "count1 B");
        for (uint32_t index = 0; index < kSize; ++index) {
            const uint64_t word = (uint64_t{index} << (64 - kHuffFirstBits)) | (random() >> kHuffFirstBits);
            int length = 4;
            // Table B is a fixed 4-bit code with its bits inverted: 1111 means four zeros and 0000
            // four ones. Table A replaces both this value and the length by walking its tree.
            uint32_t quad = 15 - static_cast<uint32_t>(word >> 60);
            if (table == 0)
                quad = walk(t.count1a, word, length) & 15;
            uint32_t values[4];
            // The four values run from the quad's top bit down, with their sign bits in the same
            // order.
            for (int i = 0; i < 4; ++i)
                values[i] = sign((quad >> (3 - i)) & 1, word, length);
            const int bits = t.count1_bits[table][index];
            // A count of 0 marks a code that does not fit the first level together with its signs.
            ASSERT_EQ(bits != 0, length <= kHuffFirstBits) << index;
            if (bits == 0)
                continue;
            EXPECT_EQ(bits, length) << index;
            for (int i = 0; i < 4; ++i)
                EXPECT_EQ(t.count1_values[table][index][i], values[i]) << index << " " << i;
        }
    }
}

// The vector requantization gives the standard's rounding of
// |v|^(4/3) * 2^(exponent / 4) for every Huffman value, both signs and
// every exponent it is given, and keeps to its lines.
TEST(MpegCoreRequantize, VectorFormMatchesTheRoundedProduct)
{
    const mpegcore_requantize_fn requantize = mpegcore_requantize_avx2();
    if (requantize == nullptr)
        GTEST_SKIP() << "no AVX2 here";
    const mpegcore_tables::Tables& t = mpegcore_tables::get();
    constexpr int kLines = 576;
    constexpr uint32_t kSign = 0x80000000u;
    std::vector<uint32_t> all;
    // 8206 is the largest Huffman value, 15 plus the 8191 that 13 linbits can add. Each magnitude
    // appears with and without the sign in bit 31, zero included.
    for (uint32_t m = 0; m <= 8206; ++m) {
        all.push_back(m);
        all.push_back(m | kSign);
    }
    for (int exponent = -29 * 4; exponent <= 11 * 4 + 3; ++exponent) {
        // The shift rounds down for negative exponents too, so the quarter step below stays 0 to
        // 3: -115 gives q = -29 and a quarter step of 1.
        const int q = exponent >> 2;
        const uint32_t factor = t.root2_quarter[exponent & 3];
        for (size_t first = 0; first < all.size(); first += kLines) {
            // The 16414 values fill 28 rounds of 576 and leave 286 for the last; the zeros keep
            // the rest of that round defined.
            uint32_t values[kLines] = {};
            const size_t n = std::min<size_t>(kLines, all.size() - first);
            std::copy_n(all.begin() + static_cast<long>(first), n, values);
            mpeg_fixed_t xr[kLines];
            ASSERT_EQ(requantize(values, 0, kLines, factor, 32 - q, xr), kLines);
            for (size_t i = 0; i < n; ++i) {
                const uint32_t m = values[i] & ~kSign;
                const uint64_t full = uint64_t{t.pow43_mantissa[m]} * factor;
                const int shift = 33 - t.pow43_exponent[m] - q;
                // Half of the last place is added before the shift, so ties round away from zero
                // once the sign is back. The limit applies to the magnitude, so a negative
                // overflow gives -INT32_MAX and not INT32_MIN.
                const uint64_t rounded = std::min<uint64_t>((full + (uint64_t{1} << (shift - 1))) >> shift, INT32_MAX);
                const auto expected = static_cast<mpeg_fixed_t>((values[i] & kSign) ? -static_cast<int64_t>(rounded)
                                                                                    : static_cast<int64_t>(rounded));
                ASSERT_EQ(xr[i], expected)
                    << "value " << m << (values[i] & kSign ? " negative" : "") << ", exponent " << exponent;
            }
        }
    }
    // Eight lines a turn from the first one while they start below the end,
    // none at or past 576.
    uint32_t values[kLines];
    std::fill_n(values, kLines, 1u);
    mpeg_fixed_t xr[kLines];
    // A value that a 1 cannot turn into at this positive factor, so a line that still holds it was
    // not written.
    std::fill_n(xr, kLines, -7);
    EXPECT_EQ(requantize(values, 6, 10, t.root2_quarter[0], 32, xr), 14);
    EXPECT_EQ(xr[5], -7);
    EXPECT_NE(xr[6], -7);
    EXPECT_NE(xr[13], -7);
    EXPECT_EQ(xr[14], -7);
    // Eight lines from 570 would reach 577, beyond the array, so no turn is made; the returned 570
    // tells the caller where the remaining lines begin.
    EXPECT_EQ(requantize(values, 570, 576, t.root2_quarter[0], 32, xr), 570);
    EXPECT_EQ(xr[570], -7);
}

}  // namespace
}  // namespace orvane::test
