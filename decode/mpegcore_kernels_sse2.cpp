// The SSE2 kernels, for x86-64 CPUs without AVX2 (SSE2 is part of every
// x86-64 CPU): four subbands (IMDCT) or four time slots (synthesis DCT)
// per vector through the lane-generic transforms, and the synthesis window
// in doubles, where every product and sum is an exact integer. The results
// are the portable kernels' bit for bit.
#include "decode/mpegcore_kernels.h"

#include "decode/mpegcore_lanes.h"
#include "decode/mpegcore_tables.h"

#include <emmintrin.h>

#include <cstdint>
#include <type_traits>

namespace {

using mpegcore_tables::Tables;
using V = __m128i;

// a where mask is all ones, b where it is zero.
inline V select(V mask, V a, V b) { return _mm_xor_si128(b, _mm_and_si128(mask, _mm_xor_si128(a, b))); }

// Lanes whose count has bit `Bit` set, as a mask.
template <int Bit>
inline V countBit(V count)
{
    return _mm_srai_epi32(_mm_slli_epi32(count, 31 - Bit), 31);
}

// A Q30 constant c as mulQ30 below takes it, in every lane: |c|, what
// turns a value into the multiplier of |c| and what to add before the
// rounding shift, the correction included (see mulQ30).
struct Sse2Constant {
    V factor;
    V flip;
    V round;
    // For |c| < 2^30, the factor and the rounding term times 4 (zero for
    // larger constants): see mulQ30Narrow.
    V factor4;
    V round4;
    const Sse2Constant* negated;  // -c, where it is needed
};

// The transforms' constants in that form, under the core's table names.
struct Sse2Constants {
    Sse2Constant dct4_prescale[19][18];
    Sse2Constant dct_folded9[9][4];
    Sse2Constant dct_folded3[3][4];
    Sse2Constant window_long[4][36];
    Sse2Constant window_short[12];
    Sse2Constant window_long_negated[4][36];
    Sse2Constant window_short_negated[12];
};

Sse2Constant prepare(int32_t c)
{
    const uint32_t magnitude = c < 0 ? 0u - static_cast<uint32_t>(c) : static_cast<uint32_t>(c);
    // Modulo 2^64: taking 2|c| 2^30 off leaves bits 0..29 alone and takes
    // 2|c| off bits 30..61 modulo 2^32, which is all mulQ30 keeps of them.
    const uint64_t round = (uint64_t{1} << 29) + (c < 0 ? magnitude : 0) - (uint64_t{2} * magnitude << 30);
    const bool narrow = magnitude < (1u << 30);
    return {_mm_set1_epi32(static_cast<int32_t>(magnitude)),
            _mm_set1_epi32(c < 0 ? INT32_MAX : INT32_MIN),
            _mm_set1_epi64x(static_cast<int64_t>(round)),
            _mm_set1_epi32(narrow ? static_cast<int32_t>(4u * magnitude) : 0),
            _mm_set1_epi64x(narrow ? static_cast<int64_t>(4 * round) : 0),
            nullptr};
}

template <size_t N>
void prepareAll(const int32_t (&from)[N], Sse2Constant (&to)[N])
{
    for (size_t i = 0; i < N; ++i)
        to[i] = prepare(from[i]);
}

template <size_t N, size_t M>
void prepareAll(const int32_t (&from)[N][M], Sse2Constant (&to)[N][M])
{
    for (size_t i = 0; i < N; ++i)
        prepareAll(from[i], to[i]);
}

const Sse2Constants& constants()
{
    static const Sse2Constants* const prepared = [] {
        static Sse2Constants c;
        const Tables& t = mpegcore_tables::get();
        prepareAll(t.dct4_prescale, c.dct4_prescale);
        prepareAll(t.dct_folded9, c.dct_folded9);
        prepareAll(t.dct_folded3, c.dct_folded3);
        prepareAll(t.window_long, c.window_long);
        prepareAll(t.window_short, c.window_short);
        for (int type = 0; type < 4; ++type)
            for (int i = 0; i < 36; ++i) {
                c.window_long_negated[type][i] = prepare(-t.window_long[type][i]);
                c.window_long[type][i].negated = &c.window_long_negated[type][i];
            }
        for (int i = 0; i < 12; ++i) {
            c.window_short_negated[i] = prepare(-t.window_short[i]);
            c.window_short[i].negated = &c.window_short_negated[i];
        }
        return &c;
    }();
    return *prepared;
}

// Four 32-bit values. SSE2 has neither signed 32 x 32 -> 64 products nor
// shifts by a count per lane, so both are built here: the products from
// unsigned ones, the shifts (counts 0..7, all the transforms need) from
// shifts by 1, 2 and 4.
struct Sse2Lane {
    using V = __m128i;
    using C = Sse2Constant;
    using Constants = Sse2Constants;
    // Only for the windows, whose negations are prepared beside them.
    static const C& negate(const C& c) { return *c.negated; }
    static V zero() { return _mm_setzero_si128(); }
    static V set1(int32_t value) { return _mm_set1_epi32(value); }
    static V add(V a, V b) { return _mm_add_epi32(a, b); }
    static V sub(V a, V b) { return _mm_sub_epi32(a, b); }
    // With u = a + 2^31 (unsigned: a ^ INT32_MIN), a c + 2^29 is
    // u c + 2^29 - 2^31 c for c >= 0; for c < 0, with -u = ~u + 1 - 2^32
    // (~u: a ^ INT32_MAX), it is ~u |c| + |c| + 2^29 - 2^31 |c|. As 2^31 |c|
    // is a whole multiple of 2^30, the rounded product is the unsigned
    // product plus the rounding term, shifted, less 2|c|; that last term is
    // taken off the rounding term ahead (see prepare).
    static V mulQ30(V a, const C& c) { return shuffle(mulQ30Shuffled(a, c)); }
    static V mulQ30Shuffled(V a, const C& c)
    {
        const V multiplier = _mm_xor_si128(a, c.flip);
        const V even = _mm_add_epi64(_mm_mul_epu32(multiplier, c.factor), c.round);
        const V odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(multiplier, 32), c.factor), c.round);
        // Bits 30..61 of the 64-bit values, lanes 0, 2, 1, 3.
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(_mm_srli_epi64(even, 30)),
                                               _mm_castsi128_ps(_mm_srli_epi64(odd, 30)), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    // The unsigned product plus the rounding term stays below 2^62, so for
    // |c| < 2^30 the same with 4|c| fits in 64 bits and holds the bits wanted
    // in its upper half: no shifts.
    static V mulQ30Narrow(V a, const C& c) { return shuffle(mulQ30NarrowShuffled(a, c)); }
    static V mulQ30NarrowShuffled(V a, const C& c)
    {
        const V multiplier = _mm_xor_si128(a, c.flip);
        const V even = _mm_add_epi64(_mm_mul_epu32(multiplier, c.factor4), c.round4);
        const V odd = _mm_add_epi64(_mm_mul_epu32(_mm_srli_epi64(multiplier, 32), c.factor4), c.round4);
        // The upper halves, lanes 0, 2, 1, 3.
        return _mm_castps_si128(_mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(3, 1, 3, 1)));
    }
    // Lanes 0, 2, 1, 3 back in order (and in order to 0, 2, 1, 3).
    static V shuffle(V a) { return _mm_shuffle_epi32(a, _MM_SHUFFLE(3, 1, 2, 0)); }
    static V half(V a) { return _mm_add_epi32(_mm_srai_epi32(a, 1), _mm_and_si128(a, _mm_set1_epi32(1))); }
    static V sra(V a, int bits) { return _mm_srai_epi32(a, bits); }
    static V shl(V a, int bits) { return _mm_slli_epi32(a, bits); }
    static V bitAnd(V a, V b) { return _mm_and_si128(a, b); }
    static V min(V a, V b) { return select(_mm_cmpgt_epi32(a, b), b, a); }
    static V max(V a, V b) { return select(_mm_cmpgt_epi32(a, b), a, b); }
    static V sign(V a, V s)
    {
        const V negative = _mm_srai_epi32(s, 31);
        const V signedValue = _mm_sub_epi32(_mm_xor_si128(a, negative), negative);
        return _mm_andnot_si128(_mm_cmpeq_epi32(s, _mm_setzero_si128()), signedValue);
    }
    static V sraVar(V a, V bits)
    {
        a = select(countBit<0>(bits), _mm_srai_epi32(a, 1), a);
        a = select(countBit<1>(bits), _mm_srai_epi32(a, 2), a);
        return select(countBit<2>(bits), _mm_srai_epi32(a, 4), a);
    }
    static V shlVar(V a, V bits)
    {
        a = select(countBit<0>(bits), _mm_slli_epi32(a, 1), a);
        a = select(countBit<1>(bits), _mm_slli_epi32(a, 2), a);
        return select(countBit<2>(bits), _mm_slli_epi32(a, 4), a);
    }
    // |a|, with |INT32_MIN| taken as INT32_MAX.
    static V magnitude(V a)
    {
        const V negative = _mm_srai_epi32(a, 31);
        const V absolute = _mm_sub_epi32(_mm_xor_si128(a, negative), negative);
        return _mm_sub_epi32(absolute, _mm_srli_epi32(absolute, 31));
    }
    static V greaterEqual(V a, int32_t b) { return _mm_cmpgt_epi32(a, _mm_set1_epi32(b - 1)); }
};

