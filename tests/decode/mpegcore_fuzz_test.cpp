// Random mutations of valid frames never crash, hang or read out of
// bounds (the address sanitizer sees the reads; every run sees loops that
// do not end and frames larger than MPEG allows), through the input
// module's memory path.
#include "tests/decode/decode_fixtures.h"
#include "tests/decode/mpeg_writer.h"

#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"
#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

namespace orvane::test {
namespace {

constexpr int kMaxFrameSamples = 1152;  // per channel, Layer II and MPEG-1 Layer III
// Smaller than the smallest seed: the memory path decodes a window only once
// it is full, and holds back a last part for more input.
constexpr int kSmallWindow = 1024;

struct Decoded {
    bool ended = true;  // every chunk was used up before the guard
    int64_t samples = 0;  // per channel
    int largestFrame = 0;  // samples per channel
};

Decoded decodeAll(const std::string& bytes, size_t chunk, int window)
{
    Decoded decoded;
    CMadMpegInputModule module;
    CSampleContainer container;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (module.OpenMemory(data, static_cast<int>(bytes.size()), nullptr, &container) != 0)
        return decoded;
    module.ResizeWindow(window);
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    module.Equalizer().SetEnabled(1);
    module.Equalizer().SetPreamp(25.0f);
    for (size_t offset = 0; offset < bytes.size(); offset += chunk) {
        module.AttachMemory(data + offset, static_cast<int>(std::min(chunk, bytes.size() - offset)));
        // Each call either decodes a frame or consumes input, so this ends.
        int guard = 0;
        for (; guard < 100000; ++guard) {
            const int samples = module.decodeMemorySamples(&container);
            if (samples <= 0)
                break;
            decoded.samples += samples;
            decoded.largestFrame = std::max(decoded.largestFrame, samples);
        }
        decoded.ended = decoded.ended && guard < 100000;
        module.DetachMemory();
    }
    return decoded;
}

// What a plain run can see of a decode that went wrong: a loop that never
// ends, or a frame larger than any MPEG frame.
void expectSane(const Decoded& decoded)
{
    EXPECT_TRUE(decoded.ended) << "a chunk was never used up";
    EXPECT_LE(decoded.largestFrame, kMaxFrameSamples);
}

std::string mutate(std::string bytes, std::mt19937& random)
{
    std::uniform_int_distribution<size_t> position(0, bytes.size() - 1);
    std::uniform_int_distribution<int> kind(0, 3), count(1, 20), byte(0, 255);
    const int mutations = count(random);
    for (int i = 0; i < mutations; ++i) {
        const size_t at = position(random);
        switch (kind(random)) {
        case 0: bytes[at] = static_cast<char>(byte(random)); break;
        case 1: bytes[at] = static_cast<char>(bytes[at] ^ (1 << (byte(random) & 7))); break;
        case 2:  // a header-like pattern, often free format
            if (at + 4 < bytes.size()) {
                bytes[at] = static_cast<char>(0xff);
                bytes[at + 1] = static_cast<char>(0xe0 | byte(random));
                bytes[at + 2] = static_cast<char>(byte(random) & 0x0f);
            }
            break;
        default:
            bytes.erase(at, std::min<size_t>(bytes.size() - at, static_cast<size_t>(count(random))));
            if (bytes.empty())
                bytes = "x";
            position = std::uniform_int_distribution<size_t>(0, bytes.size() - 1);
            break;
        }
    }
    return bytes;
}

TEST(MpegCoreFuzz, MutatedStreamsDecodeSafely)
{
    TempDir dir;
    std::vector<std::string> seeds = {
        readFile(makeFixture(dir, "a.mp3", 44100, 2, "libmp3lame", "128k", 0.5)),
        readFile(makeFixture(dir, "b.mp3", 22050, 1, "libmp3lame", "32k", 0.5)),
        readFile(makeFixture(dir, "c.mp3", 8000, 2, "libmp3lame", "16k", 0.5)),
        readFile(makeFixture(dir, "d.mp2", 48000, 2, "mp2", "192k", 0.5)),
    };
    Layer1Frame layer1;
    layer1.allocation[0][0] = layer1.allocation[1][3] = 5;
    seeds.push_back(writeLayer1(layer1) + writeLayer1(layer1) + writeLayer1(layer1));
    Layer3Frame layer3;
    layer3.mode = 1;
    layer3.modeExtension = 3;
    layer3.granule[0][0].values[10] = 1;
    seeds.push_back(writeLayer3(layer3) + writeLayer3(layer3));

    std::mt19937 random(1234);
    for (const std::string& seed : seeds) {
        ASSERT_GT(seed.size(), 100u);
        const Decoded whole = decodeAll(seed, seed.size(), kSmallWindow);
        expectSane(whole);
        EXPECT_GT(whole.samples, 0) << "the unmutated seed decodes";
        for (int round = 0; round < 60; ++round) {
            const std::string mutated = mutate(seed, random);
            expectSane(decodeAll(mutated, mutated.size(), kSmallWindow));
            expectSane(decodeAll(mutated, 333, kSmallWindow));
        }
    }
}

// A free-format Layer III stream at 640 kbit/s: the reservoir copy stays
// inside the main-data buffer even though a frame carries more than it holds.
TEST(MpegCoreFuzz, HugeFreeFormatFramesStayBounded)
{
    for (int lsf = 0; lsf < 2; ++lsf) {
        const int rate = lsf ? 8000 : 32000;
        const size_t length = static_cast<size_t>((lsf ? 72 : 144) * 640000 / rate);
        std::string frame(length, '\0');
        frame[0] = static_cast<char>(0xff);
        frame[1] = static_cast<char>(lsf ? 0xe3 : 0xfb);  // MPEG 2.5 or MPEG-1, Layer III
        frame[2] = static_cast<char>(0x08);  // free format, rate index 2
        frame[3] = static_cast<char>(0xc0);  // mono
        std::mt19937 random(lsf + 1);
        for (size_t i = 4; i < length; ++i)
            frame[i] = static_cast<char>(random());
        frame[4] = static_cast<char>(0xff);  // main_data_begin as large as it gets
        std::string stream;
        for (int i = 0; i < 6; ++i)
            stream += frame;
        expectSane(decodeAll(stream, stream.size(), CMadMpegInputModule::kDefaultWindowSize));
        expectSane(decodeAll(stream, 1000, CMadMpegInputModule::kDefaultWindowSize));
    }
}

}  // namespace
}  // namespace orvane::test
