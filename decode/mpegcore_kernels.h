// The hot loops of the decoding core (Layer III alias reduction and IMDCT
// with overlap-add, polyphase synthesis) in a portable form and, on x86-64,
// an SSE2 and (where the CPU has it) an AVX2 form, all with bit-identical
// results. The core takes the fastest one through mpegcore_kernels_select();
// the tables are constant, so any thread may call the kernels.
#pragma once

#include "decode/mpegcore.h"

struct mpegcore_kernels {
    // Alias-reduction butterflies at the boundaries below subband `subbands`.
    void (*alias)(mpeg_fixed_t* lines, int subbands);
    // IMDCT, windowing by block type, overlap-add and frequency inversion of
    // one channel's granule: 576 lines in, subband samples [18][32] out from
    // `sbsample` on. Subbands from `subbands` on hold only zero lines.
    void (*imdct)(const mpeg_fixed_t* lines, int blockType, bool mixed, int subbands, mpeg_fixed_t (*overlap)[18],
                  mpeg_fixed_t (*sbsample)[32]);
    // Synthesis of one channel: `slots` time slots of subband samples into
    // 32 PCM values each (16 with halfRate), through the ring of the last
    // 16 slots; the ring position moves back by one per slot from `phase`.
    void (*synthesize)(const mpeg_fixed_t (*sbsample)[32], int slots, mpeg_fixed_t (*ring)[64], unsigned int phase,
                       bool halfRate, mpeg_fixed_t* pcm);
};

// The fastest kernels this CPU runs, unless ORVANE_DECODER_KERNELS caps
// them: "sse2" leaves AVX2 out, "portable" both (to measure or check the
// paths of CPUs without them). Chosen once.
const mpegcore_kernels& mpegcore_kernels_select();
// The fastest kernels under `limit` (null, "sse2" or "portable"; other
// values are no limit).
const mpegcore_kernels& mpegcore_kernels_choose(const char* limit);
const mpegcore_kernels& mpegcore_kernels_portable();
// Null when the CPU or the build has no AVX2.
const mpegcore_kernels* mpegcore_kernels_avx2();
// Null when the build is not for x86-64.
const mpegcore_kernels* mpegcore_kernels_sse2();

// Layer III requantization of one band's lines from `line` on, eight a
// turn while a turn starts below `end` and ends inside the granule's 576:
// Huffman values (sign in bit 31, magnitude below) times 2^(exponent / 4)
// as ((|v|^(4/3) mantissa * factor >> (halfShiftBase - its exponent)) + 1)
// >> 1, at most INT32_MAX, with the sign. The last turn may write up to
// seven lines past `end` (the caller writes them again). Returns the first
// line not written. Every shift must lie in 1..63.
typedef int (*mpegcore_requantize_fn)(const uint32_t* values, int line, int end, uint32_t factor, int halfShiftBase,
                                      mpeg_fixed_t* xr);
// Null when the CPU or the build has no AVX2, or ORVANE_DECODER_KERNELS
// leaves AVX2 out.
mpegcore_requantize_fn mpegcore_requantize_avx2();
