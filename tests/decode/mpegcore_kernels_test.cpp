// The core's hot kernels: every form follows the standard's IMDCT with
// overlap-add and its polyphase synthesis at any signal level, from quiet
// to loud enough to saturate, and the SSE2 and AVX2 forms give the portable
// forms' results bit for bit.
#include "decode/mpegcore_kernels.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

#include "decode/data/synth_window.inc"

// This is 2^28, so an int32_t spans -8 up to just under 8 and one unit is 2^-28; 0.5 is stored as
// 134217728.
constexpr double kOne = 268435456.0;  // 1.0 in the core's fixed point
// Far below the 16-bit step (2^-15) and above the transforms' rounding,
// which grows with the level: louder input leaves fewer fraction bits.
double tolerance(double level) { return std::max(1.0, level) / (1 << 19); }

// The top is one unit short of 8 because 8 * 2^28 is 2^31, which an int32_t cannot hold, while -8
// maps exactly to INT32_MIN. The references clamp with this wherever a fixed-point result has to
// saturate.
double clampToFixed(double value) { return std::clamp(value, -8.0, 8.0 - 1.0 / kOne); }

// Clamping comes before the scaling, so the rounded product fits an int32_t for any finite input.
int32_t toFixed(double value) { return static_cast<int32_t>(std::llround(clampToFixed(value) * kOne)); }

struct KernelSet {
    std::string name;
    const mpegcore_kernels* kernels;
};

// The portable form is in the list unconditionally and comes first; a vector form joins only when
// its getter returns a pointer, so a test looping over the list still checks something where there
// are no vector kernels.
std::vector<KernelSet> kernelSets()
{
    std::vector<KernelSet> sets = {{"portable", &mpegcore_kernels_portable()}};
    if (mpegcore_kernels_sse2())
        sets.push_back({"sse2", mpegcore_kernels_sse2()});
    if (mpegcore_kernels_avx2())
        sets.push_back({"avx2", mpegcore_kernels_avx2()});
    return sets;
}

// The standard's IMDCT windows by block type (2: the short window).
double imdctWindow(int blockType, int i)
{
    // One sine arch over 36 values. Type 1 reuses its rising half and type 3 its falling half.
    const double normal = std::sin(M_PI / 36 * (i + 0.5));
    // Type 1 goes from a long block to short ones: the long rise, six values of 1, a six-value
    // short fall (0.991 at i = 24 down to 0.131 at i = 29), then six zeros.
    if (blockType == 1)
        return i < 18 ? normal : i < 24 ? 1.0 : i < 30 ? std::sin(M_PI / 12 * (i - 18 + 0.5)) : 0.0;
    // The mirror image of type 1: the value at i equals type 1's value at 35 - i.
    if (blockType == 3)
        return i < 6 ? 0.0 : i < 12 ? std::sin(M_PI / 12 * (i - 6 + 0.5)) : i < 18 ? 1.0 : normal;
    // Reached for type 0. ReferenceImdct::granule passes 0 for the long subbands of a mixed block
    // and windows the short blocks itself, so it does not ask for type 2 here.
    return normal;
}

// One channel's granule by the standard's formulas, in double precision.
struct ReferenceImdct {
    // The second half of each subband's last windowed block, waiting to be added to the next
    // granule. It starts as silence, so one object must see the same granules in the same order as
    // the kernel's own overlap array.
    double overlap[32][18] = {};

