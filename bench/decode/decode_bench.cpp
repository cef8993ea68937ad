// Decodes a 128 kbit/s stereo MP3 (10 minutes unless told otherwise) to
// 16-bit PCM with our decoder and with the peers, and prints CPU times and
// ratios, and the same without AVX2 (our SSE2 and portable kernels against
// mpg123's plain C decoder). The MP3 is made with ffmpeg in a private
// temporary folder.
#include "bench/peer_cost.h"
#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using orvane::bench::cpuSeconds;
using orvane::bench::runPeer;

double runOurs(const std::string& bytes, long* frames)
{
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    CMadMpegInputModule module;
    CSampleContainer container;
    const auto* data = reinterpret_cast<const unsigned char*>(bytes.data());
    if (module.OpenMemory(data, static_cast<int>(bytes.size()), nullptr, &container) != 0)
        return -1;
    container.SetOutputFormat(16, CSampleContainer::kLayoutInterleaved, -1, -1);
    module.AttachMemory(data, static_cast<int>(bytes.size()));
    *frames = 0;
    while (module.decodeMemorySamples(&container) > 0)
        ++*frames;
    module.DetachMemory();
    getrusage(RUSAGE_SELF, &after);
    return cpuSeconds(after) - cpuSeconds(before);
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    char folder[] = "/tmp/decode_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/bench.mp3";
    const std::string source = "aevalsrc=exprs='0.3*sin(2*PI*440*t)*sin(2*PI*0.5*t)+0.2*sin(2*PI*(200+100*sin(t))*t)+"
                               "0.1*(random(0)-0.5)|0.3*sin(2*PI*550*t)+0.15*(random(1)-0.5)':s=44100:d=" +
        std::to_string(seconds);
    if (runPeer({"ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "lavfi", "-i", source, "-c:a", "libmp3lame", "-b:a",
                 "128k", path})
            .cpu < 0) {
        std::fprintf(stderr, "ffmpeg could not make the benchmark file\n");
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    long frames = 0;
    double ours = runOurs(bytes, &frames);
    for (int i = 0; i < 2; ++i) {  // best of three
        long again = 0;
        ours = std::min(ours, runOurs(bytes, &again));
    }
    std::printf("file: %d s, 128 kbit/s stereo, %ld frames\n", seconds, frames);
    std::printf("%-28s %8.3f s CPU\n", "orvane (fixed point)", ours);

    struct Peer {
        const char* name;
        std::vector<std::string> argv;
    };
    const Peer peers[] = {
        {"libmad (madplay)", {"madplay", "-q", "-o", "raw:/dev/null", path}},
        {"mpg123 -q -t", {"mpg123", "-q", "-t", path}},
        {"ffmpeg -f null", {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"}},
    };
    // Whole processes alike, each run in turn, medians of the runs.
    constexpr int kProcessRuns = 5;
    const orvane::bench::Cost whole =
        orvane::bench::medianOfRuns({orvane::bench::besideSelf("decode_file"), path}, kProcessRuns);
    if (whole.cpu < 0)
        std::printf("%-28s failed\n", "orvane whole process");
    else
        std::printf("%-28s %8.3f s CPU (median of %d, decode_file)\n", "orvane whole process", whole.cpu, kProcessRuns);
    for (const Peer& peer : peers) {
        double best = -1;
        for (int i = 0; i < 3; ++i) {
            const double t = runPeer(peer.argv).cpu;
            if (t >= 0 && (best < 0 || t < best))
                best = t;
        }
        const orvane::bench::Cost median = orvane::bench::medianOfRuns(peer.argv, kProcessRuns);
        if (best < 0 || median.cpu < 0)
            std::printf("%-28s not available\n", peer.name);
        else
            std::printf("%-28s %8.3f s CPU   orvane/peer = %.2f   whole process: median %.3f s, orvane/peer = %.2f\n",
                        peer.name, best, ours / best, median.cpu, whole.cpu / median.cpu);
    }
    // Without AVX2: our SSE2 and portable kernels (chosen through the
    // environment the child inherits) against mpg123's plain C decoder.
    const orvane::bench::Cost generic =
        orvane::bench::medianOfRuns({"mpg123", "--cpu", "generic", "-q", "-t", path}, kProcessRuns);
    for (const char* kernels : {"sse2", "portable"}) {
        setenv("ORVANE_DECODER_KERNELS", kernels, 1);
        const orvane::bench::Cost capped =
            orvane::bench::medianOfRuns({orvane::bench::besideSelf("decode_file"), path}, kProcessRuns);
        unsetenv("ORVANE_DECODER_KERNELS");
        if (capped.cpu < 0 || generic.cpu < 0)
            std::printf("orvane %-21s against mpg123 --cpu generic: not available\n", kernels);
        else
            std::printf("orvane %-21s %8.3f s CPU (median of %d)   mpg123 --cpu generic: median %.3f s, "
                        "orvane/peer = %.2f\n",
                        kernels, capped.cpu, kProcessRuns, generic.cpu, capped.cpu / generic.cpu);
    }
    unlink(path.c_str());
    rmdir(folder);
    return 0;
}
