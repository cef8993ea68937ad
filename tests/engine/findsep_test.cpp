#include "engine/findsep.h"
#include "engine/mpeg_frame.h"
#include "engine/rip_errors.h"
#include "mp3_fixture.h"
#include "support/radio_program.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

using namespace orvane::engine;
using orvane::test::ToneSilenceMp3;
using orvane::test::toneSilenceMp3;

namespace {

const unsigned char* bytes(const std::string& data) { return reinterpret_cast<const unsigned char*>(data.data()); }

// Walking the frames of data from its first run of good frames reaches
// offset (or the end of the last whole frame).
bool onFrameBoundary(const std::string& data, size_t offset)
{
    size_t at = 0;
    if (mpeg_find_frames(bytes(data), data.size(), 3, &at) != 0) {
        return false;
    }
    while (at < offset && at + 4 <= data.size()) {
        MpegHeader header;
        if (mpeg_parse_header(bytes(data) + at, &header) != 1 || mpeg_frame_length(header) <= 0) {
            return false;
        }
        at += static_cast<size_t>(mpeg_frame_length(header));
    }
    return at == offset;
}

// Bytes per second of a constant-bitrate stream.
double byteRate(int kbps) { return kbps * 1000.0 / 8; }

}  // namespace

TEST(Findsep, SplitsInsideTheSilenceOnAFrameBoundary)
{
    struct Case {
        ToneSilenceMp3 shape;
    };
    const Case cases[] = {
        {{2.0, 0.3, 2.0, 128, 44100, 2}},
        {{1.2, 0.3, 3.5, 128, 44100, 2}},
        {{3.0, 0.3, 0.8, 64, 22050, 1}},
    };
    for (const Case& c : cases) {
        const std::string& mp3 = toneSilenceMp3(c.shape);
        ASSERT_FALSE(mp3.empty());
        // A window from a running stream: without the encoder's lead-in,
        // which would be the quietest place of all.
        const size_t start = static_cast<size_t>(0.5 * byteRate(c.shape.bitrateKbps));
        const std::string window = mp3.substr(start);
        size_t offset = 0;
        ASSERT_EQ(findsep_silence(bytes(window), window.size(), &offset), 0);
        const double seconds = (start + offset) / byteRate(c.shape.bitrateKbps);
        // The encoder delays the audio by about 25 ms (50 ms at 22 kHz).
        EXPECT_GE(seconds, c.shape.toneSeconds) << c.shape.toneSeconds;
        EXPECT_LE(seconds, c.shape.toneSeconds + c.shape.silenceSeconds) << c.shape.toneSeconds;
        EXPECT_TRUE(onFrameBoundary(window, offset));
    }
}

TEST(Findsep, AllSilentWindowSplitsNearItsStart)
{
    ToneSilenceMp3 silent;
    silent.amplitude = 0;
    const std::string& mp3 = toneSilenceMp3(silent);
    ASSERT_FALSE(mp3.empty());
    size_t offset = 0;
    ASSERT_EQ(findsep_silence(bytes(mp3), mp3.size(), &offset), 0);
    // The first search block's middle lies in the first frames that give
    // sound; the split follows the frame it lies in.
    EXPECT_GT(offset, 0u);
    EXPECT_LE(offset, 6 * 418u);
    EXPECT_TRUE(onFrameBoundary(mp3, offset));
}

TEST(Findsep, DecoderStartIsNoSilence)
{
    // The first frame the decoder gives after it starts lacks the overlap
    // of the frame before and comes out partly as digital zero. In a short
    // window that ties with the real silence, and the earlier block would
    // win: every window here starts in the tone and must split in the
    // silence, wherever in a frame it starts.
    const ToneSilenceMp3 shape{3.0, 0.6, 1.0, 128, 44100, 2};
    const std::string& mp3 = toneSilenceMp3(shape);
    ASSERT_FALSE(mp3.empty());
    const double rate = byteRate(shape.bitrateKbps);
    constexpr double kEncoderDelay = 1105.0 / 44100;
    constexpr double kFrame = 1152.0 / 44100;
    const auto silence = static_cast<size_t>((shape.toneSeconds + kEncoderDelay) * rate);
    for (const size_t windowSize : {5000u, 8000u, 12000u}) {
        for (size_t end = silence + 4 * 418; end < silence + 12 * 418; end += 37) {
            const std::string window = mp3.substr(end - windowSize, windowSize);
            size_t offset = 0;
            ASSERT_EQ(findsep_silence(bytes(window), window.size(), &offset), 0);
            const double seconds = (end - windowSize + offset) / rate - kEncoderDelay;
            EXPECT_GE(seconds, shape.toneSeconds - kFrame) << windowSize << " " << end;
            EXPECT_LE(seconds, shape.toneSeconds + shape.silenceSeconds + kFrame) << windowSize << " " << end;
        }
    }
}

