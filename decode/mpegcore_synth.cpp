// Polyphase synthesis filter bank: a 32-point DCT per subband sample time,
// kept in a ring of the last 16 outputs per channel, and the 512-tap
// window over that ring.
#include "decode/mpegcore.h"
#include "decode/mpegcore_tables.h"

#include <cstring>

namespace {

using mpegcore_tables::Tables;

#if defined(__x86_64__) && !defined(__clang__) && !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
#define MPEGCORE_HOT __attribute__((target_clones("avx2", "default")))
#else
#define MPEGCORE_HOT
#endif

// The window: 16 taps per output over the ring of slot vectors.
MPEGCORE_HOT void applyWindow(const Tables& t, const mpeg_fixed_t (*ring)[64], unsigned int phase, int64_t* acc)
{
    for (int j = 0; j < 32; ++j)
        acc[j] = 0;
    for (int m = 0; m < 8; ++m) {
        const mpeg_fixed_t* even = ring[(phase + 2 * m) & 15];
        const mpeg_fixed_t* odd = ring[(phase + 2 * m + 1) & 15] + 32;
        const int32_t* windowEven = t.window_even[m];
        const int32_t* windowOdd = t.window_odd[m];
        for (int j = 0; j < 32; ++j)
            acc[j] += int64_t{even[j]} * windowEven[j] + int64_t{odd[j]} * windowOdd[j];
    }
}

inline mpeg_fixed_t saturate(int64_t value)
{
    if (value > INT32_MAX)
        return INT32_MAX;
    if (value < INT32_MIN)
        return INT32_MIN;
    return static_cast<mpeg_fixed_t>(value);
}

// DCT-II of n points, X[m] = sum x[k] cos((2k+1) m pi / 2n), by the
// even/odd split: the even outputs are the half-size DCT of the folded
// sums, the odd outputs a half-size matrix over the folded differences.
inline void dctBase(const int64_t* x, int64_t* out, const Tables&)
{
    out[0] = x[0];
}

template <int N>
void dctStep(const int64_t* x, int64_t* out, const Tables& t);

template <>
void dctStep<1>(const int64_t* x, int64_t* out, const Tables& t)
{
    dctBase(x, out, t);
}

template <int N>
const int32_t (&oddMatrix(const Tables& t))[N / 2][N / 2];

template <>
const int32_t (&oddMatrix<32>(const Tables& t))[16][16] { return t.dct_odd32; }
template <>
const int32_t (&oddMatrix<16>(const Tables& t))[8][8] { return t.dct_odd16; }
template <>
const int32_t (&oddMatrix<8>(const Tables& t))[4][4] { return t.dct_odd8; }
template <>
const int32_t (&oddMatrix<4>(const Tables& t))[2][2] { return t.dct_odd4; }
template <>
const int32_t (&oddMatrix<2>(const Tables& t))[1][1] { return t.dct_odd2; }

template <int N>
void dctStep(const int64_t* x, int64_t* out, const Tables& t)
{
    constexpr int H = N / 2;
    int64_t sums[H], differences[H], even[H];
    for (int k = 0; k < H; ++k) {
        sums[k] = x[k] + x[N - 1 - k];
        differences[k] = x[k] - x[N - 1 - k];
    }
    dctStep<H>(sums, even, t);
    const auto& matrix = oddMatrix<N>(t);
    for (int m = 0; m < H; ++m) {
        out[2 * m] = even[m];
        int64_t acc = 0;
        for (int k = 0; k < H; ++k)
            acc += differences[k] * matrix[m][k];
        out[2 * m + 1] = (acc + (int64_t{1} << 25)) >> 26;
    }
}

}  // namespace

void mpegcore_synth_init(mpegcore_synth* synth)
{
    mpegcore_synth_mute(synth);
    synth->phase = 0;
    synth->pcm.samplerate = 0;
    synth->pcm.channels = 0;
    synth->pcm.length = 0;
}

void mpegcore_synth_mute(mpegcore_synth* synth)
{
    std::memset(synth->filter, 0, sizeof synth->filter);
}

void mpegcore_synth_frame(mpegcore_synth* synth, const mpegcore_frame* frame)
{
    const Tables& t = mpegcore_tables::get();
    const int channels = mpegcore_header_channels(&frame->header);
    const int slots = mpegcore_header_subband_samples(&frame->header);
    const bool half = frame->options & MPEGCORE_OPTION_HALFSAMPLERATE;

    synth->pcm.samplerate = frame->header.samplerate / (half ? 2 : 1);
    synth->pcm.channels = static_cast<uint16_t>(channels);
    synth->pcm.length = static_cast<uint16_t>(32 * slots / (half ? 2 : 1));

    unsigned int phase = synth->phase;
    for (int s = 0; s < slots; ++s) {
        phase = (phase + 15) & 15;
        for (int ch = 0; ch < channels; ++ch) {
            int64_t in[32], x[32];
            for (int sb = 0; sb < 32; ++sb)
                in[sb] = frame->sbsample[ch][s][sb];
            dctStep<32>(in, x, t);

            // The 64-value vector of this time slot, from the DCT's 32 by symmetry.
            mpeg_fixed_t* v = synth->filter[ch][phase];
            for (int j = 0; j < 16; ++j) {
                v[j] = saturate(x[16 + j]);
                v[32 + j] = saturate(-x[16 - j]);
                v[48 + j] = saturate(-x[j]);
            }
            v[16] = 0;
            for (int j = 17; j < 32; ++j)
                v[j] = saturate(-x[48 - j]);

            int64_t acc[32];
            applyWindow(t, synth->filter[ch], phase, acc);
            mpeg_fixed_t* out = synth->pcm.samples[ch] + (half ? 16 : 32) * s;
            for (int j = 0; j < 32; j += (half ? 2 : 1))
                *out++ = saturate((acc[j] + (1 << 15)) >> 16);
        }
    }
    synth->phase = phase;
}
