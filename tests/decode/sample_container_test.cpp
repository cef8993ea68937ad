/*
 * Checks how a sample container turns 32-bit integer input into output bytes. A test sets the
 * input format, then the output format, adds a block of samples and reads the bytes back,
 * interleaved or one channel at a time. The first three tests compare against values worked out by
 * hand. The last has no such values: it feeds equal signals through two entry points and requires
 * identical bytes.
 */
#include "decode/sample_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <vector>

namespace {

// The index counts 16-bit values across channels, not frames, so stereo frame i has its left value
// at 2 * i and its right at 2 * i + 1. The low byte comes first, and the cast restores the sign.
// Nothing is checked against the held count, so callers must stay within what they added.
int16_t sampleAt(const CSampleContainer& container, int index)
{
    int held = 0;
    const uint8_t* bytes = container.GetInterleaved(&held);
    return static_cast<int16_t>(bytes[2 * index] | (bytes[2 * index + 1] << 8));
}

TEST(SampleContainer, RoundsToNearestWithoutOverflowAtFullScale)
{
    struct Case {
        int32_t input;
        int16_t output;
    };
    // One output step is 65536 and exact halves round upwards: 32768 gives 1, but -32768 gives 0
    // and only -32769 reaches -1. INT32_MAX would round to 32768, so it has to stop at 32767.
    const Case cases[] = {
        {2147483647, 32767},        {32768, 1},      {32767, 0}, {-32768, 0}, {-32769, -1}, {INT32_MIN, -32768},
        {65536 * 100 + 32767, 100}, {-65536 * 7, -7}};
    CSampleContainer container;
    container.SetInputFormat(32, 1, 44100, 1);
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    std::vector<int32_t> input;
    for (const Case& c : cases)
        input.push_back(c.input);
    const int32_t* channels[1] = {input.data()};
    container.AddSamples(channels, static_cast<int>(input.size()));
    for (size_t i = 0; i < input.size(); ++i)
        EXPECT_EQ(sampleAt(container, static_cast<int>(i)), cases[i].output) << cases[i].input;
}

TEST(SampleContainer, InterleavesAndGrowsToTheFrame)
{
    CSampleContainer container;
    container.SetInputFormat(32, 1, 48000, 2);
    // The two -1 arguments take the rate and channel count from the input format, hence 48000 and
    // 2 below.
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    EXPECT_EQ(container.GetCapacity(), 512);
    EXPECT_EQ(container.GetOutputSampleRate(), 48000);
    EXPECT_EQ(container.GetOutputChannels(), 2);
    std::vector<int32_t> left(1152), right(1152);
    for (int i = 0; i < 1152; ++i) {
        // Multiples of 65536 convert without rounding, and the opposite signs expose swapped
        // channels.
        left[i] = i << 16;
        right[i] = -(i << 16);
    }
    const int32_t* channels[2] = {left.data(), right.data()};
    container.AddSamples(channels, 1152);
    EXPECT_EQ(container.GetCapacity(), 1152);
    int held = 0;
    container.GetInterleaved(&held);
    EXPECT_EQ(held, 1152);
    // 511 and 512 lie on either side of the initial capacity.
    for (int i : {0, 1, 511, 512, 1151}) {
        EXPECT_EQ(sampleAt(container, 2 * i), i);
        EXPECT_EQ(sampleAt(container, 2 * i + 1), -i);
    }
}

TEST(SampleContainer, PerChannelLayoutAndNarrowerInput)
{
    CSampleContainer container;
    container.SetInputFormat(24, 1, 8000, 1);
    container.SetOutputFormat(16, CSampleContainer::kLayoutPerChannel, -1, -1);
    // With 24-bit input a step is 256, so 0x80 is exactly half and rounds to 1, while 0x7fffff is
    // limited to 32767.
    const std::vector<int32_t> input = {0x7fffff, 0x000080, -0x800000};
    const int32_t* channels[1] = {input.data()};
    container.AddSamples(channels, 3);
    const uint8_t* bytes = container.GetChannel(0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(static_cast<int16_t>(bytes[0] | (bytes[1] << 8)), 32767);
    EXPECT_EQ(static_cast<int16_t>(bytes[2] | (bytes[3] << 8)), 1);
    EXPECT_EQ(static_cast<int16_t>(bytes[4] | (bytes[5] << 8)), -32768);
}

// Fixed-point samples give the bytes AddSamples gives for the same samples
// limited to [-1, 1) and scaled to full scale, in every output format: the
// 16-bit interleaved one (vector and scalar parts), mono, 32-bit and per channel.
TEST(SampleContainer, FixedSamplesConvertAsTheirFullScaleValues)
{
    // 0x10000000 stands for 1.0. The values sit beside rounding and limiting edges: 0xfff becomes
    // 32760 after scaling and rounds to 0, 0x1000 becomes 32768 and rounds to 1.
    std::vector<int32_t> left = {
        0,          1,          -1,         0xfff,       0x1000,      -0x1000,   -0x1001,   0x0FFFEFFF,
        0x0FFFF000, 0x0FFFFFFF, 0x10000000, -0x10000000, -0x10000001, INT32_MAX, INT32_MIN, INT32_MAX - 4095,
        0x7FFFF000, 0x2000};
    std::mt19937 random(7);
    while (left.size() < 1152 + 5)
        left.push_back(static_cast<int32_t>(random()) >> (random() % 8));
    std::vector<int32_t> right(left.rbegin(), left.rend());
    const int count = static_cast<int>(left.size());
    auto fullScale = [](const std::vector<int32_t>& in) {
        std::vector<int32_t> out;
        for (int32_t v : in)
            out.push_back(static_cast<int32_t>(static_cast<uint32_t>(std::clamp(v, -0x10000000, 0x0FFFFFFF)) << 3));
        return out;
    };
    const std::vector<int32_t> leftFull = fullScale(left), rightFull = fullScale(right);

    struct Format {
        int bits, layout, inputChannels, outputChannels;
    };
    const Format formats[] = {
        {16, CSampleContainer::kLayoutInterleaved, 2, 2}, {16, CSampleContainer::kLayoutInterleaved, 1, 1},
        {16, CSampleContainer::kLayoutInterleaved, 2, 1}, {16, CSampleContainer::kLayoutInterleaved, 1, 2},
        {32, CSampleContainer::kLayoutInterleaved, 2, 2}, {24, CSampleContainer::kLayoutInterleaved, 2, 2},
        {16, CSampleContainer::kLayoutPerChannel, 2, 2}};
    for (const Format& f : formats) {
        SCOPED_TRACE(testing::Message() << f.bits << " bits, layout " << f.layout << ", " << f.inputChannels << " -> "
                                        << f.outputChannels);
        CSampleContainer fixed, reference;
        for (CSampleContainer* c : {&fixed, &reference}) {
            c->SetInputFormat(32, 1, 44100, f.inputChannels);
            c->SetOutputFormat(f.bits, f.layout, -1, f.outputChannels);
        }
        const int32_t* fixedChannels[2] = {left.data(), right.data()};
        const int32_t* fullChannels[2] = {leftFull.data(), rightFull.data()};
        // Twice, so the second pass writes over the first one's output.
        for (int pass = 0; pass < 2; ++pass) {
            fixed.AddFixedSamples(fixedChannels, count - pass);
            reference.AddSamples(fullChannels, count - pass);
        }
        // The second pass adds one sample fewer, so this count shows that a call replaces the
        // earlier samples instead of appending.
        ASSERT_EQ(fixed.GetHeld(), count - 1);
        ASSERT_EQ(reference.GetHeld(), count - 1);
        const size_t bytes = static_cast<size_t>(count - 1) * static_cast<size_t>(f.bits / 8);
        if (f.layout == CSampleContainer::kLayoutInterleaved) {
            const size_t all = bytes * static_cast<size_t>(f.outputChannels);
            EXPECT_EQ(std::memcmp(fixed.GetInterleaved(nullptr), reference.GetInterleaved(nullptr), all), 0);
        } else {
            for (int c = 0; c < f.outputChannels; ++c)
                EXPECT_EQ(std::memcmp(fixed.GetChannel(c), reference.GetChannel(c), bytes), 0) << c;
        }
    }
}

}  // namespace
