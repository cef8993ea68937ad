#include "decode/sample_container.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

void CSampleContainer::SetInputFormat(int bits, int layout, int sampleRate, int channels)
{
    m_inputBits = bits;
    m_inputLayout = layout;
    m_inputSampleRate = sampleRate;
    m_inputChannels = channels;
}

void CSampleContainer::SetOutputFormat(int bits, int layout, int sampleRate, int channels)
{
    m_outputBits = bits;
    m_outputLayout = layout;
    m_outputSampleRate = sampleRate == -1 ? m_inputSampleRate : sampleRate;
    m_outputChannels = channels == -1 ? m_inputChannels : channels;
    m_capacity = kInitialCapacity;
    m_held = 0;
    Allocate();
}

void CSampleContainer::Grow(int count)
{
    m_capacity = count;
    Allocate();
}

void CSampleContainer::Allocate()
{
    const size_t bytes =
        static_cast<size_t>(std::max(m_outputBits, 0) / 8) * static_cast<size_t>(std::max(m_capacity, 0));
    const size_t channels = static_cast<size_t>(std::max(m_outputChannels, 0));
    if (m_outputLayout == kLayoutPerChannel) {
        m_channelBuffers.assign(channels, std::vector<uint8_t>(bytes));
    } else if (m_outputLayout == kLayoutInterleaved) {
        m_interleaved.assign(bytes * channels, 0);
    }
}

void CSampleContainer::AddSamples(const int32_t* const* channels, int count)
{
    if (count < 0 || m_outputBits < 8 || m_outputBits > 32 || m_inputBits < 1 || m_inputBits > 32)
        return;
    if (count > m_capacity)
        Grow(count);
    const int n = m_outputBits;
    const int bytes = n / 8;
    const int64_t half = n < 32 ? (int64_t{1} << (31 - n)) : 0;
    const int convert = std::min(m_inputChannels, m_outputChannels);
    if (n == 16 && m_inputBits == 32 && m_outputLayout == kLayoutInterleaved) {
        // The play pipeline's format: the same rounding, without the general case's branches.
        auto toPcm16 = [](int32_t s) { return static_cast<int16_t>((s < INT32_MAX - 0x7fff ? s + 0x8000 : s) >> 16); };
        const int stride = m_outputChannels;
        if (stride == 2 && convert == 2 && channels[0] && channels[1] && std::endian::native == std::endian::little) {
            // Stereo: both channels at once, through a block the compiler can vectorize.
            constexpr int kBlock = 256;
            int16_t block[2 * kBlock];
            for (int first = 0; first < count; first += kBlock) {
                const int length = std::min(kBlock, count - first);
                for (int i = 0; i < length; ++i) {
                    block[2 * i] = toPcm16(channels[0][first + i]);
                    block[2 * i + 1] = toPcm16(channels[1][first + i]);
                }
                std::memcpy(m_interleaved.data() + 4 * static_cast<size_t>(first), block,
                            4 * static_cast<size_t>(length));
            }
            m_held = count;
            return;
        }
        for (int c = 0; c < convert; ++c) {
            const int32_t* in = channels[c];
            if (in == nullptr)
                continue;
            uint8_t* target = m_interleaved.data() + 2 * c;
            for (int i = 0; i < count; ++i, target += 2 * stride) {
                const uint16_t out = static_cast<uint16_t>(toPcm16(in[i]));
                target[0] = static_cast<uint8_t>(out);
                target[1] = static_cast<uint8_t>(out >> 8);
            }
        }
        m_held = count;
        return;
    }
    for (int c = 0; c < convert; ++c) {
        const int32_t* in = channels[c];
        if (in == nullptr)
            continue;
        for (int i = 0; i < count; ++i) {
            // Round to the nearest output step; the largest values get no
            // half step, so they cannot overflow.
            int64_t s = static_cast<int32_t>(static_cast<uint32_t>(in[i]) << (32 - m_inputBits));
            if (s < (int64_t{1} << 31) - half)
                s += half;
            const uint32_t out = static_cast<uint32_t>(s >> (32 - n));
            uint8_t* target = nullptr;
            if (m_outputLayout == kLayoutInterleaved)
                target = m_interleaved.data() + (static_cast<size_t>(i) * m_outputChannels + c) * bytes;
            else if (m_outputLayout == kLayoutPerChannel)
                target = m_channelBuffers[c].data() + static_cast<size_t>(i) * bytes;
            else
                continue;
            for (int b = 0; b < bytes; ++b)
                target[b] = static_cast<uint8_t>(out >> (8 * b));
        }
    }
    m_held = count;
}

const uint8_t* CSampleContainer::GetInterleaved(int* held) const
{
    if (held)
        *held = m_held;
    return m_interleaved.data();
}

const uint8_t* CSampleContainer::GetChannel(int channel) const
{
    if (channel < 0 || static_cast<size_t>(channel) >= m_channelBuffers.size())
        return nullptr;
    return m_channelBuffers[channel].data();
}