// The same where every lane shifts by the same count, as most groups do
// (quiet subbands, neighbouring time slots of one level): one shift each.
struct Sse2UniformLane : Sse2Lane {
    static V count(V bits) { return _mm_and_si128(bits, _mm_setr_epi32(-1, 0, 0, 0)); }
    static V sraVar(V a, V bits) { return _mm_sra_epi32(a, count(bits)); }
    static V shlVar(V a, V bits) { return _mm_sll_epi32(a, count(bits)); }
};

bool uniform(V shift) { return _mm_movemask_epi8(_mm_cmpeq_epi32(shift, _mm_shuffle_epi32(shift, 0))) == 0xFFFF; }

V load(const int32_t* p) { return _mm_loadu_si128(reinterpret_cast<const V*>(p)); }

void store(int32_t* p, V value) { _mm_storeu_si128(reinterpret_cast<V*>(p), value); }

// Rows of a 4 x 4 block become its columns.
inline void transpose4(V* r)
{
    const V t0 = _mm_unpacklo_epi32(r[0], r[1]), t1 = _mm_unpackhi_epi32(r[0], r[1]);
    const V t2 = _mm_unpacklo_epi32(r[2], r[3]), t3 = _mm_unpackhi_epi32(r[2], r[3]);
    r[0] = _mm_unpacklo_epi64(t0, t2);
    r[1] = _mm_unpackhi_epi64(t0, t2);
    r[2] = _mm_unpacklo_epi64(t1, t3);
    r[3] = _mm_unpackhi_epi64(t1, t3);
}

