// The decoder's transform kernels alone, each kernel set this CPU runs
// (portable, SSE2, AVX2): nanoseconds of thread CPU time per synthesis time
// slot, per IMDCT granule (long and short blocks) and per alias reduction,
// the best of several rounds, so that a busy machine weighs little. For
// comparing kernel changes, where whole-process times move too much.
//   decode_kernels_bench [rounds]
#include "bench/stopwatch.h"
#include "decode/mpegcore_kernels.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <vector>

namespace {

using orvane::bench::Stopwatch;

constexpr int kCalls = 4000;

// Thread CPU milliseconds of the best of `rounds` runs of `work`.
template <class Work>
double best(int rounds, Work work)
{
    double fastest = 1e300;
    for (int r = 0; r < rounds; ++r) {
        std::vector<double> wall, cpu;
        const Stopwatch watch;
        work();
        watch.stop(&wall, &cpu);
        fastest = std::min(fastest, cpu.front());
    }
    return fastest;
}

void measure(const char* name, const mpegcore_kernels& kernels, int rounds)
{
    // Music-like levels: subband samples and lines well inside full scale,
    // the upper subbands quiet as at 128 kbit/s.
    std::mt19937 random(7);
    auto level = [&](int bits) { return static_cast<int32_t>(random() >> (32 - bits)) - (1 << (bits - 1)); };
    static mpeg_fixed_t sbsample[36][32], ring[16][64], pcm[1152], lines[576], overlap[32][18], samples[18][32];
    for (auto& slot : sbsample)
        for (int sb = 0; sb < 32; ++sb)
            slot[sb] = sb < 24 ? level(27) : 0;
    for (int i = 0; i < 576; ++i)
        lines[i] = i < 18 * 24 ? level(26) : 0;

    unsigned int phase = 0;
    const double synth = best(rounds, [&] {
        for (int i = 0; i < kCalls; ++i) {
            kernels.synthesize(sbsample, 36, ring, phase, false, pcm);
            phase = (phase + 12) & 15;
        }
    });
    const double longBlocks = best(rounds, [&] {
        for (int i = 0; i < kCalls; ++i)
            kernels.imdct(lines, 0, false, 24, overlap, samples);
    });
    const double shortBlocks = best(rounds, [&] {
        for (int i = 0; i < kCalls; ++i)
            kernels.imdct(lines, 2, false, 24, overlap, samples);
    });
    std::vector<mpeg_fixed_t> aliased(lines, lines + 576);
    const double alias = best(rounds, [&] {
        for (int i = 0; i < kCalls; ++i)
            kernels.alias(aliased.data(), 24);
    });
    const double ns = 1e6 / kCalls;
    std::printf("%-9s synthesis %6.1f ns/slot   IMDCT long %7.1f, short %7.1f ns/granule   alias %6.1f ns/granule\n",
                name, synth * ns / 36, longBlocks * ns, shortBlocks * ns, alias * ns);
}

}  // namespace

int main(int argc, char** argv)
{
    const int rounds = argc > 1 ? std::max(1, std::atoi(argv[1])) : 15;
    measure("portable", mpegcore_kernels_portable(), rounds);
    if (const mpegcore_kernels* sse2 = mpegcore_kernels_sse2())
        measure("sse2", *sse2, rounds);
    if (const mpegcore_kernels* avx2 = mpegcore_kernels_avx2())
        measure("avx2", *avx2, rounds);
    return 0;
}
