// Constant tables of the decoding core: the standard's transcribed tables
// (decode/data) and those computed from formulas, built once on first use.
#pragma once

#include "decode/mpegcore.h"

#include <cstdint>

namespace mpegcore_tables {

// Huffman lookup: an entry is a leaf (bit 31 set: bits 16..23 code bits
// used at this level, bits 4..7 x, bits 0..3 y, or the count1 quadruple in
// bits 0..3) or a link (bits 16..23 width of the next level, bits 0..15
// its offset in the same array).
constexpr uint32_t kHuffLeaf = 0x80000000u;
constexpr int kHuffFirstBits = 8;

// A whole pair with its sign bits, by the first kHuffPairBits bits of the
// stream: x's magnitude in bits 0..3 and its sign in bit 4, y's in bits
// 5..8 and 9, the bits taken (code and signs) from bit 10 on. Zero where
// the code and its signs do not fit in those bits, or (tables with
// linbits) where x or y is 15.
constexpr int kHuffPairBits = 10;
// x and y of such an entry as Huffman values (sign in bit 31), and its bits.
inline uint32_t huffPairX(uint16_t pair) { return (pair & 15u) | ((pair & 16u) << 27); }
inline uint32_t huffPairY(uint16_t pair) { return ((pair >> 5) & 15u) | ((pair & 0x200u) << 22); }
inline int huffPairBits(uint16_t pair) { return pair >> 10; }

struct HuffTable {
    const uint32_t* lookup;  // null for table 0 and the unused tables 4 and 14
    const uint16_t* pairs;  // kHuffPairBits-bit index, entries as above
    uint8_t linbits;
};

struct Tables {
    HuffTable big_values[32];
    const uint32_t* count1a;
    // Whole count1 quadruples with their sign bits, by table (A, B) and the
    // first kHuffFirstBits bits of the stream: the four values as Huffman
    // values (sign in bit 31), and the bits taken, 0 where they do not fit.
    alignas(16) uint32_t count1_values[2][1 << kHuffFirstBits][4];
    uint8_t count1_bits[2][1 << kHuffFirstBits];
    // |v|^(4/3) for v < 8207: mantissa (Q31, [0.5, 1)) and binary exponent.
    uint32_t pow43_mantissa[8207];
    // Three bytes of slack behind it: the AVX2 requantization reads each
    // entry as the low byte of a 32-bit load.
    int8_t pow43_exponent[8207 + 3];
    uint32_t root2_quarter[4];  // 2^(r/4), Q30
    // Layer III
    int16_t long_band_start[9][23];
    int16_t short_band_start[9][14];
    mpeg_fixed_t alias_cs[8];
    mpeg_fixed_t alias_ca[8];
    int32_t window_long[4][36];  // by block type (2 unused), Q30
    int32_t window_short[12];  // Q30
    mpeg_fixed_t is_ratio_left[7];
    mpeg_fixed_t is_ratio_right[7];
    mpeg_fixed_t lsf_is_ratio[2][64];  // io^k for intensity_scale 0 and 1
    // Layer I and II
    mpeg_fixed_t scalefactor[64];  // 2^(1 - i/3); entry 63 unused
    int64_t steps_inverse[17];  // 2^44 / steps, by Layer II class
    int64_t layer1_inverse[16];  // 2^44 / (2^n - 1), by sample bits n
    // Fast transforms (decode/mpegcore_lanes.h), Q30: by DCT-IV size M, the
    // factors 2 cos((2k+1) pi / 4M); for the odd DCT-II sizes, the
    // cosines cos((2k+1) m pi / 2N) of the folded halves.
    int32_t dct4_prescale[19][18];
    int32_t dct_folded9[9][4];
    int32_t dct_folded3[3][4];
    // Synthesis window in units of 2^-16 by tap pair m and output j, for
    // the even and the odd ring entry of the pair, with the signs of the
    // ring layout (decode/mpegcore_lanes.h) folded in: D[64m + j] and
    // D[64m + 32 + j] up to sign.
    int32_t synth_window_even[8][32];
    int32_t synth_window_odd[8][32];
    // The same as 64-bit lanes {value, 0} for the AVX2 kernels:
    // [m][output block][even, odd entry][outputs 8b + 2q, 8b + 2q + 1][8].
    int32_t synth_window_pairs[8][4][2][2][8];
    // The same as doubles for the SSE2 kernels, [m][j]: the window's values
    // stay below 2^17, so a ring value (below 2^31) times any of them and
    // the sum of an output's 16 such products are exact integers in a
    // double.
    alignas(16) double synth_window_even_double[8][32];
    alignas(16) double synth_window_odd_double[8][32];
};

// Built on first call; thread-safe.
const Tables& get();

}  // namespace mpegcore_tables

// Transcribed Layer III and Layer II tables shared by the layer decoders.
namespace mpegcore_data {
#include "decode/data/scalefactor_bands.inc"
#include "decode/data/layer2_allocation.inc"
}  // namespace mpegcore_data