// Four rows of 18 values (one subband each) as 18 column vectors, and back.
void loadColumns18(const int32_t* rows, V* columns)
{
    for (int q = 0; q < 4; ++q) {
        V* block = columns + 4 * q;
        for (int l = 0; l < 4; ++l)
            block[l] = load(rows + 18 * l + 4 * q);
        transpose4(block);
    }
    auto tail = [&](int l) { return _mm_loadl_epi64(reinterpret_cast<const V*>(rows + 18 * l + 16)); };
    const V t0 = _mm_unpacklo_epi32(tail(0), tail(1)), t1 = _mm_unpacklo_epi32(tail(2), tail(3));
    columns[16] = _mm_unpacklo_epi64(t0, t1);
    columns[17] = _mm_unpackhi_epi64(t0, t1);
}

void storeColumns18(const V* columns, int32_t* rows)
{
    for (int q = 0; q < 4; ++q) {
        V block[4] = {columns[4 * q], columns[4 * q + 1], columns[4 * q + 2], columns[4 * q + 3]};
        transpose4(block);
        for (int l = 0; l < 4; ++l)
            store(rows + 18 * l + 4 * q, block[l]);
    }
    const V t0 = _mm_unpacklo_epi32(columns[16], columns[17]), t1 = _mm_unpackhi_epi32(columns[16], columns[17]);
    auto tail = [&](int l, V pair) { _mm_storel_epi64(reinterpret_cast<V*>(rows + 18 * l + 16), pair); };
    tail(0, t0);
    tail(1, _mm_unpackhi_epi64(t0, t0));
    tail(2, t1);
    tail(3, _mm_unpackhi_epi64(t1, t1));
}

