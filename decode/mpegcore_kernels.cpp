// The portable kernels, one value at a time, and the choice of kernels.
#include "decode/mpegcore_kernels.h"

#include "decode/mpegcore_lanes.h"
#include "decode/mpegcore_tables.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string>

#if MPEGCORE_AVX2_KERNELS
extern const mpegcore_kernels mpegcore_kernels_avx2_table;
#endif

namespace {

using mpegcore_tables::Tables;

// One 32-bit value; the same operations as the AVX2 lanes.
struct ScalarLane {
    using V = int32_t;
    using C = int32_t;
    using Constants = mpegcore_tables::Tables;
    static C negate(C c) { return -c; }
    static V zero() { return 0; }
    static V set1(int32_t value) { return value; }
    // Goes through unsigned so that overflow wraps like a vector lane; signed overflow would be
    // undefined.
    static V add(V a, V b) { return static_cast<V>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b)); }
    static V sub(V a, V b) { return static_cast<V>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)); }
    // Adds half a unit before the shift, so ties round upwards: 3 times 0.5 (c = 2^29) gives 2,
    // and -3 times 0.5 gives -1.
    static V mulQ30(V a, int32_t c) { return static_cast<V>((int64_t{a} * c + (int64_t{1} << 29)) >> 30); }
    static V mulQ30Narrow(V a, int32_t c) { return mulQ30(a, c); }
    // Rounds ties upwards without forming a + 1, which could overflow: 5 gives 3 and -5 gives -2.
    static V half(V a) { return (a >> 1) + (a & 1); }
    static V sra(V a, int bits) { return a >> bits; }
    static V shl(V a, int bits) { return static_cast<V>(static_cast<uint32_t>(a) << bits); }
    static V bitAnd(V a, V b) { return a & b; }
    static V min(V a, V b) { return std::min(a, b); }
    static V max(V a, V b) { return std::max(a, b); }
    static V sign(V a, V s) { return s < 0 ? sub(0, a) : (s == 0 ? 0 : a); }
    static V sraVar(V a, V bits) { return a >> bits; }
    static V shlVar(V a, V bits) { return shl(a, bits); }
    // |a|, with |INT32_MIN| taken as INT32_MAX.
    static V magnitude(V a) { return a == INT32_MIN ? INT32_MAX : (a < 0 ? -a : a); }
    // Returns a mask, all bits set or none, for use with bitAnd.
    static V greaterEqual(V a, int32_t b) { return a >= b ? -1 : 0; }
};

mpeg_fixed_t saturate(int64_t value)
{
    return static_cast<mpeg_fixed_t>(std::clamp<int64_t>(value, INT32_MIN, INT32_MAX));
}

void aliasPortable(mpeg_fixed_t* lines, int subbands)
{
    const Tables& t = mpegcore_tables::get();
    for (int sb = 1; sb < subbands; ++sb) {
        mpeg_fixed_t* a = lines + 18 * sb;
        for (int i = 0; i < 8; ++i) {
            const int64_t lower = a[-1 - i];
            const int64_t upper = a[i];
            a[-1 - i] = saturate((lower * t.alias_cs[i] - upper * t.alias_ca[i]) >> 28);
            a[i] = saturate((upper * t.alias_cs[i] + lower * t.alias_ca[i]) >> 28);
        }
    }
}

void imdctPortable(const mpeg_fixed_t* lines, int blockType, bool mixed, int subbands, mpeg_fixed_t (*overlap)[18],
                   mpeg_fixed_t (*sbsample)[32])
{
    const Tables& t = mpegcore_tables::get();
    // Subbands at or past `subbands` skip the transform but still go through overlapAdd with zero
    // output, because Layer III carries half of each block into the next granule.
    for (int sb = 0; sb < 32; ++sb) {
        int32_t out[36] = {};
        int32_t shift = mpegcore_lanes::kImdctFirstShift;
        if (sb < subbands) {
            int32_t x[18];
            std::copy(lines + 18 * sb, lines + 18 * sb + 18, x);
            shift = mpegcore_lanes::imdctInput<ScalarLane>(x);
            // In a mixed short block the two lowest subbands still take the long transform, with
            // window 0 because type 2 has no long window of its own.
            if (blockType != 2 || (mixed && sb < 2))
                mpegcore_lanes::imdctLong<ScalarLane>(x, t.window_long[blockType == 2 ? 0 : blockType], out, t);
            else
                mpegcore_lanes::imdctShort<ScalarLane>(x, out, t);
        }
        int32_t samples[18];
        mpegcore_lanes::overlapAdd<ScalarLane>(out, shift, overlap[sb], samples, (sb & 1) ? -1 : 1);
        // Turns the layout round: the 18 values of one subband become one column across 18 time
        // slots.
        for (int i = 0; i < 18; ++i)
            sbsample[i][sb] = samples[i];
    }
}

