// CPU time to decode and play a 128 kbit/s stereo MP3 (10 minutes unless
// told otherwise) through the stream player to the null:fast backend, fed
// in 16 KB chunks with the engine's back-pressure, against mpg123 -q -t and
// ffmpeg -f null in the same run. The MP3 is made with ffmpeg in a private
// temporary folder.
#include "bench/peer_cost.h"
#include "play/stream_player.h"

#include "win32/clock.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace {

using orvane::bench::Cost;
using orvane::bench::cpuSeconds;
using orvane::bench::now;
using orvane::bench::runPeer;

// Input is handed over in pieces of this size in both the player run and the decoder-only run, so
// their CPU figures differ by what the player adds and not by the chunking.
constexpr size_t kChunkBytes = 16 * 1024;
constexpr uint32_t kEngineBufferBytes = 10240;
constexpr int kRuns = 3;

// Counts the PCM it decodes and what its wave-out thread reports heard.
class CountingPlayer : public CStreamPlayer, public IStreamPlay {
public:
    CountingPlayer() { SetStreamPlaySink(this); }
    // Playback is stopped here and not left to the base class, because the counters and overrides
    // below are gone once this destructor has finished.
    ~CountingPlayer() override { ShutDownPlayback(); }

    // These are atomic because the player's threads add to them while runOurs polls them from the
    // main thread.
    std::atomic<int64_t> decoded{0};
    std::atomic<int64_t> heard{0};
    std::atomic<int> chunksDone{0};

    void OnPlayingNewTrack(int, int) override {}
    void OnDecodedAudio(const WAVEHDR* header, int, int, int) override { heard += header->dwBufferLength; }

protected:
    // Only blocks the base class accepts are counted. A refused block would never be reported as
    // heard, and the final wait in runOurs, which needs both totals equal, would not end.
    bool OnPcmData(const unsigned char* data, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        const bool taken = CStreamPlayer::OnPcmData(data, length, format, info);
        if (taken)
            decoded += length;
        return taken;
    }
    void OnPcmFlush(ByteBuffer buffer, int length, AudioFormatInfo format, const ChunkInfo* info) override
    {
        // The base class finishes the flush before the chunk counts as done, so whoever sees the
        // new count knows that this work is over.
        CStreamPlayer::OnPcmFlush(std::move(buffer), length, format, info);
        ++chunksDone;
    }
};

// Returns the cost and the PCM bytes heard.
Cost runOurs(const std::vector<unsigned char>& mp3, int64_t* heardBytes)
{
    // RUSAGE_SELF covers all threads of the process, so decoding and wave-out work is included
    // wherever it runs.
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double start = now();
    {
        // The player lives in its own block so that its shutdown also falls before the closing
        // getrusage call.
        CountingPlayer player;
        player.SetBufferSize(kEngineBufferBytes);
        int chunks = 0;
        // For example, 9,600,000 bytes give 585 full chunks and a last one of 15,360 bytes, so
        // chunks ends at 586.
        for (size_t at = 0; at < mp3.size(); at += kChunkBytes, ++chunks) {
            const size_t length = std::min(kChunkBytes, mp3.size() - at);
            ByteBuffer data = std::make_unique_for_overwrite<unsigned char[]>(length);
            std::memcpy(data.get(), mp3.data() + at, length);
            player.AddMp3Chunk(std::move(data), static_cast<int>(length), at == 0, true, 1, chunks, nullptr);
            // The rip thread holds back while the player holds more than its buffer.
            while (player.GetBufferStatus() > static_cast<int>(kEngineBufferBytes))
                Sleep(1);
        }
        // What stays below the threshold at the end is let through.
        player.SetBufferSize(0);
        // This empty call is not added to chunks. The test below uses "less than", so it holds
        // whether or not the call brings a flush of its own.
        player.AddMp3Chunk(nullptr, 0, false, false, 2, 0, nullptr);
        // Equal totals alone prove nothing, as both are 0 before the first block is decoded. The
        // chunk count is therefore tested first, and the totals are compared only once it is
        // reached.
        while (player.chunksDone < chunks || player.heard != player.decoded)
            Sleep(1);
        *heardBytes = player.heard;
    }
    getrusage(RUSAGE_SELF, &after);
    return {cpuSeconds(after) - cpuSeconds(before), now() - start};
}

// The decoder alone over the same chunks, its PCM dropped.
Cost runDecoderOnly(const std::vector<unsigned char>& mp3)
{
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    const double start = now();
    CMpegDecoder decoder;
    // InitStream is shown the first chunk, and the loop still feeds the data from offset 0.
    decoder.InitStream(mp3.data(), static_cast<int>(std::min(kChunkBytes, mp3.size())), nullptr);
    for (size_t at = 0; at < mp3.size(); at += kChunkBytes) {
        const size_t length = std::min(kChunkBytes, mp3.size() - at);
        ByteBuffer data = std::make_unique_for_overwrite<unsigned char[]>(length);
        std::memcpy(data.get(), mp3.data() + at, length);
        decoder.DecodeData(data, static_cast<int>(length), nullptr);
    }
    getrusage(RUSAGE_SELF, &after);
    return {cpuSeconds(after) - cpuSeconds(before), now() - start};
}

}  // namespace