    void granule(const std::vector<int32_t>& lines, int blockType, bool mixed, double (*samples)[32])
    {
        for (int sb = 0; sb < 32; ++sb) {
            double out[36] = {};
            const int32_t* x = lines.data() + 18 * sb;
            // Only the two lowest subbands of a mixed block are transformed as long blocks, and
            // they take the normal window; the other 30 use the short transform.
            if (blockType != 2 || (mixed && sb < 2)) {
                const int window = blockType == 2 ? 0 : blockType;
                for (int i = 0; i < 36; ++i) {
                    double sum = 0;
                    for (int k = 0; k < 18; ++k)
                        sum += x[k] / kOne * std::cos(M_PI / 72 * (2 * i + 19) * (2 * k + 1));
                    out[i] = sum * imdctWindow(window, i);
                }
            } else {
                // Each short window gives 12 values placed from 6 + 6 * w, that is 6 to 17, 12 to
                // 23 and 18 to 29. Neighbours share six places, hence the += below, and the first
                // and last six of the 36 stay zero.
                for (int w = 0; w < 3; ++w)
                    for (int i = 0; i < 12; ++i) {
                        double sum = 0;
                        // The three windows' lines are interleaved, so window 1 reads x[1], x[4],
                        // x[7] and on to x[16].
                        for (int k = 0; k < 6; ++k)
                            sum += x[w + 3 * k] / kOne * std::cos(M_PI / 24 * (2 * i + 7) * (2 * k + 1));
                        out[6 + 6 * w + i] += sum * std::sin(M_PI / 12 * (i + 0.5));
                    }
            }
            for (int i = 0; i < 18; ++i) {
                // Both the block and its sum with the overlap saturate, in that order. A block
                // value of 9 with an overlap of -3 gives just under 5, not 6.
                double sample = clampToFixed(clampToFixed(out[i]) + overlap[sb][i]);
                // Odd samples of odd subbands change sign before the synthesis. The clamp is
                // needed again because -8 negated is 8, one unit beyond the range.
                if ((sb & 1) && (i & 1))
                    sample = clampToFixed(-sample);
                samples[i][sb] = sample;
                // Saved only after the old overlap has been used above, and clamped because the
                // value is compared with one that waits in fixed point.
                overlap[sb][i] = clampToFixed(out[18 + i]);
            }
        }
    }
};

// The standard's synthesis: the 1024-value V buffer, U and the window D.
struct ReferenceSynthesis {
    // The newest 64 values sit at the front and the oldest at the back; all zeros means silence
    // before the first slot.
    double v[1024] = {};
    double window[512];

    ReferenceSynthesis()
    {
        // The table holds the first half of the window and its centre, 257 values scaled by 65536.
        for (int i = 0; i <= 256; ++i)
            window[i] = kSynthWindowHalf[i] / 65536.0;
        // The second half mirrors the first around 256. The two quotients add up to 7, which flips
        // the sign, except at multiples of 64, where they add up to 8: i = 300 takes minus entry
        // 212, and i = 320 takes entry 192 as it is.
        for (int i = 257; i < 512; ++i) {
            const int n = 512 - i;
            const bool flip = ((n / 64) + (i / 64)) % 2 != 0;
            window[i] = (flip ? -kSynthWindowHalf[n] : kSynthWindowHalf[n]) / 65536.0;
        }
    }

    // Takes one time slot of 32 subband samples and gives 32 PCM samples. The result also depends
    // on the 15 slots before it through V, so slots must come in playing order.
    void slot(const int32_t* subbands, double* pcm)
    {
        // Source and destination overlap, so this has to be memmove; the oldest 64 values drop
        // out.
        std::memmove(v + 64, v, sizeof(double) * (1024 - 64));
        for (int i = 0; i < 64; ++i) {
            double sum = 0;
            for (int k = 0; k < 32; ++k)
                sum += std::cos((16 + i) * (2 * k + 1) * M_PI / 64) * subbands[k] / kOne;
            v[i] = sum;
        }
        double u[512];
        for (int i = 0; i < 8; ++i)
            for (int j = 0; j < 32; ++j) {
                // U takes the first and the last quarter of each 128 values of V. For i = 1,
                // u[64..95] comes from v[128..159] and u[96..127] from v[224..255].
                u[64 * i + j] = v[128 * i + j];
                u[64 * i + 32 + j] = v[128 * i + 96 + j];
            }
        for (int j = 0; j < 32; ++j) {
            double sum = 0;
            for (int i = 0; i < 16; ++i)
                sum += u[32 * i + j] * window[32 * i + j];
            pcm[j] = clampToFixed(sum);
        }
    }
};