void windowPortable(const Tables& t, const int32_t (*ring)[64], unsigned int phase, int32_t* out)
{
    using namespace mpegcore_lanes;
    int64_t acc[32] = {};
    for (int m = 0; m < 8; ++m) {
        // Phase marks the newest slot and higher positions are older, wrapping at 16: with phase
        // 14, m = 0 reads slots 14 and 15 and m = 1 reads 0 and 1. Eight passes cover the whole
        // ring.
        const int32_t* even = ring[(phase + 2 * m) & 15];
        const int32_t* odd = ring[(phase + 2 * m + 1) & 15];
        for (int b = 0; b < 4; ++b) {
            const int32_t* fromEven = even + kSynthEvenOffset[b];
            const int32_t* fromOdd = odd + kSynthOddOffset[b];
            const int32_t* windowEven = t.synth_window_even[m] + 8 * b;
            const int32_t* windowOdd = t.synth_window_odd[m] + 8 * b;
            int64_t* sums = acc + 8 * b;
            for (int l = 0; l < 8; ++l)
                sums[l] += int64_t{fromEven[l]} * windowEven[l] + int64_t{fromOdd[l]} * windowOdd[l];
        }
    }
    // Each output is converted only after its sixteen products have been summed in 64 bits.
    for (int j = 0; j < 32; ++j)
        out[j] = synthOutput(acc[j]);
}

// Phase is passed by value, so the caller must move its own copy back by `slots`, modulo 16,
// before the next call: 18 slots from phase 0 end at 14.
void synthesizePortable(const mpeg_fixed_t (*sbsample)[32], int slots, mpeg_fixed_t (*ring)[64], unsigned int phase,
                        bool halfRate, mpeg_fixed_t* pcm)
{
    const Tables& t = mpegcore_tables::get();
    for (int s = 0; s < slots; ++s) {
        int32_t x[32], y[32];
        std::copy(sbsample[s], sbsample[s] + 32, x);
        const int32_t shift = mpegcore_lanes::synthInput<ScalarLane>(x);
        mpegcore_lanes::dctII<ScalarLane, 32>(x, y, t);
        // Brings each slot back from its own input scaling before it is stored; the window sums 16
        // slots and knows nothing of their shifts.
        for (int k = 0; k < 32; ++k)
            y[k] = mpegcore_lanes::synthToRing<ScalarLane>(y[k], shift);
        // One step back modulo 16, so 0 goes to 15 and the oldest slot is overwritten.
        phase = (phase + 15) & 15;
        int32_t* entry = ring[phase];
        for (int k = 0; k < 32; ++k)
            entry[k] = y[k];
        entry[32] = 0;
        // Mirrors the upper half: entry[33] is y[31] and entry[63] is y[1], so the window can read
        // straight runs.
        for (int i = 1; i < 32; ++i)
            entry[32 + i] = y[32 - i];
        int32_t out[32];
        windowPortable(t, ring, phase, out);
        // Half rate keeps the even outputs, packed 16 per slot, so slot 3 fills pcm[48..63]. The
        // ring is updated just as at full rate.
        if (halfRate) {
            for (int j = 0; j < 16; ++j)
                pcm[16 * s + j] = out[2 * j];
        } else {
            std::copy(out, out + 32, pcm + 32 * s);
        }
    }
}

const mpegcore_kernels kPortable = {aliasPortable, imdctPortable, synthesizePortable};

}  // namespace

const mpegcore_kernels& mpegcore_kernels_portable() { return kPortable; }

// Null when the AVX2 kernels are not built in or the processor lacks AVX2, so the caller must test
// the result.
const mpegcore_kernels* mpegcore_kernels_avx2()
{
#if MPEGCORE_AVX2_KERNELS
    // Needed in case this runs during static initialisation, before the processor data has been
    // set up.
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2"))
        return &mpegcore_kernels_avx2_table;
#endif
    return nullptr;
}

#if !MPEGCORE_SSE2_KERNELS
const mpegcore_kernels* mpegcore_kernels_sse2() { return nullptr; }
#endif

// The limit is a ceiling, not a demand: "sse2" rules out AVX2 but still falls back to portable
// where SSE2 is unavailable. Null or unknown text sets no ceiling.
const mpegcore_kernels& mpegcore_kernels_choose(const char* limit)
{
    const std::string cap = limit ? limit : "";
    if (cap != "sse2" && cap != "portable")
        if (const mpegcore_kernels* avx2 = mpegcore_kernels_avx2())
            return *avx2;
    if (cap != "portable")
        if (const mpegcore_kernels* sse2 = mpegcore_kernels_sse2())
            return *sse2;
    return kPortable;
}

const mpegcore_kernels& mpegcore_kernels_select()
{
    // Chosen once, on the first call, with thread-safe initialisation; later changes to the
    // environment variable have no effect.
    static const mpegcore_kernels& chosen = mpegcore_kernels_choose(std::getenv("ORVANE_DECODER_KERNELS"));
    return chosen;
}