int main(int argc, char** argv)
{
    const int seconds = argc > 1 ? std::atoi(argv[1]) : 600;
    // Set before any player exists, and overriding an inherited value. Child processes inherit it
    // too, and play_file keeps a value that is already set.
    setenv("ORVANE_AUDIO", "null:fast", 1);
    // A writable array, because mkdtemp replaces the X characters in place.
    char folder[] = "/tmp/play_bench.XXXXXX";
    if (!mkdtemp(folder)) {
        std::perror("mkdtemp");
        return 1;
    }
    const std::string path = std::string(folder) + "/bench.mp3";
    const std::string source = "aevalsrc=exprs='0.3*sin(2*PI*440*t)*sin(2*PI*0.5*t)+0.2*sin(2*PI*(200+100*sin(t))*t)+"
                               "0.1*(random(0)-0.5)|0.3*sin(2*PI*550*t)+0.15*(random(1)-0.5)':s=44100:d=" +
        std::to_string(seconds);
    // Without a Xing frame or an ID3v2 tag, the first chunk begins with ordinary audio frames.
    if (runPeer({"ffmpeg", "-v",   "error",      "-nostdin", "-y",   "-f",          "lavfi", "-i",
                 source,   "-c:a", "libmp3lame", "-b:a",     "128k", "-write_xing", "0",     "-id3v2_version",
                 "0",      "-f",   "mp3",        path})
            .cpu < 0) {
        std::fprintf(stderr, "ffmpeg could not make the benchmark file\n");
        return 1;
    }
    std::ifstream in(path, std::ios::binary);
    // The whole file is read up front, which keeps disk access out of the in-process timings. The
    // extra parentheses stop this from being parsed as a function declaration.
    const std::vector<unsigned char> mp3((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

    std::printf("file: %d s, 128 kbit/s, 44100 Hz stereo, %zu bytes; best of %d runs\n", seconds, mp3.size(), kRuns);
    // A default Cost has a CPU time of -1, so the first run is always taken. The wall time shown
    // belongs to the run with the least CPU time, not to the quickest one.
    Cost ours;
    int64_t heard = 0;
    for (int i = 0; i < kRuns; ++i) {
        const Cost run = runOurs(mp3, &heard);
        if (ours.cpu < 0 || run.cpu < ours.cpu)
            ours = run;
    }
    // One second is 44100 frames of 4 bytes (two 16-bit channels), so 600 s come to 105,840,000
    // bytes. The figure for heard is from the last run.
    std::printf("%-40s %8.3f s CPU %8.3f s wall  (%.1f s of sound played)\n", "orvane stream player -> null:fast",
                ours.cpu, ours.wall, static_cast<double>(heard) / (44100.0 * 4));

    Cost decoderOnly;
    for (int i = 0; i < kRuns; ++i) {
        const Cost run = runDecoderOnly(mp3);
        if (decoderOnly.cpu < 0 || run.cpu < decoderOnly.cpu)
            decoderOnly = run;
    }
    std::printf("%-40s %8.3f s CPU %8.3f s wall\n", "orvane decoder alone (same chunks)", decoderOnly.cpu,
                decoderOnly.wall);

    struct Peer {
        const char* name;
        std::vector<std::string> argv;
    };
    const Peer peers[] = {
        {"mpg123 -q -t", {"mpg123", "-q", "-t", path}},
        {"ffmpeg -f null", {"ffmpeg", "-v", "error", "-nostdin", "-i", path, "-f", "null", "-"}},
    };
    // Whole processes alike: play_file on the same file, medians of the runs.
    constexpr int kProcessRuns = 5;
    const Cost whole = orvane::bench::medianOfRuns({orvane::bench::besideSelf("play_file"), path}, kProcessRuns);
    if (whole.cpu < 0)
        std::printf("%-40s failed\n", "orvane whole process (play_file)");
    else
        std::printf("%-40s %8.3f s CPU %8.3f s wall  (median of %d)\n", "orvane whole process (play_file)", whole.cpu,
                    whole.wall, kProcessRuns);
    // A ratio below 1 means that play_file used less CPU time than the peer. A peer that failed is
    // passed over here and reported by the next loop.
    for (const Peer& peer : peers) {
        const Cost median = orvane::bench::medianOfRuns(peer.argv, kProcessRuns);
        if (whole.cpu >= 0 && median.cpu >= 0)
            std::printf("%-40s median %8.3f s CPU  whole process orvane/peer = %.2f\n", peer.name, median.cpu,
                        whole.cpu / median.cpu);
    }
    for (const Peer& peer : peers) {
        Cost best;
        for (int i = 0; i < kRuns; ++i) {
            const Cost run = runPeer(peer.argv);
            // A failed run has a CPU time of -1 and would win as the smallest, so it is excluded
            // first.
            if (run.cpu >= 0 && (best.cpu < 0 || run.cpu < best.cpu))
                best = run;
        }
        // Here the in-process figure is set against a peer's entire process, including its startup
        // and file reading.
        if (best.cpu < 0)
            std::printf("%-40s not available\n", peer.name);
        else
            std::printf("%-40s %8.3f s CPU %8.3f s wall  orvane/peer = %.2f\n", peer.name, best.cpu, best.wall,
                        ours.cpu / best.cpu);
    }
    // The file goes first, since rmdir removes only an empty folder.
    unlink(path.c_str());
    rmdir(folder);
    return 0;
}
