// Decoding accuracy against floating-point peers on fixtures encoded at
// test time. An ideal 16-bit decoder differs from the float output only by
// rounding: an RMS of 2^-15/sqrt(12) of full scale. Ours must stay within
// 1.2 times that, with no sample off by more than 2 LSB.
#include "tests/decode/decode_fixtures.h"

#include "support/media_fixtures.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <sstream>

namespace orvane::test {
namespace {

enum class Reference { Ffmpeg, Mpg123 };

struct AccuracyCase {
    const char* name;
    int sampleRate;
    int channels;
    const char* codec;
    const char* bitrate;
    // ffmpeg's float decoder is itself off the exact result for Layer II
    // (by about 0.4 LSB RMS) and for Layer III at 24 kHz; mpg123 agrees with
    // the exact result there, so it is the reference for those cases.
    Reference reference;
};

void PrintTo(const AccuracyCase& c, std::ostream* os) { *os << c.name; }

struct Accuracy {
    double rmsRatio = 0;  // RMS error / ideal rounding RMS
    double maxErrorLsb = 0;
    size_t compared = 0;
};

Accuracy compare(const Pcm& ours, const std::vector<float>& reference)
{
    Accuracy result;
    result.compared = std::min(ours.samples.size(), reference.size());
    double sum = 0;
    for (size_t i = 0; i < result.compared; ++i) {
        const double error = ours.samples[i] / 32768.0 - reference[i];
        sum += error * error;
        result.maxErrorLsb = std::max(result.maxErrorLsb, std::fabs(error) * 32768.0);
    }
    const double ideal = std::pow(2.0, -15) / std::sqrt(12.0);
    result.rmsRatio = result.compared ? std::sqrt(sum / result.compared) / ideal : 0;
    return result;
}

class DecoderAccuracy : public ::testing::TestWithParam<AccuracyCase> {};

TEST_P(DecoderAccuracy, MatchesFloatDecoderWithinRounding)
{
    const AccuracyCase& c = GetParam();
    TempDir dir;
    const std::string path =
        makeFixture(dir, std::string(c.name) + ".bin", c.sampleRate, c.channels, c.codec, c.bitrate);
    ASSERT_FALSE(path.empty()) << "ffmpeg could not make the fixture";

    const Pcm ours = decodeFile(path);
    ASSERT_EQ(ours.channels, c.channels);
    ASSERT_EQ(ours.sampleRate, c.sampleRate);
    const std::vector<float> reference =
        c.reference == Reference::Ffmpeg ? decodeWithFfmpeg(path) : decodeWithMpg123(path);
    ASSERT_FALSE(reference.empty());
    // Both decode every frame from the first one.
    EXPECT_EQ(ours.samples.size(), reference.size());

    const Accuracy accuracy = compare(ours, reference);
    EXPECT_GT(accuracy.compared, static_cast<size_t>(c.sampleRate));
    EXPECT_LE(accuracy.rmsRatio, 1.2) << c.name;
    EXPECT_LE(accuracy.maxErrorLsb, 2.0) << c.name;
}

const AccuracyCase kCases[] = {
    {"l3_44k_joint_128", 44100, 2, "libmp3lame", "128k", Reference::Ffmpeg},
    {"l3_44k_joint_320", 44100, 2, "libmp3lame", "320k", Reference::Ffmpeg},
    {"l3_48k_joint_192", 48000, 2, "libmp3lame", "192k", Reference::Ffmpeg},
    {"l3_32k_mono_64", 32000, 1, "libmp3lame", "64k", Reference::Ffmpeg},
    {"l3_44k_mono_48", 44100, 1, "libmp3lame", "48k", Reference::Ffmpeg},
    {"l3_22k_joint_64", 22050, 2, "libmp3lame", "64k", Reference::Ffmpeg},
    {"l3_24k_mono_32", 24000, 1, "libmp3lame", "32k", Reference::Mpg123},
    {"l3_24k_joint_64", 24000, 2, "libmp3lame", "64k", Reference::Mpg123},
    {"l3_16k_joint_32", 16000, 2, "libmp3lame", "32k", Reference::Ffmpeg},
    {"l3_11k_joint_24", 11025, 2, "libmp3lame", "24k", Reference::Ffmpeg},
    {"l3_12k_mono_16", 12000, 1, "libmp3lame", "16k", Reference::Ffmpeg},
    {"l3_8k_mono_8", 8000, 1, "libmp3lame", "8k", Reference::Ffmpeg},
    {"l2_44k_stereo_192", 44100, 2, "mp2", "192k", Reference::Mpg123},
    {"l2_44k_stereo_64", 44100, 2, "mp2", "64k", Reference::Mpg123},
    {"l2_48k_mono_64", 48000, 1, "mp2", "64k", Reference::Mpg123},
    {"l2_48k_stereo_384", 48000, 2, "mp2", "384k", Reference::Mpg123},
    {"l2_32k_stereo_96", 32000, 2, "mp2", "96k", Reference::Mpg123},
    {"l2_32k_mono_48", 32000, 1, "mp2", "48k", Reference::Mpg123},
    {"l2_22k_stereo_64", 22050, 2, "mp2", "64k", Reference::Mpg123},
    {"l2_16k_mono_32", 16000, 1, "mp2", "32k", Reference::Mpg123},
};

INSTANTIATE_TEST_SUITE_P(Fixtures, DecoderAccuracy, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<AccuracyCase>& info) {
                             return std::string(info.param.name);
                         });

// A free-format stream: a 48 kHz Layer II stream whose headers are
// rewritten to bitrate index 0, so the decoder must measure the rate from
// the distance between frames.
TEST(DecoderAccuracyFreeFormat, DecodesFreeFormatLayerII)
{
    TempDir dir;
    const std::string path = makeFixture(dir, "fixed.mp2", 48000, 2, "mp2", "192k");
    ASSERT_FALSE(path.empty());
    std::string bytes = readFile(path);
    const size_t frameLength = 144 * 192000 / 48000;
    size_t frames = 0;
    for (size_t at = 0; at + 4 <= bytes.size(); at += frameLength) {
        ASSERT_EQ(static_cast<unsigned char>(bytes[at]), 0xff);
        bytes[at + 2] = static_cast<char>(bytes[at + 2] & 0x0f);
        ++frames;
    }
    ASSERT_GT(frames, 10u);
    const std::string freePath = dir.file("free.mp2");
    ASSERT_TRUE(writeFile(freePath, bytes));

    const Pcm ours = decodeFile(freePath);
    const Pcm original = decodeFile(path);
    ASSERT_FALSE(ours.samples.empty());
    EXPECT_EQ(ours.samples, original.samples);
    const std::vector<float> reference = decodeWithMpg123(freePath);
    ASSERT_FALSE(reference.empty());
    const Accuracy accuracy = compare(ours, reference);
    EXPECT_LE(accuracy.rmsRatio, 1.2);
    EXPECT_LE(accuracy.maxErrorLsb, 2.0);
}

}  // namespace
}  // namespace orvane::test