// The butterflies with the standard's coefficients, at a quiet and at a
// saturating level, over all boundaries and over a mixed block's one.
TEST(MpegCoreKernels, AliasReductionFollowsTheStandard)
{
    const double coefficients[8] = {-0.6, -0.535, -0.33, -0.185, -0.095, -0.041, -0.0142, -0.0037};
    // The fixed seed gives the same lines on each run, so a failure can be repeated.
    std::mt19937 random(10);
    for (const KernelSet& set : kernelSets())
        for (const double level : {0.01, 7.99})
            for (const int subbands : {32, 2}) {
                SCOPED_TRACE(set.name + " level " + std::to_string(level) + " subbands " + std::to_string(subbands));
                std::uniform_real_distribution<double> value(-level, level);
                std::vector<int32_t> lines(576);
                for (int32_t& line : lines)
                    line = toFixed(value(random));
                std::vector<double> expected(576);
                // Taken back from the fixed-point lines, not from the random doubles, so rounding
                // the input does not count as kernel error.
                for (int i = 0; i < 576; ++i)
                    expected[i] = lines[i] / kOne;
                for (int sb = 1; sb < subbands; ++sb)
                    for (int i = 0; i < 8; ++i) {
                        // The pair is a rotation, cs² + ca² = 1. For the first coefficient, -0.6,
                        // cs is about 0.857 and ca about -0.514.
                        const double cs = 1 / std::sqrt(1 + coefficients[i] * coefficients[i]);
                        const double ca = coefficients[i] * cs;
                        // Both inputs are read before either is written, since each output needs
                        // both.
                        const double lower = expected[18 * sb - 1 - i], upper = expected[18 * sb + i];
                        expected[18 * sb - 1 - i] = clampToFixed(lower * cs - upper * ca);
                        expected[18 * sb + i] = clampToFixed(upper * cs + lower * ca);
                    }
                set.kernels->alias(lines.data(), subbands);
                double worst = 0;
                // All 576 lines are compared, so with 2 subbands the lines past the first
                // boundary's butterflies must come back unchanged.
                for (int i = 0; i < 576; ++i)
                    worst = std::max(worst, std::fabs(lines[i] / kOne - expected[i]));
                EXPECT_LE(worst, tolerance(level));
            }
}

// Random lines at a level, zero from line `nonzero` on; every block type.
TEST(MpegCoreKernels, ImdctFollowsTheStandardAtAnyLevel)
{
    struct Block {
        int type;
        bool mixed;
    };
    const Block blocks[] = {{0, false}, {1, false}, {2, false}, {2, true}, {3, false}};
    const double levels[] = {0.001, 0.3, 2.0, 7.99};
    std::mt19937 random(11);
    for (const KernelSet& set : kernelSets())
        for (const Block& block : blocks)
            for (const double level : levels) {
                SCOPED_TRACE(set.name + " block type " + std::to_string(block.type) + (block.mixed ? " mixed" : "") +
                             " level " + std::to_string(level));
                std::uniform_real_distribution<double> value(-level, level);
                // The reference and the kernel's overlap both start silent and live through the
                // four granules below, so an error in the saved half shows up in the granule after
                // it.
                ReferenceImdct reference;
                mpeg_fixed_t overlap[32][18] = {};
                // A full granule, a partly filled one, an empty one whose output is just the
                // overlap left before it, and a full one again.
                for (const int nonzero : {576, 230, 0, 576}) {
                    std::vector<int32_t> lines(576, 0);
                    for (int i = 0; i < nonzero; ++i)
                        lines[i] = toFixed(value(random));
                    mpeg_fixed_t samples[18][32];
                    double expected[18][32];
                    // The fourth argument counts the subbands up to the last nonzero line, rounded
                    // up: 230 lines give (230 + 17) / 18 = 13, and 0 lines give 0.
                    set.kernels->imdct(lines.data(), block.type, block.mixed, (nonzero + 17) / 18, overlap, samples);
                    reference.granule(lines, block.type, block.mixed, expected);
                    double worst = 0;
                    for (int i = 0; i < 18; ++i)
                        for (int sb = 0; sb < 32; ++sb)
                            worst = std::max(worst, std::fabs(samples[i][sb] / kOne - expected[i][sb]));
                    EXPECT_LE(worst, tolerance(level)) << nonzero << " nonzero lines";
                }
            }
}

