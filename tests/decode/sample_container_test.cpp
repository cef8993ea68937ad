#include "decode/sample_container.h"

#include <gtest/gtest.h>

#include <vector>

namespace {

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
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    EXPECT_EQ(container.GetCapacity(), 512);
    EXPECT_EQ(container.GetOutputSampleRate(), 48000);
    EXPECT_EQ(container.GetOutputChannels(), 2);
    std::vector<int32_t> left(1152), right(1152);
    for (int i = 0; i < 1152; ++i) {
        left[i] = i << 16;
        right[i] = -(i << 16);
    }
    const int32_t* channels[2] = {left.data(), right.data()};
    container.AddSamples(channels, 1152);
    EXPECT_EQ(container.GetCapacity(), 1152);
    int held = 0;
    container.GetInterleaved(&held);
    EXPECT_EQ(held, 1152);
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
    const std::vector<int32_t> input = {0x7fffff, 0x000080, -0x800000};
    const int32_t* channels[1] = {input.data()};
    container.AddSamples(channels, 3);
    const uint8_t* bytes = container.GetChannel(0);
    ASSERT_NE(bytes, nullptr);
    EXPECT_EQ(static_cast<int16_t>(bytes[0] | (bytes[1] << 8)), 32767);
    EXPECT_EQ(static_cast<int16_t>(bytes[2] | (bytes[3] << 8)), 1);
    EXPECT_EQ(static_cast<int16_t>(bytes[4] | (bytes[5] << 8)), -32768);
}

}  // namespace
