// Layer III requantization with AVX2: eight lines a turn, the |v|^(4/3)
// mantissas and exponents taken by permutes from registers when the eight
// magnitudes are below 16 (most are), else gathered; the 64-bit products
// shifted per lane.
// Compiled with -mavx2 and called only after the CPU check; everything here
// has internal linkage but the entry.
#include "decode/mpegcore_kernels.h"

#include "decode/mpegcore_tables.h"

#include <immintrin.h>

namespace {

constexpr int kLines = 576;

int requantizeAvx2(const uint32_t* values, int line, int end, uint32_t factor, int halfShiftBase, mpeg_fixed_t* xr)
{
    const mpegcore_tables::Tables& t = mpegcore_tables::get();
    const auto* mantissas = reinterpret_cast<const int*>(t.pow43_mantissa);
    const auto* exponents = reinterpret_cast<const int*>(t.pow43_exponent);
    const __m256i magnitudeMask = _mm256_set1_epi32(0x7fffffff);
    const __m256i factors = _mm256_set1_epi64x(factor);
    const __m256i shiftBase = _mm256_set1_epi32(halfShiftBase);
    const __m256i lowHalves = _mm256_set1_epi64x(0xffffffff);
    const __m256i one = _mm256_set1_epi64x(1);
    const __m256i limit = _mm256_set1_epi64x(INT32_MAX);
    // Magnitudes 0..7 and 8..15.
    const __m256i mantissaLow = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.pow43_mantissa));
    const __m256i mantissaHigh = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(t.pow43_mantissa + 8));
    const __m256i exponentLow =
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.pow43_exponent)));
    const __m256i exponentHigh =
        _mm256_cvtepi8_epi32(_mm_loadl_epi64(reinterpret_cast<const __m128i*>(t.pow43_exponent + 8)));
    const __m256i seven = _mm256_set1_epi32(7);
    const __m256i fifteen = _mm256_set1_epi32(15);
    auto finish = [&](__m256i product, __m256i shift) {
        const __m256i rounded = _mm256_srli_epi64(_mm256_add_epi64(_mm256_srlv_epi64(product, shift), one), 1);
        return _mm256_blendv_epi8(rounded, limit, _mm256_cmpgt_epi64(rounded, limit));
    };
    for (; line < end && line + 8 <= kLines; line += 8) {
        const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + line));
        const __m256i negative = _mm256_srai_epi32(v, 31);
        const __m256i magnitude = _mm256_and_si256(v, magnitudeMask);
        __m256i mantissa, exponent;
        if (_mm256_movemask_epi8(_mm256_cmpgt_epi32(magnitude, fifteen)) == 0) {
            const __m256i high = _mm256_cmpgt_epi32(magnitude, seven);
            mantissa = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(mantissaLow, magnitude),
                                          _mm256_permutevar8x32_epi32(mantissaHigh, magnitude), high);
            exponent = _mm256_blendv_epi8(_mm256_permutevar8x32_epi32(exponentLow, magnitude),
                                          _mm256_permutevar8x32_epi32(exponentHigh, magnitude), high);
        } else {
            mantissa = _mm256_i32gather_epi32(mantissas, magnitude, 4);
            // The exponent is the low byte of each 32-bit load (signed).
            exponent = _mm256_srai_epi32(_mm256_slli_epi32(_mm256_i32gather_epi32(exponents, magnitude, 1), 24), 24);
        }
        const __m256i shift = _mm256_sub_epi32(shiftBase, exponent);
        // Even lines in the low halves of the 64-bit lanes, odd ones moved there.
        const __m256i even = finish(_mm256_mul_epu32(mantissa, factors), _mm256_and_si256(shift, lowHalves));
        const __m256i odd =
            finish(_mm256_mul_epu32(_mm256_srli_epi64(mantissa, 32), factors), _mm256_srli_epi64(shift, 32));
        const __m256i result = _mm256_blend_epi32(even, _mm256_slli_epi64(odd, 32), 0xaa);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(xr + line),
                            _mm256_sub_epi32(_mm256_xor_si256(result, negative), negative));
    }
    return line;
}

}  // namespace

extern const mpegcore_requantize_fn mpegcore_requantize_avx2_entry = requantizeAvx2;