TEST(MpegCoreKernels, SynthesisFollowsTheStandardAtAnyLevel)
{
    const double levels[] = {0.001, 0.5, 1.5, 7.99};
    std::mt19937 random(12);
    for (const KernelSet& set : kernelSets())
        for (const double level : levels)
            for (const bool half : {false, true}) {
                SCOPED_TRACE(set.name + " level " + std::to_string(level) + (half ? " half rate" : ""));
                std::uniform_real_distribution<double> value(-level, level);
                ReferenceSynthesis reference;
                mpeg_fixed_t ring[16][64] = {};
                // The ring is all zeros, so any phase is a valid start; one other than 0 makes the
                // 36 slots wrap around the ring from the middle.
                unsigned int phase = 5;
                for (const int slots : {36, 12, 18, 36}) {
                    mpeg_fixed_t sbsample[36][32];
                    for (int s = 0; s < slots; ++s)
                        for (int sb = 0; sb < 32; ++sb)
                            sbsample[s][sb] = toFixed(value(random));
                    mpeg_fixed_t pcm[1152];
                    set.kernels->synthesize(sbsample, slots, ring, phase, half, pcm);
                    // The phase goes back by one for each slot, modulo the ring's 16 entries, and
                    // the caller has to keep it. From 5, 36 slots lead to 1, then 12 slots to 5,
                    // then 18 slots to 3.
                    phase = (phase + 16 - slots % 16) % 16;
                    double worst = 0;
                    for (int s = 0; s < slots; ++s) {
                        double expected[32];
                        reference.slot(sbsample[s], expected);
                        // At half rate a slot gives 16 samples, packed without gaps, and sample j
                        // must equal sample 2 * j of the full-rate reference.
                        for (int j = 0; j < (half ? 16 : 32); ++j) {
                            const double ours = pcm[(half ? 16 : 32) * s + j] / kOne;
                            worst = std::max(worst, std::fabs(ours - expected[half ? 2 * j : j]));
                        }
                    }
                    EXPECT_LE(worst, tolerance(level)) << slots << " slots";
                }
            }
}

// Values from silence to the extremes of the representation.
int32_t anyValue(std::mt19937& random)
{
    // One draw in eight goes to each named case and half of them to the default, whose shift by 0
    // to 11 bits spreads the magnitudes.
    switch (random() % 8) {
    case 0: return 0;
    case 1: return random() % 2 ? INT32_MAX : INT32_MIN;
    case 2: return static_cast<int32_t>(random());
    case 3: return static_cast<int32_t>(random() % 64) - 32;
    default: return static_cast<int32_t>(random()) >> (random() % 12);
    }
}

// Lines of one subband at a level of its own, so that neighbouring subbands
// (and time slots) need different block floating point shifts.
int32_t valueAtLevel(std::mt19937& random, int level)
{
    // Each level adds two bits of magnitude, and up to two more come from the random part: level 0
    // shifts by 29 to 31, level 11 by 7 to 9. From 12 on anyValue takes over, which also keeps the
    // shift from going negative at level 15.
    return level >= 12 ? anyValue(random) : static_cast<int32_t>(random()) >> (31 - 2 * level - (random() % 3));
}