// 32-bit values from the 64-bit ones of the even and the odd lanes, each
// shifted down by 28 and limited to the 32-bit range.
V narrowQ28(V even, V odd)
{
    const __m128 low = _mm_shuffle_ps(_mm_castsi128_ps(_mm_srli_epi64(even, 28)),
                                      _mm_castsi128_ps(_mm_srli_epi64(odd, 28)), _MM_SHUFFLE(2, 0, 2, 0));
    const __m128 high = _mm_shuffle_ps(_mm_castsi128_ps(even), _mm_castsi128_ps(odd), _MM_SHUFFLE(3, 1, 3, 1));
    const V value = _mm_shuffle_epi32(_mm_castps_si128(low), _MM_SHUFFLE(3, 1, 2, 0));
    const V top = _mm_shuffle_epi32(_mm_castps_si128(high), _MM_SHUFFLE(3, 1, 2, 0));
    // In range while the top 32 bits lie in [-2^27, 2^27).
    const V over = _mm_cmpgt_epi32(top, _mm_set1_epi32((1 << 27) - 1));
    const V under = _mm_cmpgt_epi32(_mm_set1_epi32(-(1 << 27)), top);
    return select(under, _mm_set1_epi32(INT32_MIN), select(over, _mm_set1_epi32(INT32_MAX), value));
}

// The alias butterflies have cs > 0 and ca < 0, so with the lines biased
// to unsigned values (u = x + 2^31) every product is an unsigned one:
// lower cs - upper ca = uL cs + uU |ca| - 2^31 (cs + |ca|) and
// upper cs + lower ca = uU cs - uL |ca| - 2^31 (cs - |ca|).
struct AliasConstants {
    bool usable;
    V cs[2], csOdd[2], ka[2], kaOdd[2];
    V lowerBias[2][2], upperBias[2][2];  // [butterflies 4h..4h+3][even, odd lanes]
};

const AliasConstants& aliasConstants()
{
    static const AliasConstants prepared = [] {
        const Tables& t = mpegcore_tables::get();
        AliasConstants a{};
        a.usable = true;
        for (int i = 0; i < 8; ++i)
            a.usable = a.usable && t.alias_cs[i] > 0 && t.alias_ca[i] < 0;
        if (!a.usable)
            return a;
        for (int h = 0; h < 2; ++h) {
            const int32_t* cs = t.alias_cs + 4 * h;
            const int32_t* ca = t.alias_ca + 4 * h;
            a.cs[h] = _mm_setr_epi32(cs[0], 0, cs[2], 0);
            a.csOdd[h] = _mm_setr_epi32(cs[1], 0, cs[3], 0);
            a.ka[h] = _mm_setr_epi32(-ca[0], 0, -ca[2], 0);
            a.kaOdd[h] = _mm_setr_epi32(-ca[1], 0, -ca[3], 0);
            for (int parity = 0; parity < 2; ++parity) {
                auto bias = [](int64_t value) { return value << 31; };
                const int i0 = parity, i1 = parity + 2;
                a.lowerBias[h][parity] = _mm_set_epi64x(bias(int64_t{cs[i1]} - ca[i1]), bias(int64_t{cs[i0]} - ca[i0]));
                a.upperBias[h][parity] = _mm_set_epi64x(bias(int64_t{cs[i1]} + ca[i1]), bias(int64_t{cs[i0]} + ca[i0]));
            }
        }
        return a;
    }();
    return prepared;
}

