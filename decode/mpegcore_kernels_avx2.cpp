// The AVX2 kernels: eight subbands (IMDCT) or eight time slots (synthesis
// DCT) per vector through the lane-generic transforms, and the synthesis
// window with 64-bit products. This file is compiled with -mavx2 and runs
// only after the CPU check, so everything in it has internal linkage and
// it calls no inline function of other headers that could be emitted here
// in AVX2 form and then shared with portable code.
#include "decode/mpegcore_kernels.h"

#include "decode/mpegcore_lanes.h"
#include "decode/mpegcore_tables.h"

#include <immintrin.h>

#include <cstdint>

namespace {

using mpegcore_tables::Tables;
using V = __m256i;

struct Avx2Lane {
    using V = __m256i;
    using C = int32_t;
    using Constants = mpegcore_tables::Tables;
    static C negate(C c) { return -c; }
    static V zero() { return _mm256_setzero_si256(); }
    static V set1(int32_t value) { return _mm256_set1_epi32(value); }
    static V add(V a, V b) { return _mm256_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm256_sub_epi32(a, b); }
    // 64-bit products of the even and the odd lanes, bits 30..61 of each
    // rounded product put back in place.
    static V mulQ30(V a, int32_t c)
    {
        const V factor = _mm256_set1_epi32(c);
        const V round = _mm256_set1_epi64x(int64_t{1} << 29);
        const V even = _mm256_add_epi64(_mm256_mul_epi32(a, factor), round);
        const V odd = _mm256_add_epi64(_mm256_mul_epi32(_mm256_srli_epi64(a, 32), factor), round);
        return _mm256_blend_epi32(_mm256_srli_epi64(even, 30), _mm256_slli_epi64(odd, 2), 0xAA);
    }
    static V mulQ30Narrow(V a, int32_t c) { return mulQ30(a, c); }
    static V half(V a) { return _mm256_add_epi32(_mm256_srai_epi32(a, 1), _mm256_and_si256(a, _mm256_set1_epi32(1))); }
    static V sra(V a, int bits) { return _mm256_srai_epi32(a, bits); }
    static V shl(V a, int bits) { return _mm256_slli_epi32(a, bits); }
    static V bitAnd(V a, V b) { return _mm256_and_si256(a, b); }
    static V min(V a, V b) { return _mm256_min_epi32(a, b); }
    static V max(V a, V b) { return _mm256_max_epi32(a, b); }
    static V sign(V a, V s) { return _mm256_sign_epi32(a, s); }
    static V sraVar(V a, V bits) { return _mm256_srav_epi32(a, bits); }
    static V shlVar(V a, V bits) { return _mm256_sllv_epi32(a, bits); }
    static V magnitude(V a) { return _mm256_min_epu32(_mm256_abs_epi32(a), _mm256_set1_epi32(INT32_MAX)); }
    static V greaterEqual(V a, int32_t b) { return _mm256_cmpgt_epi32(a, _mm256_set1_epi32(b - 1)); }
};

V load(const int32_t* p) { return _mm256_loadu_si256(reinterpret_cast<const V*>(p)); }

void store(int32_t* p, V value) { _mm256_storeu_si256(reinterpret_cast<V*>(p), value); }

// Rows of an 8 x 8 block become its columns.
[[gnu::always_inline]] inline void transpose8(V* r)
{
    const V t0 = _mm256_unpacklo_epi32(r[0], r[1]), t1 = _mm256_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm256_unpacklo_epi32(r[2], r[3]), t3 = _mm256_unpackhi_epi32(r[2], r[3]);
    const V t4 = _mm256_unpacklo_epi32(r[4], r[5]), t5 = _mm256_unpackhi_epi32(r[4], r[5]);
    const V t6 = _mm256_unpacklo_epi32(r[6], r[7]), t7 = _mm256_unpackhi_epi32(r[6], r[7]);
    const V u0 = _mm256_unpacklo_epi64(t0, t2), u1 = _mm256_unpackhi_epi64(t0, t2);
    const V u2 = _mm256_unpacklo_epi64(t1, t3), u3 = _mm256_unpackhi_epi64(t1, t3);
    const V u4 = _mm256_unpacklo_epi64(t4, t6), u5 = _mm256_unpackhi_epi64(t4, t6);
    const V u6 = _mm256_unpacklo_epi64(t5, t7), u7 = _mm256_unpackhi_epi64(t5, t7);
    r[0] = _mm256_permute2x128_si256(u0, u4, 0x20);
    r[1] = _mm256_permute2x128_si256(u1, u5, 0x20);
    r[2] = _mm256_permute2x128_si256(u2, u6, 0x20);
    r[3] = _mm256_permute2x128_si256(u3, u7, 0x20);
    r[4] = _mm256_permute2x128_si256(u0, u4, 0x31);
    r[5] = _mm256_permute2x128_si256(u1, u5, 0x31);
    r[6] = _mm256_permute2x128_si256(u2, u6, 0x31);
    r[7] = _mm256_permute2x128_si256(u3, u7, 0x31);
}

// Eight rows of 18 values (one subband each) as 18 column vectors, and back.
void loadColumns18(const int32_t* rows, V* columns)
{
    for (int half = 0; half < 2; ++half) {
        V* block = columns + 8 * half;
        for (int l = 0; l < 8; ++l)
            block[l] = load(rows + 18 * l + 8 * half);
        transpose8(block);
    }
    // The last two values of each row, without gathers (slow on some CPUs).
    __m128i low[2], high[2];
    for (int half = 0; half < 2; ++half) {
        auto tail = [&](int l) {
            return _mm_loadl_epi64(reinterpret_cast<const __m128i*>(rows + 18 * (4 * half + l) + 16));
        };
        const __m128i t0 = _mm_unpacklo_epi32(tail(0), tail(1)), t1 = _mm_unpacklo_epi32(tail(2), tail(3));
        low[half] = _mm_unpacklo_epi64(t0, t1);
        high[half] = _mm_unpackhi_epi64(t0, t1);
    }
    columns[16] = _mm256_set_m128i(low[1], low[0]);
    columns[17] = _mm256_set_m128i(high[1], high[0]);
}

void storeColumns18(const V* columns, int32_t* rows)
{
    for (int half = 0; half < 2; ++half) {
        V block[8];
        for (int l = 0; l < 8; ++l)
            block[l] = columns[8 * half + l];
        transpose8(block);
        for (int l = 0; l < 8; ++l)
            store(rows + 18 * l + 8 * half, block[l]);
    }
    alignas(32) int32_t tail[2][8];
    store(tail[0], columns[16]);
    store(tail[1], columns[17]);
    for (int l = 0; l < 8; ++l) {
        rows[18 * l + 16] = tail[0][l];
        rows[18 * l + 17] = tail[1][l];
    }
}

// The eight butterflies of a boundary at once: the lines below it read
// backwards, 64-bit products of the even and the odd lanes, each result
// limited to 60 bits and taken from bit 28 on.
void aliasAvx2(mpeg_fixed_t* lines, int subbands)
{
    const Tables& t = mpegcore_tables::get();
    const V reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    const V cs = load(t.alias_cs), ca = load(t.alias_ca);
    const V csOdd = _mm256_srli_epi64(cs, 32), caOdd = _mm256_srli_epi64(ca, 32);
    const V low = _mm256_set1_epi64x(-(int64_t{1} << 59));
    const V high = _mm256_set1_epi64x((int64_t{1} << 59) - 1);
    auto limit = [&](V value) {
        value = _mm256_blendv_epi8(value, low, _mm256_cmpgt_epi64(low, value));
        return _mm256_blendv_epi8(value, high, _mm256_cmpgt_epi64(value, high));
    };
    auto merge = [&](V even, V odd) {
        return _mm256_blend_epi32(_mm256_srli_epi64(limit(even), 28), _mm256_slli_epi64(limit(odd), 4), 0xAA);
    };
    for (int sb = 1; sb < subbands; ++sb) {
        mpeg_fixed_t* a = lines + 18 * sb;
        const V lower = _mm256_permutevar8x32_epi32(load(a - 8), reverse);
        const V upper = load(a);
        const V lowerOdd = _mm256_srli_epi64(lower, 32), upperOdd = _mm256_srli_epi64(upper, 32);
        const V newLower =
            merge(_mm256_sub_epi64(_mm256_mul_epi32(lower, cs), _mm256_mul_epi32(upper, ca)),
                  _mm256_sub_epi64(_mm256_mul_epi32(lowerOdd, csOdd), _mm256_mul_epi32(upperOdd, caOdd)));
        const V newUpper =
            merge(_mm256_add_epi64(_mm256_mul_epi32(upper, cs), _mm256_mul_epi32(lower, ca)),
                  _mm256_add_epi64(_mm256_mul_epi32(upperOdd, csOdd), _mm256_mul_epi32(lowerOdd, caOdd)));
        store(a - 8, _mm256_permutevar8x32_epi32(newLower, reverse));
        store(a, newUpper);
    }
}

void imdctAvx2(const mpeg_fixed_t* lines, int blockType, bool mixed, int subbands, mpeg_fixed_t (*overlap)[18],
               mpeg_fixed_t (*sbsample)[32])
{
    using namespace mpegcore_lanes;
    const Tables& t = mpegcore_tables::get();
    const V inversion = _mm256_setr_epi32(1, -1, 1, -1, 1, -1, 1, -1);
    for (int group = 0; group < 4; ++group) {
        const int first = 8 * group;
        V saved[18], samples[18];
        loadColumns18(overlap[first], saved);
        if (first >= subbands) {
            // No lines: the samples are the stored overlap alone (Q28 to Q27
            // and back, the lowest value limited as overlapAdd does), and
            // the overlap becomes zero.
            const V lowest = _mm256_set1_epi32(-((1 << 30) - 1));
            for (int i = 0; i < 18; ++i) {
                V sum = _mm256_max_epi32(_mm256_srai_epi32(saved[i], 1), lowest);
                if (i & 1)
                    sum = _mm256_sign_epi32(sum, inversion);
                store(sbsample[i] + first, _mm256_slli_epi32(sum, 1));
            }
            // The group's eight rows of 18 lie in a row: 18 stores of 8.
            for (int i = 0; i < 18; ++i)
                store(overlap[first] + 8 * i, _mm256_setzero_si256());
            continue;
        }
        V x[18], out[36];
        loadColumns18(lines + 18 * first, x);
        const V shift = imdctInput<Avx2Lane>(x);
        if (blockType != 2) {
            imdctLong<Avx2Lane>(x, t.window_long[blockType], out, t);
        } else {
            imdctShort<Avx2Lane>(x, out, t);
            if (mixed && group == 0) {
                // The first two subbands of a mixed block are long blocks.
                V longOut[36];
                imdctLong<Avx2Lane>(x, t.window_long[0], longOut, t);
                for (int i = 0; i < 36; ++i)
                    out[i] = _mm256_blend_epi32(out[i], longOut[i], 0x03);
            }
        }
        overlapAdd<Avx2Lane>(out, shift, saved, samples, inversion);
        storeColumns18(saved, overlap[first]);
        for (int i = 0; i < 18; ++i)
            store(sbsample[i] + first, samples[i]);
    }
}

// The 512-tap window over the ring for one time slot: 64-bit products of
// the even and the odd lanes, summed apart and merged at the end.
void windowAvx2(const Tables& t, const int32_t (*ring)[64], unsigned int phase, int32_t* out)
{
    using namespace mpegcore_lanes;
    V evenSums[4], oddSums[4];
    for (int b = 0; b < 4; ++b)
        evenSums[b] = oddSums[b] = _mm256_setzero_si256();
    for (int m = 0; m < 8; ++m) {
        const int32_t* even = ring[(phase + 2 * m) & 15];
        const int32_t* odd = ring[(phase + 2 * m + 1) & 15];
        for (int b = 0; b < 4; ++b) {
            const int32_t(*w)[2][8] = t.synth_window_pairs[m][b];
            const V fromEven = load(even + kSynthEvenOffset[b]);
            const V fromOdd = load(odd + kSynthOddOffset[b]);
            evenSums[b] = _mm256_add_epi64(evenSums[b], _mm256_mul_epi32(fromEven, load(w[0][0])));
            evenSums[b] = _mm256_add_epi64(evenSums[b], _mm256_mul_epi32(fromOdd, load(w[1][0])));
            oddSums[b] = _mm256_add_epi64(oddSums[b], _mm256_mul_epi32(_mm256_srli_epi64(fromEven, 32), load(w[0][1])));
            oddSums[b] = _mm256_add_epi64(oddSums[b], _mm256_mul_epi32(_mm256_srli_epi64(fromOdd, 32), load(w[1][1])));
        }
    }
    // As synthOutput: round, limit, take the 32 bits from kWindowShift on.
    const V round = _mm256_set1_epi64x(kWindowRound);
    const V low = _mm256_set1_epi64x(-kWindowLimit);
    const V high = _mm256_set1_epi64x(kWindowLimit - 1);
    auto limit = [&](V value) {
        value = _mm256_add_epi64(value, round);
        value = _mm256_blendv_epi8(value, low, _mm256_cmpgt_epi64(low, value));
        return _mm256_blendv_epi8(value, high, _mm256_cmpgt_epi64(value, high));
    };
    for (int b = 0; b < 4; ++b) {
        const V evenOut = _mm256_srli_epi64(limit(evenSums[b]), kWindowShift);
        const V oddOut = _mm256_slli_epi64(limit(oddSums[b]), 32 - kWindowShift);
        store(out + 8 * b, _mm256_blend_epi32(evenOut, oddOut, 0xAA));
    }
}

void synthesizeAvx2(const mpeg_fixed_t (*sbsample)[32], int slots, mpeg_fixed_t (*ring)[64], unsigned int phase,
                    bool halfRate, mpeg_fixed_t* pcm)
{
    using namespace mpegcore_lanes;
    const Tables& t = mpegcore_tables::get();
    const V reverse = _mm256_setr_epi32(7, 6, 5, 4, 3, 2, 1, 0);
    // Per slot the 32 DCT outputs, x[32] = 0 and slack for the reversed reads.
    alignas(32) int32_t rows[8][40] = {};
    for (int first = 0; first < slots; first += 8) {
        const int count = slots - first < 8 ? slots - first : 8;
        V x[32], y[32];
        for (int c = 0; c < 4; ++c) {
            V* block = x + 8 * c;
            for (int l = 0; l < 8; ++l)
                block[l] = l < count ? load(sbsample[first + l] + 8 * c) : _mm256_setzero_si256();
            transpose8(block);
        }
        const V shift = synthInput<Avx2Lane>(x);
        dctII<Avx2Lane, 32>(x, y, t);
        for (V& value : y)
            value = synthToRing<Avx2Lane>(value, shift);
        for (int c = 0; c < 4; ++c) {
            transpose8(y + 8 * c);
            for (int l = 0; l < 8; ++l)
                store(rows[l] + 8 * c, y[8 * c + l]);
        }
        for (int l = 0; l < count; ++l) {
            phase = (phase + 15) & 15;
            int32_t* entry = ring[phase];
            for (int b = 0; b < 4; ++b) {
                store(entry + 8 * b, load(rows[l] + 8 * b));
                store(entry + 32 + 8 * b, _mm256_permutevar8x32_epi32(load(rows[l] + 25 - 8 * b), reverse));
            }
            const int s = first + l;
            if (halfRate) {
                alignas(32) int32_t out[32];
                windowAvx2(t, ring, phase, out);
                for (int j = 0; j < 16; ++j)
                    pcm[16 * s + j] = out[2 * j];
            } else {
                windowAvx2(t, ring, phase, pcm + 32 * s);
            }
        }
    }
}

}  // namespace

extern const mpegcore_kernels mpegcore_kernels_avx2_table;
const mpegcore_kernels mpegcore_kernels_avx2_table = {aliasAvx2, imdctAvx2, synthesizeAvx2};