TEST(Findsep, WindowWithoutFramesFailsAtOffsetZero)
{
    std::string noise(100000, '\0');
    std::mt19937 random(7);
    for (char& c : noise) {
        c = static_cast<char>(random() % 255);  // never 0xFF: no sync at all
    }
    size_t offset = 1;
    EXPECT_EQ(findsep_silence(bytes(noise), noise.size(), &offset), CANT_DECODE_MP3);
    EXPECT_EQ(offset, 0u);
}

TEST(Findsep, UndecodableFramesEndTheSearch)
{
    // Valid headers around random payloads: the decoder reports errors or
    // nothing; the search must still end, with its offset inside the window.
    std::mt19937 random(11);
    std::string data;
    for (int i = 0; i < 400; ++i) {
        std::string frame(417, '\0');
        frame[0] = '\xFF';
        frame[1] = '\xFB';
        frame[2] = '\x90';
        frame[3] = '\x40';
        for (size_t j = 4; j < frame.size(); ++j) {
            frame[j] = static_cast<char>(random());
        }
        data += frame;
    }
    size_t offset = 0;
    const int status = findsep_silence(bytes(data), data.size(), &offset);
    EXPECT_TRUE(status == 0 || status == CANT_DECODE_MP3 || status == CANT_FIND_TRACK_SEPARATION) << status;
    EXPECT_LE(offset, data.size());
}

TEST(Findsep, ShortWindowReportsNoSeparation)
{
    // Three frames decode to fewer samples than there are search blocks.
    const std::string& mp3 = toneSilenceMp3({0.2, 0, 0, 8, 8000, 1});
    ASSERT_FALSE(mp3.empty());
    MpegHeader header;
    ASSERT_EQ(mpeg_parse_header(bytes(mp3), &header), 1);
    const std::string window = mp3.substr(0, 3 * static_cast<size_t>(mpeg_frame_length(header)));
    size_t offset = 1;
    const int status = findsep_silence(bytes(window), window.size(), &offset);
    EXPECT_TRUE(status == CANT_FIND_TRACK_SEPARATION || status == CANT_DECODE_MP3) << status;
    EXPECT_EQ(offset, 0u);
}

TEST(Findsep, MixesPairsToMonoTruncatingTowardZero)
{
    std::vector<int16_t> samples = {1, 2, -1, -2, 32767, 32767, -32768, -32767, 5};
    const size_t count = findsep_mix_mono(samples.data(), samples.size());
    ASSERT_EQ(count, 4u);
    EXPECT_EQ(samples[0], 1);
    EXPECT_EQ(samples[1], -1);
    EXPECT_EQ(samples[2], 32767);
    EXPECT_EQ(samples[3], -32767);
}

TEST(Findsep, QuietestPicksLowestSampleAroundMiddleOfQuietestBlock)
{
    // 2000 samples: 1000 blocks of two.
    std::vector<int16_t> samples(2000);
    for (size_t j = 0; j < samples.size(); ++j) {
        samples[j] = j % 2 == 0 ? 1000 : -1000;
    }
    samples[1400] = 0;
    samples[1401] = 0;
    // Block 700 is silent; its search covers samples 1401 and 1402.
    EXPECT_EQ(findsep_quietest(samples.data(), samples.size(), 1000), 1401u);

    samples[600] = 0;
    samples[601] = 0;
    // An equally quiet earlier block wins.
    EXPECT_EQ(findsep_quietest(samples.data(), samples.size(), 1000), 601u);

    // Fewer samples than blocks: no block size, no division by zero.
    EXPECT_EQ(findsep_quietest(samples.data(), 999, 1000), 0u);
}

TEST(Findsep, WindowAfterACutLeavesTheRestOfItsSilence)
{
    // The window begins in the silence the cut before was made in; the
    // change it is searched for has a silence of its own further on.
    orvane::test::RadioProgram program;
    ASSERT_TRUE(orvane::test::makeRadioProgram({1.0, 1.2, 1.5}, 0.5, program));
    const auto* mp3 = reinterpret_cast<const unsigned char*>(program.mp3.data());
    size_t start = program.byteAt(program.silenceStart(0) + 0.2);
    size_t frame = 0;
    ASSERT_EQ(mpeg_find_frames(mp3 + start, program.mp3.size() - start, 3, &frame), 0);
    start += frame;
    const size_t end = program.byteAt(program.tracks[2].toneStart + 0.8);
    DecodedWindow scratch;
    struct Case {
        bool afterCut;
        size_t silence;  // index of the silence the split must lie in
    };
    for (const Case c : {Case{false, 0}, Case{true, 1}}) {
        size_t offset = 0;
        ASSERT_EQ(findsep_silence(mp3 + start, end - start, &offset, scratch, c.afterCut), 0);
        const double seconds = program.secondsAt(start + offset);
        EXPECT_GE(seconds, program.silenceStart(c.silence) - program.kFrameSeconds) << c.afterCut;
        EXPECT_LE(seconds, program.silenceStart(c.silence) + program.silenceSeconds + program.kFrameSeconds)
            << c.afterCut;
    }
}