void aliasSse2(mpeg_fixed_t* lines, int subbands)
{
    const AliasConstants& a = aliasConstants();
    if (!a.usable) {
        mpegcore_kernels_portable().alias(lines, subbands);
        return;
    }
    const V bias = _mm_set1_epi32(INT32_MIN);
    for (int sb = 1; sb < subbands; ++sb) {
        mpeg_fixed_t* boundary = lines + 18 * sb;
        for (int h = 0; h < 2; ++h) {
            // Butterflies 4h..4h+3: the lines below the boundary read backwards.
            int32_t* below = boundary - 4 - 4 * h;
            int32_t* above = boundary + 4 * h;
            const V lower = _mm_xor_si128(_mm_shuffle_epi32(load(below), _MM_SHUFFLE(0, 1, 2, 3)), bias);
            const V upper = _mm_xor_si128(load(above), bias);
            const V lowerOdd = _mm_srli_epi64(lower, 32), upperOdd = _mm_srli_epi64(upper, 32);
            const V newLower = narrowQ28(
                _mm_sub_epi64(_mm_add_epi64(_mm_mul_epu32(lower, a.cs[h]), _mm_mul_epu32(upper, a.ka[h])),
                              a.lowerBias[h][0]),
                _mm_sub_epi64(_mm_add_epi64(_mm_mul_epu32(lowerOdd, a.csOdd[h]), _mm_mul_epu32(upperOdd, a.kaOdd[h])),
                              a.lowerBias[h][1]));
            const V newUpper = narrowQ28(
                _mm_sub_epi64(_mm_sub_epi64(_mm_mul_epu32(upper, a.cs[h]), _mm_mul_epu32(lower, a.ka[h])),
                              a.upperBias[h][0]),
                _mm_sub_epi64(_mm_sub_epi64(_mm_mul_epu32(upperOdd, a.csOdd[h]), _mm_mul_epu32(lowerOdd, a.kaOdd[h])),
                              a.upperBias[h][1]));
            store(below, _mm_shuffle_epi32(newLower, _MM_SHUFFLE(0, 1, 2, 3)));
            store(above, newUpper);
        }
    }
}

// Whether overlapAdd's limits can change nothing in a group whose lanes all
// shift by s: every IMDCT output in [-2^(30-s), 2^(30-s)) and every stored
// overlap in [-2^29, 2^29). Then the outputs in Q27 lie within +-2^29 and
// the sums within +-(2^29 + 2^28), inside both limits (as they almost
// always are).
// v ^ (v >> 31) is below 2^p exactly where -2^p <= v < 2^p.
bool withinLimits(const V* out, const V* saved, int s)
{
    V outBits = _mm_setzero_si128(), savedBits = _mm_setzero_si128();
    for (int i = 0; i < 36; ++i)
        outBits = _mm_or_si128(outBits, _mm_xor_si128(out[i], _mm_srai_epi32(out[i], 31)));
    for (int i = 0; i < 18; ++i)
        savedBits = _mm_or_si128(savedBits, _mm_xor_si128(saved[i], _mm_srai_epi32(saved[i], 31)));
    const V above = _mm_or_si128(_mm_srl_epi32(outBits, _mm_cvtsi32_si128(30 - s)), _mm_srli_epi32(savedBits, 29));
    return _mm_movemask_epi8(_mm_cmpeq_epi32(above, _mm_setzero_si128())) == 0xFFFF;
}

