// Decodes a 128 kbit/s stereo MP3 (10 minutes unless told otherwise) to
// 16-bit PCM with our decoder and with the peers, and prints CPU times and
// ratios, then the targets in pairs of whole processes: with the fastest
// kernels against mpg123, without AVX2 (our SSE2 and portable kernels)
// against mpg123's plain C decoder. The MP3 is made with ffmpeg in a private
// temporary folder.
#include "bench/peer_cost.h"
#include "decode/mad_mpeg_input_module.h"
#include "decode/sample_container.h"

#include <algorithm>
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

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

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
    // The targets, measured in pairs (ours and the peer one after the
    // other, the order turned at each pair) so that a busy machine weighs
    // on both alike: with the fastest kernels against mpg123, and without
    // AVX2 (the environment the child inherits caps the kernels) against
    // mpg123's plain C decoder.
    struct Target {
        const char* kernels;  // null: the fastest
        const char* peerName;
        std::vector<std::string> peer;
    };
    const std::vector<std::string> generic = {"mpg123", "--cpu", "generic", "-q", "-t", path};
    const Target targets[] = {
        {nullptr, "mpg123 -q -t", {"mpg123", "-q", "-t", path}},
        {"sse2", "mpg123 --cpu generic", generic},
        {"portable", "mpg123 --cpu generic", generic},
    };
    constexpr int kPairs = 7;
    std::printf("in pairs, whole processes, medians of %d:\n", kPairs);
    for (const Target& target : targets) {
        std::vector<double> oursCpu, peerCpu, ratios;
        for (int pair = 0; pair < kPairs; ++pair) {
            auto runOursCapped = [&] {
                if (target.kernels)
                    setenv("ORVANE_DECODER_KERNELS", target.kernels, 1);
                const double cpu = runPeer({orvane::bench::besideSelf("decode_file"), path}).cpu;
                unsetenv("ORVANE_DECODER_KERNELS");
                return cpu;
            };
            double ours = 0, peer = 0;
            if (pair % 2 == 0) {
                ours = runOursCapped();
                peer = runPeer(target.peer).cpu;
            } else {
                peer = runPeer(target.peer).cpu;
                ours = runOursCapped();
            }
            if (ours <= 0 || peer <= 0)
                break;
            oursCpu.push_back(ours);
            peerCpu.push_back(peer);
            ratios.push_back(ours / peer);
        }
        const std::string name = std::string("orvane ") + (target.kernels ? target.kernels : "fastest");
        if (ratios.size() != kPairs)
            std::printf("  %-24s against %s: not available\n", name.c_str(), target.peerName);
        else
            std::printf("  %-24s %6.3f s CPU   %-22s %6.3f s CPU   orvane/peer = %.2f\n", name.c_str(), median(oursCpu),
                        target.peerName, median(peerCpu), median(ratios));
    }
    unlink(path.c_str());
    rmdir(folder);
    return 0;
}
