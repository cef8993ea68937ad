// Lane-generic arithmetic of the core's transforms: the same templates run
// on one value at a time in the portable kernels, on four at a time in the
// SSE2 and on eight in the AVX2 kernels, so all give bit-identical results.
// A lane policy L gives the vector type L::V and its operations, and the
// form L::C in which L::mulQ30 takes its constants, found in L::Constants
// under the names of the core's tables. L::mulQ30Narrow is the same product
// for constants below 1 (2^30) in magnitude, which some lanes take more
// cheaply: the cosines of the odd DCT sizes but -1, the windows of normal
// and short blocks, and the DCT-IV factors below 1. Its arithmetic wraps
// at 32 bits, and the callers keep every value in a range where it never
// has to (the bounds are noted where the values are scaled).
#pragma once

#include "decode/mpegcore_tables.h"

#include <cstdint>

namespace mpegcore_lanes {

template <class L, int M>
inline void dctIV(const typename L::V* x, typename L::V* out, const typename L::Constants& t);

// Lanes whose products come out in another lane order before a last
// shuffle: L::mulQ30Shuffled and L::mulQ30NarrowShuffled leave that
// shuffle out, L::shuffle (its own inverse) does it. A sum of products
// then takes the shuffle once.
template <class L>
concept ShuffledProducts = requires(typename L::V v)
{
    L::shuffle(v);
};

// DCT-II of the odd sizes 3 and 9: the input folded around its middle
// value and a small matrix. A function of its own: inlined into the IMDCT
// it makes the IMDCT slower (measured).
template <class L, int N>
[[gnu::noinline]] void dctIIOdd(const typename L::V* x, typename L::V* out, const typename L::Constants& t)
{
    using V = typename L::V;
    static_assert(N == 3 || N == 9);
    // cos((2(N-1-k)+1) m pi / 2N) = (-1)^m cos((2k+1) m pi / 2N); the
    // middle value has cos(m pi / 2).
    constexpr int H = (N - 1) / 2;
    const typename L::C(*matrix)[4] = N == 9 ? t.dct_folded9 : t.dct_folded3;
    V sums[H], differences[H];
    V total = x[H];
    for (int k = 0; k < H; ++k) {
        sums[k] = L::add(x[k], x[N - 1 - k]);
        differences[k] = L::sub(x[k], x[N - 1 - k]);
        total = L::add(total, sums[k]);
    }
    out[0] = total;
    constexpr bool kShuffled = ShuffledProducts<L>;
    V middle = x[H];
    if constexpr (kShuffled)
        middle = L::shuffle(middle);
    const V negatedMiddle = L::sub(L::zero(), middle);
    // Unrolled, so that the test below is settled in compiling.
#pragma GCC unroll 8
    for (int m = 1; m < N; ++m) {
        const V* folded = (m & 1) ? differences : sums;
        V acc = (m & 1) ? L::zero() : ((m & 2) ? negatedMiddle : middle);
#pragma GCC unroll 4
        for (int k = 0; k < H; ++k) {
            // The cosine is -1 at (2k + 1) m = 2N (N = 9: m = 6, k = 1).
            const bool wide = (2 * k + 1) * m % (2 * N) == 0;
            if constexpr (kShuffled)
                acc = L::add(acc,
                             wide ? L::mulQ30Shuffled(folded[k], matrix[m][k])
                                  : L::mulQ30NarrowShuffled(folded[k], matrix[m][k]));
            else
                acc = L::add(acc, wide ? L::mulQ30(folded[k], matrix[m][k]) : L::mulQ30Narrow(folded[k], matrix[m][k]));
        }
        if constexpr (kShuffled)
            acc = L::shuffle(acc);
        out[m] = acc;
    }
}

// DCT-II, X[m] = sum x[k] cos((2k+1) m pi / 2N). Even sizes split into a
// half-size DCT-II of the folded sums (even outputs) and a half-size
// DCT-IV of the folded differences (odd outputs); the odd sizes 3 and 9
// are dctIIOdd.
template <class L, int N>
inline void dctII(const typename L::V* x, typename L::V* out, const typename L::Constants& t)
{
    using V = typename L::V;
    if constexpr (N == 1) {
        out[0] = x[0];
    } else if constexpr (N % 2 == 0) {
        constexpr int H = N / 2;
        V sums[H], differences[H], even[H], odd[H];
        for (int k = 0; k < H; ++k) {
            sums[k] = L::add(x[k], x[N - 1 - k]);
            differences[k] = L::sub(x[k], x[N - 1 - k]);
        }
        dctII<L, H>(sums, even, t);
        dctIV<L, H>(differences, odd, t);
        for (int m = 0; m < H; ++m) {
            out[2 * m] = even[m];
            out[2 * m + 1] = odd[m];
        }
    } else {
        dctIIOdd<L, N>(x, out, t);
    }
}

// DCT-IV, X[m] = sum x[k] cos((2k+1)(2m+1) pi / 4M). With
// y[k] = 2 cos((2k+1) pi / 4M) x[k], the DCT-II of y gives X[m] + X[m-1]
// (2 X[0] at m = 0), so the outputs follow as running differences. The
// factor is at least 1 exactly where 6k + 3 < 4M (it is never 1).
template <class L, int M>
inline void dctIV(const typename L::V* x, typename L::V* out, const typename L::Constants& t)
{
    using V = typename L::V;
    const typename L::C* scale = t.dct4_prescale[M];
    constexpr int kWide = (4 * M - 3 + 5) / 6;
    V y[M], c[M];
    for (int k = 0; k < kWide; ++k)
        y[k] = L::mulQ30(x[k], scale[k]);
    for (int k = kWide; k < M; ++k)
        y[k] = L::mulQ30Narrow(x[k], scale[k]);
    dctII<L, M>(y, c, t);
    out[0] = L::half(c[0]);
    for (int m = 1; m < M; ++m)
        out[m] = L::sub(c[m], out[m - 1]);
}

// Block floating point: each lane (a subband in the IMDCT, a time slot in
// the synthesis DCT) works with 28 - s fraction bits, s the smallest shift
// from `first` on that keeps the lane's largest input times the transform's
// largest gain on any intermediate value below 2^31. The gains are 28 for
// the 18-point and 9.5 for the 6-point DCT-IV, 101.4 for the 32-point
// DCT-II; the thresholds use 29 and 102. Quiet lanes keep up to 27 fraction
// bits, which matters: errors in these stages reach the output about 5.7
// times louder (the synthesis gain).
template <class L, int First, int Last, int Gain>
inline typename L::V shiftForLargest(typename L::V largest)
{
    using V = typename L::V;
    V shift = L::set1(First);
    for (int s = First; s < Last; ++s) {
        constexpr int64_t kOne = 1;
        const int32_t threshold = static_cast<int32_t>((kOne << (31 + s)) / Gain);
        shift = L::sub(shift, L::greaterEqual(largest, threshold));
    }
    return shift;
}

template <class L, int First, int Last, int Gain>
inline typename L::V laneShift(const typename L::V* x, int count)
{
    typename L::V largest = L::zero();
    for (int i = 0; i < count; ++i)
        largest = L::max(largest, L::magnitude(x[i]));
    return shiftForLargest<L, First, Last, Gain>(largest);
}

// x / 2^s rounded, for shifts of at least 1: the half of x / 2^(s-1)
// rounded up.
template <class L>
inline typename L::V shiftDown(typename L::V x, typename L::V shift)
{
    return L::half(L::sraVar(x, L::sub(shift, L::set1(1))));
}

// IMDCT lanes: shifts 1..5, enough for any 32-bit line value.
constexpr int kImdctFirstShift = 1;
constexpr int kImdctLastShift = 5;

template <class L>
inline typename L::V imdctInput(typename L::V* x)
{
    const typename L::V shift = laneShift<L, kImdctFirstShift, kImdctLastShift, 29>(x, 18);
    for (int k = 0; k < 18; ++k)
        x[k] = shiftDown<L>(x[k], shift);
    return shift;
}

// IMDCT of a long block with its window: 18 lines to 36 values. The
// windows of normal blocks stay below 1 (Narrow); those of start and stop
// blocks reach it.
template <class L, bool Narrow = false>
inline void imdctLong(const typename L::V* x, const typename L::C* window, typename L::V* out,
                      const typename L::Constants& t)
{
    using V = typename L::V;
    auto windowed = [](V y, const typename L::C& w) {
        if constexpr (Narrow)
            return L::mulQ30Narrow(y, w);
        else
            return L::mulQ30(y, w);
    };
    V y[18];
    dctIV<L, 18>(x, y, t);
    for (int i = 0; i < 9; ++i)
        out[i] = windowed(y[i + 9], window[i]);
    for (int i = 9; i < 27; ++i)
        out[i] = windowed(y[26 - i], L::negate(window[i]));
    for (int i = 27; i < 36; ++i)
        out[i] = windowed(y[i - 27], L::negate(window[i]));
}

// IMDCT of the three short blocks of a subband (line k of window w at
// x[w + 3k]), windowed and overlapped into 36 values.
template <class L>
inline void imdctShort(const typename L::V* x, typename L::V* out, const typename L::Constants& t)
{
    using V = typename L::V;
    for (int i = 0; i < 36; ++i)
        out[i] = L::zero();
    for (int w = 0; w < 3; ++w) {
        V in[6], y[6];
        for (int k = 0; k < 6; ++k)
            in[k] = x[w + 3 * k];
        dctIV<L, 6>(in, y, t);
        V* target = out + 6 + 6 * w;
        for (int i = 0; i < 3; ++i)
            target[i] = L::add(target[i], L::mulQ30Narrow(y[i + 3], t.window_short[i]));
        for (int i = 3; i < 9; ++i)
            target[i] = L::add(target[i], L::mulQ30Narrow(y[8 - i], L::negate(t.window_short[i])));
        for (int i = 9; i < 12; ++i)
            target[i] = L::add(target[i], L::mulQ30Narrow(y[i - 9], L::negate(t.window_short[i])));
    }
}

// IMDCT output (28 - s fraction bits) to Q27, limited to +-(2^30 - 1).
template <class L>
inline typename L::V imdctToQ27(typename L::V x, typename L::V shift)
{
    using V = typename L::V;
    const V up = L::sub(shift, L::set1(1));
    const V bound = L::sraVar(L::set1((1 << 30) - 1), up);
    return L::shlVar(L::min(L::max(x, L::sub(L::zero(), bound)), bound), up);
}

// Overlap-add of the first half of `out` (IMDCT output) with the stored
// overlap (Q28, which the second half replaces) into 18 subband samples
// (Q28), summed in Q27 and negating the odd samples in lanes whose
// `inversion` is negative.
template <class L>
inline void overlapAdd(const typename L::V* out, typename L::V shift, typename L::V* overlap, typename L::V* samples,
                       typename L::V inversion)
{
    using V = typename L::V;
    const V limit = L::set1((1 << 30) - 1);
    for (int i = 0; i < 18; ++i) {
        V sum = L::add(imdctToQ27<L>(out[i], shift), L::sra(overlap[i], 1));
        sum = L::min(L::max(sum, L::sub(L::zero(), limit)), limit);
        if (i & 1)
            sum = L::sign(sum, inversion);
        samples[i] = L::shl(sum, 1);
        overlap[i] = L::shl(imdctToQ27<L>(out[18 + i], shift), 1);
    }
}

// Synthesis DCT lanes: shifts 1..7, enough for any 32-bit subband sample;
// the ring then holds every slot in Q21, which any DCT output fits.
constexpr int kSynthFirstShift = 1;
constexpr int kSynthLastShift = 7;
constexpr int kRingFracBits = 21;

template <class L>
inline typename L::V synthInput(typename L::V* x)
{
    const typename L::V shift = laneShift<L, kSynthFirstShift, kSynthLastShift, 102>(x, 32);
    for (int k = 0; k < 32; ++k)
        x[k] = shiftDown<L>(x[k], shift);
    return shift;
}

// DCT output (28 - s fraction bits) to the ring's Q21, rounded.
template <class L>
inline typename L::V synthToRing(typename L::V y, typename L::V shift)
{
    using V = typename L::V;
    const V down = L::sub(L::set1(MPEG_FIXED_FRACBITS - kRingFracBits), shift);
    const V round = L::sra(L::shlVar(L::set1(1), down), 1);
    return L::sraVar(L::add(y, round), down);
}

// The synthesis ring holds per time slot the 32 DCT outputs x[0..31], a
// zero (x[32]) and x[31..1] reversed, so the window reads every term in
// ascending order: output block b (outputs 8b..8b+7) takes its even-tap
// values from the entry at kSynthEvenOffset[b] and its odd-tap values at
// kSynthOddOffset[b]; the window tables carry the signs.
constexpr int kSynthEvenOffset[4] = {16, 24, 32, 40};
constexpr int kSynthOddOffset[4] = {48, 56, 0, 8};
constexpr int kSynthEvenSign[4] = {1, 1, -1, -1};
constexpr int kSynthOddSign[4] = {-1, -1, -1, -1};

// The window sum (synthesis format times 2^16) to the output sample (Q28),
// rounded and saturated.
constexpr int kWindowShift = kRingFracBits + 16 - MPEG_FIXED_FRACBITS;
constexpr int64_t kWindowRound = int64_t{1} << (kWindowShift - 1);
constexpr int64_t kWindowLimit = int64_t{1} << (31 + kWindowShift);

inline int32_t synthOutput(int64_t acc)
{
    int64_t rounded = acc + kWindowRound;
    rounded = rounded < -kWindowLimit ? -kWindowLimit : (rounded > kWindowLimit - 1 ? kWindowLimit - 1 : rounded);
    return static_cast<int32_t>(rounded >> kWindowShift);
}

}  // namespace mpegcore_lanes