TEST(MpegCoreKernels, VectorKernelsGiveThePortableResults)
{
    const mpegcore_kernels& portable = mpegcore_kernels_portable();
    // Stays false when the list holds the portable form alone; the test then reports a skip
    // instead of passing without a comparison.
    bool any = false;
    for (const KernelSet& set : kernelSets()) {
        if (set.kernels == &portable)
            continue;
        any = true;
        SCOPED_TRACE(set.name);
        const mpegcore_kernels* vector = set.kernels;
        std::mt19937 random(13);

        for (int round = 0; round < 50; ++round) {
            std::vector<int32_t> linesA(576);
            for (int32_t& line : linesA)
                line = anyValue(random);
            std::vector<int32_t> linesB = linesA;
            // From 1, where there is no boundary to work on, to all 32.
            const int subbands = 1 + static_cast<int>(random() % 32);
            portable.alias(linesA.data(), subbands);
            vector->alias(linesB.data(), subbands);
            ASSERT_EQ(linesA, linesB) << "round " << round;
        }

        // Every level in every subband, or one level for the whole granule
        // (all lanes of a vector alike), or silence.
        mpeg_fixed_t overlapA[32][18], overlapB[32][18];
        // Both forms start from the same overlap, extremes included, and each then carries its own
        // copy through every round below.
        for (int sb = 0; sb < 32; ++sb)
            for (int i = 0; i < 18; ++i)
                overlapA[sb][i] = overlapB[sb][i] = anyValue(random);
        for (int round = 0; round < 300; ++round) {
            const int blockType = static_cast<int>(random() % 4);
            const bool mixed = blockType == 2 && random() % 2;
            const int subbands = static_cast<int>(random() % 33);
            const int granuleLevel = static_cast<int>(random() % 16);
            std::vector<int32_t> lines(576, 0);
            for (int sb = 0; sb < subbands; ++sb) {
                // Every third round uses the granule's single level, 0 to 15; the others draw 0 to
                // 12 for each subband. Lines from `subbands` on stay zero, as the count passed to
                // the kernels promises.
                const int level = round % 3 == 0 ? granuleLevel : static_cast<int>(random() % 13);
                for (int i = 0; i < 18; ++i)
                    lines[18 * sb + i] = valueAtLevel(random, level);
            }
            mpeg_fixed_t samplesA[18][32], samplesB[18][32];
            portable.imdct(lines.data(), blockType, mixed, subbands, overlapA, samplesA);
            vector->imdct(lines.data(), blockType, mixed, subbands, overlapB, samplesB);
            ASSERT_EQ(0, std::memcmp(samplesA, samplesB, sizeof samplesA)) << "round " << round;
            // A difference in the saved half would otherwise surface only in a later round, under
            // the wrong round number.
            ASSERT_EQ(0, std::memcmp(overlapA, overlapB, sizeof overlapA)) << "round " << round;
        }

        // Lines that follow one of the 18-point transform's basis vectors at
        // full scale reach its largest gain, so the outputs meet the limits
        // in every lane alike (one shift for the group).
        for (int blockType = 0; blockType < 4; ++blockType)
            for (const int basis : {0, 5, 17})
                for (const int32_t amplitude : {INT32_MAX, 1 << 30, 3 << 27, 1 << 27, 1 << 25}) {
                    std::vector<int32_t> lines(576);
                    for (int sb = 0; sb < 32; ++sb)
                        for (int k = 0; k < 18; ++k) {
                            const double c = std::cos((2 * k + 1) * (2 * basis + 1) * M_PI / 72);
                            // The signs follow the basis vector, or its opposite in every third
                            // subband, so neighbouring lanes run towards opposite limits. In fixed
                            // point the amplitudes are just under 8, then 4, 1.5, 0.5 and 0.125.
                            lines[18 * sb + k] = (c < 0) == (sb % 3 == 1) ? amplitude : -amplitude;
                        }
                    mpeg_fixed_t samplesA[18][32], samplesB[18][32];
                    // The first pass meets whatever overlap was left before; the second adds the
                    // half that the first one saved from the same full-scale lines.
                    for (int pass = 0; pass < 2; ++pass) {
                        portable.imdct(lines.data(), blockType, false, 32, overlapA, samplesA);
                        vector->imdct(lines.data(), blockType, false, 32, overlapB, samplesB);
                        ASSERT_EQ(0, std::memcmp(samplesA, samplesB, sizeof samplesA))
                            << "block type " << blockType << " basis " << basis << " amplitude " << amplitude;
                        ASSERT_EQ(0, std::memcmp(overlapA, overlapB, sizeof overlapA));
                    }
                }

        // The ring starts with values from anywhere in the representation,
        // the products' extremes, which the kernels must take exactly.
        mpeg_fixed_t ringA[16][64], ringB[16][64];
        for (int e = 0; e < 16; ++e)
            for (int i = 0; i < 64; ++i)
                ringA[e][i] = ringB[e][i] = anyValue(random);
        unsigned int phase = 0;
        for (int round = 0; round < 120; ++round) {
            const int slotChoices[] = {12, 18, 36};
            const int slots = slotChoices[random() % 3];
            const bool half = random() % 4 == 0;
            const int frameLevel = static_cast<int>(random() % 16);
            mpeg_fixed_t sbsample[36][32];
            for (int s = 0; s < slots; ++s) {
                const int level = round % 3 == 0 ? frameLevel : static_cast<int>(random() % 13);
                for (int sb = 0; sb < 32; ++sb)
                    sbsample[s][sb] = valueAtLevel(random, level);
            }
            mpeg_fixed_t pcmA[1152], pcmB[1152];
            portable.synthesize(sbsample, slots, ringA, phase, half, pcmA);
            vector->synthesize(sbsample, slots, ringB, phase, half, pcmB);
            // Only the samples the call produces are compared, since the rest of both arrays is
            // uninitialized: 36 slots at half rate make 576 samples.
            const size_t bytes = sizeof(mpeg_fixed_t) * static_cast<size_t>((half ? 16 : 32) * slots);
            ASSERT_EQ(0, std::memcmp(pcmA, pcmB, bytes)) << "round " << round;
            // The whole ring is compared, as its older entries feed later slots.
            ASSERT_EQ(0, std::memcmp(ringA, ringB, sizeof ringA)) << "round " << round;
            phase = (phase + 16 - slots % 16) % 16;
        }
    }
    if (!any)
        GTEST_SKIP() << "no vector kernels in this build";
}