// overlapAdd without the limits, where withinLimits holds.
void overlapAddWithinLimits(const V* out, int s, V* overlap, V* samples, V inversion)
{
    const V up = _mm_cvtsi32_si128(s - 1);
    for (int i = 0; i < 18; ++i) {
        V sum = _mm_add_epi32(_mm_sll_epi32(out[i], up), _mm_srai_epi32(overlap[i], 1));
        if (i & 1)
            sum = Sse2Lane::sign(sum, inversion);
        samples[i] = _mm_slli_epi32(sum, 1);
        overlap[i] = _mm_slli_epi32(_mm_sll_epi32(out[18 + i], up), 1);
    }
}

// One group of four subbands from the scaled lines to the overlap-added
// samples.
template <class L>
void imdctGroup(V* x, V shift, int blockType, bool mixed, V* saved, V* samples, const Sse2Constants& t)
{
    using namespace mpegcore_lanes;
    V out[36];
    for (int k = 0; k < 18; ++k)
        x[k] = shiftDown<L>(x[k], shift);
    if (blockType == 0) {
        imdctLong<L, true>(x, t.window_long[0], out, t);
    } else if (blockType != 2) {
        imdctLong<L>(x, t.window_long[blockType], out, t);
    } else {
        imdctShort<L>(x, out, t);
        if (mixed) {
            // The first two subbands of a mixed block are long blocks.
            V longOut[36];
            imdctLong<L, true>(x, t.window_long[0], longOut, t);
            for (int i = 0; i < 36; ++i)
                out[i] = _mm_castpd_si128(_mm_move_sd(_mm_castsi128_pd(out[i]), _mm_castsi128_pd(longOut[i])));
        }
    }
    const V inversion = _mm_setr_epi32(1, -1, 1, -1);
    if constexpr (std::is_same_v<L, Sse2UniformLane>) {
        const int s = _mm_cvtsi128_si32(shift);
        if (withinLimits(out, saved, s)) {
            overlapAddWithinLimits(out, s, saved, samples, inversion);
            return;
        }
    }
    overlapAdd<L>(out, shift, saved, samples, inversion);
}

void imdctSse2(const mpeg_fixed_t* lines, int blockType, bool mixed, int subbands, mpeg_fixed_t (*overlap)[18],
               mpeg_fixed_t (*sbsample)[32])
{
    using namespace mpegcore_lanes;
    const Sse2Constants& t = constants();
    const V inversion = _mm_setr_epi32(1, -1, 1, -1);
    for (int group = 0; group < 8; ++group) {
        const int first = 4 * group;
        V saved[18], samples[18];
        loadColumns18(overlap[first], saved);
        if (first >= subbands) {
            // No lines: the samples are the stored overlap alone (Q28 to Q27
            // and back, the lowest value limited as overlapAdd does), and
            // the overlap becomes zero.
            const V lowest = _mm_set1_epi32(-((1 << 30) - 1));
            for (int i = 0; i < 18; ++i) {
                V sum = Sse2Lane::max(_mm_srai_epi32(saved[i], 1), lowest);
                if (i & 1)
                    sum = Sse2Lane::sign(sum, inversion);
                samples[i] = _mm_slli_epi32(sum, 1);
                saved[i] = _mm_setzero_si128();
            }
        } else {
            V x[18];
            loadColumns18(lines + 18 * first, x);
            const V shift = laneShift<Sse2Lane, kImdctFirstShift, kImdctLastShift, 29>(x, 18);
            const bool mixedHere = mixed && group == 0;
            if (uniform(shift))
                imdctGroup<Sse2UniformLane>(x, shift, blockType, mixedHere, saved, samples, t);
            else
                imdctGroup<Sse2Lane>(x, shift, blockType, mixedHere, saved, samples, t);
        }
        storeColumns18(saved, overlap[first]);
        for (int i = 0; i < 18; ++i)
            store(sbsample[i] + first, samples[i]);
    }
}

