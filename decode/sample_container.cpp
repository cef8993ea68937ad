/*
 * Turns one decoded frame at a time into output bytes, either interleaved or one buffer per
 * channel. The input format is set first, then the output format, which also allocates the
 * buffers. Samples then arrive either at full scale or in the core's fixed point. The fixed-point
 * route writes 16-bit interleaved output directly where it can, and otherwise scales into scratch
 * vectors and hands these to the full-scale route. Each accepted frame overwrites the previous one
 * from the start of the buffer, so a reader must take the bytes before the next frame is added.
 */
#include "decode/sample_container.h"

#include <algorithm>
#include <bit>
#include <climits>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int32_t kFixedOne = 0x10000000;  // 1.0 in the core's fixed point

// A fixed-point sample limited to [-1.0, 1.0) and shifted to full scale.
int32_t fullScale(int32_t sample)
{
    // The limit comes first so that the shift by 3 fits in 32 bits: 0x0fffffff becomes 0x7ffffff8
    // and -0x10000000 becomes the lowest int32_t. Shifting as unsigned avoids a left shift of a
    // negative number.
    return static_cast<int32_t>(static_cast<uint32_t>(std::clamp(sample, -kFixedOne, kFixedOne - 1)) << 3);
}

// The 16-bit sample AddSamples makes of fullScale(sample): the half step
// added and the limits taken after the shift, so nothing can overflow.
int16_t fixedToPcm16(int32_t sample)
{
    // Drops 13 bits in two steps, 28 fraction bits to 15. For 1.0, 0x10000000 >> 12 is 65536, and
    // (65536 + 1) >> 1 is 32768, which the limit turns into 32767.
    return static_cast<int16_t>(std::clamp(((sample >> 12) + 1) >> 1, -32768, 32767));
}

// The index counts 16-bit samples, not bytes. The copy keeps the machine's byte order, so callers
// use it only where that is little-endian.
void storePcm16(uint8_t* bytes, size_t index, int32_t sample)
{
    const int16_t value = fixedToPcm16(sample);
    std::memcpy(bytes + 2 * index, &value, sizeof value);
}

}  // namespace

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
    // The value -1 is resolved here, once, so the input format has to be set beforehand; changing
    // it later does not alter the output's rate or channels.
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

// Capacity counts samples per channel: 512 samples of 16 bits take 1024 bytes per channel, or 2048
// in one stereo interleaved buffer. Negative settings count as zero. The old contents are replaced
// by zeros and the storage may move, so pointers handed out earlier no longer hold.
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
    // Growing wipes the buffer, which costs nothing here because the new frame replaces the old
    // one anyway.
    if (count > m_capacity)
        Grow(count);
    const int n = m_outputBits;
    const int bytes = n / 8;
    // Half of one output step on the 32-bit scale, for example 128 for 24-bit output. At 32 bits
    // nothing is dropped, and the shift count would be negative.
    const int64_t half = n < 32 ? (int64_t{1} << (31 - n)) : 0;
    const int convert = std::min(m_inputChannels, m_outputChannels);
    if (n == 16 && m_inputBits == 32 && m_outputLayout == kLayoutInterleaved) {
        // The play pipeline's format: the same rounding, without the general case's branches.
        auto toPcm16 = [](int32_t s) { return static_cast<int16_t>((s < INT32_MAX - 0x7fff ? s + 0x8000 : s) >> 16); };
        const int stride = m_outputChannels;
        if (stride == 2 && convert == 2 && channels[0] && channels[1] && std::endian::native == std::endian::little) {
            // Stereo: both channels at once, through a block the compiler can vectorize.
            constexpr int kBlock = 256;
            // A local array cannot overlap the input, and each frame in it takes 4 bytes, hence
            // the factor 4 in the copy below.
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
                // Writing the bytes one by one, low byte first, gives little-endian output on any
                // machine.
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
            // With 24-bit output the bound is 0x7fffff80. A sample at or above it is only shifted
            // and yields 0x7fffff, the largest value, where adding 128 would have carried it out
            // of range.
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

void CSampleContainer::AddFixedSamples(const int32_t* const* channels, int count)
{
    if (count < 0)
        return;
    const int convert = std::min({m_inputChannels, m_outputChannels, 2});
    // The direct pass below handles only 32-bit input to 16-bit interleaved output on a
    // little-endian machine; every other combination is scaled first and goes through AddSamples,
    // which also sets the held count.
    if (m_inputBits != 32 || m_outputBits != 16 || m_outputLayout != kLayoutInterleaved ||
        std::endian::native != std::endian::little) {
        const int32_t* scaled[2] = {nullptr, nullptr};
        for (int c = 0; c < convert; ++c) {
            if (channels[c] == nullptr)
                continue;
            // The scratch vectors are members, so their memory is reused from frame to frame.
            m_scaled[c].resize(static_cast<size_t>(count));
            for (int i = 0; i < count; ++i)
                m_scaled[c][static_cast<size_t>(i)] = fullScale(channels[c][i]);
            scaled[c] = m_scaled[c].data();
        }
        AddSamples(scaled, count);
        return;
    }
    if (count > m_capacity)
        Grow(count);
    uint8_t* out = m_interleaved.data();
    const int stride = m_outputChannels;
    int done = 0;
    if (stride == 2 && convert == 2 && channels[0] && channels[1]) {
        const int32_t* left = channels[0];
        const int32_t* right = channels[1];
#if defined(__SSE2__)
        // Eight frames a turn: rounded and shifted, packed with saturation,
        // then interleaved.
        const __m128i one = _mm_set1_epi32(1);
        // Same arithmetic as fixedToPcm16 without its limit. After the shift by 12 the values lie
        // within 2^19 of zero, so adding 1 cannot overflow.
        auto round = [&](const int32_t* p) {
            const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            return _mm_srai_epi32(_mm_add_epi32(_mm_srai_epi32(v, 12), one), 1);
        };
        for (; done + 8 <= count; done += 8) {
            // The saturating pack does the job of the limit: 32768 becomes 32767. Each register
            // then holds eight samples of one channel.
            const __m128i l = _mm_packs_epi32(round(left + done), round(left + done + 4));
            const __m128i r = _mm_packs_epi32(round(right + done), round(right + done + 4));
            // The low halves give frames 0 to 3 as left, right pairs and the high halves frames 4
            // to 7, 32 bytes a turn. The stores are unaligned because the vector's bytes carry no
            // 16-byte guarantee.
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * done), _mm_unpacklo_epi16(l, r));
            _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 4 * done + 16), _mm_unpackhi_epi16(l, r));
        }
#endif
        // Finishes what the eight-frame loop left, such as the last 4 of 20 frames, or does the
        // whole frame without SSE2. Both loops must round alike, or samples would differ by
        // position.
        for (; done < count; ++done) {
            storePcm16(out, 2 * static_cast<size_t>(done), left[done]);
            storePcm16(out, 2 * static_cast<size_t>(done) + 1, right[done]);
        }
    } else {
        for (int c = 0; c < convert; ++c) {
            const int32_t* in = channels[c];
            if (in == nullptr)
                continue;
            for (int i = 0; i < count; ++i)
                storePcm16(out, static_cast<size_t>(i) * stride + c, in[i]);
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
    // Buffers per channel are created only for that layout, so an object used only for interleaved
    // output gets null for any channel.
    if (channel < 0 || static_cast<size_t>(channel) >= m_channelBuffers.size())
        return nullptr;
    return m_channelBuffers[channel].data();
}