// The environment's cap picks the kernels; no cap, or one not known, takes
// the fastest.
TEST(MpegCoreKernels, TheCapChoosesTheKernels)
{
    // The expected order is AVX2, then SSE2, then portable, using whatever the getters offer, so
    // the test holds on any machine.
    const mpegcore_kernels* fastest = mpegcore_kernels_avx2() ? mpegcore_kernels_avx2() : mpegcore_kernels_sse2();
    if (fastest == nullptr)
        fastest = &mpegcore_kernels_portable();
    // A cap of sse2 must fall back to the portable form where there is no SSE2 form, and must not
    // go up to AVX2.
    const mpegcore_kernels* sse2 = mpegcore_kernels_sse2() ? mpegcore_kernels_sse2() : &mpegcore_kernels_portable();
    struct Case {
        const char* cap;
        const mpegcore_kernels* expected;
    };
    const Case cases[] = {
        {nullptr, fastest}, {"", fastest},  {"avx2", fastest},
        {"neon", fastest},  {"sse2", sse2}, {"portable", &mpegcore_kernels_portable()},
    };
    // Addresses are compared, so the choice has to return the very objects the getters give. The
    // null cap is replaced in the message because a null char pointer must not be streamed.
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, &mpegcore_kernels_choose(c.cap)) << (c.cap ? c.cap : "(none)");
}

}  // namespace