// The ring as doubles, so the window converts each value once, not at each
// of its reads; kept beside the ring through one call.
using DoubleRing = double[16][64];

void toDoubles(const int32_t* from, double* to)
{
    for (int i = 0; i < 64; i += 4) {
        const V values = load(from + i);
        _mm_store_pd(to + i, _mm_cvtepi32_pd(values));
        _mm_store_pd(to + i + 2, _mm_cvtepi32_pd(_mm_unpackhi_epi64(values, values)));
    }
}

// The 512-tap window over the ring for one time slot, in doubles: a ring
// value is below 2^31 and a window value below 2^17, so each product and
// each output's sum of 16 stays an exact integer, and the order of the sums
// does not matter. Then as synthOutput: round, limit, take the 32 bits from
// kWindowShift on, here as limit, scale (exact) and round down. Outputs
// 16h..16h+15 (blocks 2h and 2h + 1) read 16 values in a row from each
// entry.
template <int H>
void windowHalf(const Tables& t, const DoubleRing& ring, unsigned int phase, int32_t* out)
{
    using namespace mpegcore_lanes;
    static_assert(kSynthEvenOffset[2 * H + 1] == kSynthEvenOffset[2 * H] + 8);
    static_assert(kSynthOddOffset[2 * H + 1] == kSynthOddOffset[2 * H] + 8);
    static_assert(kWindowShift == 9, "the limits below are for a shift of 9");
    constexpr int kEvenStart = kSynthEvenOffset[2 * H];
    constexpr int kOddStart = kSynthOddOffset[2 * H];
    __m128d sums[8];
    for (__m128d& sum : sums)
        sum = _mm_setzero_pd();
    for (int m = 0; m < 8; ++m) {
        const double* even = ring[(phase + 2 * m) & 15] + kEvenStart;
        const double* odd = ring[(phase + 2 * m + 1) & 15] + kOddStart;
        const double* windowEven = t.synth_window_even_double[m] + 16 * H;
        const double* windowOdd = t.synth_window_odd_double[m] + 16 * H;
        // The pair's two products first: one add per tap pair on each sum's
        // chain.
        for (int p = 0; p < 8; ++p) {
            const __m128d fromEven = _mm_mul_pd(_mm_load_pd(even + 2 * p), _mm_load_pd(windowEven + 2 * p));
            const __m128d fromOdd = _mm_mul_pd(_mm_load_pd(odd + 2 * p), _mm_load_pd(windowOdd + 2 * p));
            sums[p] = _mm_add_pd(sums[p], _mm_add_pd(fromEven, fromOdd));
        }
    }
    const __m128d low = _mm_set1_pd(-static_cast<double>(kWindowLimit) - static_cast<double>(kWindowRound));
    const __m128d high = _mm_set1_pd(static_cast<double>(kWindowLimit) - 1 - static_cast<double>(kWindowRound));
    const __m128d round = _mm_set1_pd(static_cast<double>(kWindowRound));
    const __m128d scale = _mm_set1_pd(1.0 / (1 << kWindowShift));
    V pairs[8];
    for (int p = 0; p < 8; ++p) {
        const __m128d limited = _mm_min_pd(_mm_max_pd(sums[p], low), high);
        const __m128d scaled = _mm_mul_pd(_mm_add_pd(limited, round), scale);
        const V truncated = _mm_cvttpd_epi32(scaled);
        // Truncation rounds negative fractions up: take one off there.
        const __m128d above = _mm_cmpgt_pd(_mm_cvtepi32_pd(truncated), scaled);
        pairs[p] = _mm_add_epi32(truncated, _mm_shuffle_epi32(_mm_castpd_si128(above), _MM_SHUFFLE(2, 0, 2, 0)));
    }
    for (int q = 0; q < 4; ++q)
        store(out + 16 * H + 4 * q, _mm_unpacklo_epi64(pairs[2 * q], pairs[2 * q + 1]));
}

void windowSse2(const Tables& t, const DoubleRing& ring, unsigned int phase, int32_t* out)
{
    windowHalf<0>(t, ring, phase, out);
    windowHalf<1>(t, ring, phase, out);
}

void synthesizeSse2(const mpeg_fixed_t (*sbsample)[32], int slots, mpeg_fixed_t (*ring)[64], unsigned int phase,
                    bool halfRate, mpeg_fixed_t* pcm)
{
    using namespace mpegcore_lanes;
    const Tables& t = mpegcore_tables::get();
    const Sse2Constants& prepared = constants();
    alignas(16) DoubleRing ringDoubles;
    for (int e = 0; e < 16; ++e)
        toDoubles(ring[e], ringDoubles[e]);
    // Per slot the 32 DCT outputs, x[32] = 0 and slack for the reversed reads.
    alignas(16) int32_t rows[4][36];
    alignas(16) int32_t scaled[4][32];
    for (int32_t* row : rows)
        _mm_store_si128(reinterpret_cast<V*>(row + 32), _mm_setzero_si128());
    for (int first = 0; first < slots; first += 4) {
        const int count = slots - first < 4 ? slots - first : 4;
        // The block floating point shift is one per time slot, so it is
        // taken and applied on the slot's own row, one shift for all values.
        V shifts[4];
        for (int l = 0; l < count; ++l) {
            V row[8];
            V largest = _mm_setzero_si128();
            for (int q = 0; q < 8; ++q) {
                row[q] = load(sbsample[first + l] + 4 * q);
                largest = Sse2Lane::max(largest, Sse2Lane::magnitude(row[q]));
            }
            largest = Sse2Lane::max(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(1, 0, 3, 2)));
            largest = Sse2Lane::max(largest, _mm_shuffle_epi32(largest, _MM_SHUFFLE(2, 3, 0, 1)));
            shifts[l] = shiftForLargest<Sse2Lane, kSynthFirstShift, kSynthLastShift, 102>(largest);
            for (int q = 0; q < 8; ++q)
                store(scaled[l] + 4 * q, shiftDown<Sse2UniformLane>(row[q], shifts[l]));
        }
        for (int l = count; l < 4; ++l)
            for (int q = 0; q < 8; ++q)
                store(scaled[l] + 4 * q, _mm_setzero_si128());
        V x[32], y[32];
        for (int c = 0; c < 8; ++c) {
            V* block = x + 4 * c;
            for (int l = 0; l < 4; ++l)
                block[l] = load(scaled[l] + 4 * c);
            transpose4(block);
        }
        dctII<Sse2Lane, 32>(x, y, prepared);
        for (int c = 0; c < 8; ++c) {
            transpose4(y + 4 * c);
            for (int l = 0; l < count; ++l)
                store(rows[l] + 4 * c, synthToRing<Sse2UniformLane>(y[4 * c + l], shifts[l]));
        }
        for (int l = 0; l < count; ++l) {
            phase = (phase + 15) & 15;
            int32_t* entry = ring[phase];
            for (int q = 0; q < 8; ++q) {
                store(entry + 4 * q, load(rows[l] + 4 * q));
                store(entry + 32 + 4 * q, _mm_shuffle_epi32(load(rows[l] + 29 - 4 * q), _MM_SHUFFLE(0, 1, 2, 3)));
            }
            toDoubles(entry, ringDoubles[phase]);
            const int s = first + l;
            if (halfRate) {
                alignas(16) int32_t out[32];
                windowSse2(t, ringDoubles, phase, out);
                for (int j = 0; j < 16; ++j)
                    pcm[16 * s + j] = out[2 * j];
            } else {
                windowSse2(t, ringDoubles, phase, pcm + 32 * s);
            }
        }
    }
}

}  // namespace

const mpegcore_kernels* mpegcore_kernels_sse2()
{
    static const mpegcore_kernels table = {aliasSse2, imdctSse2, synthesizeSse2};
    return &table;
}
