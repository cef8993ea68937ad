// Reads a 320 kbit/s ICY stream from a local scripted server as fast as it
// is served, twice over: with a title every 8 s and with one every 3 minutes.
// First through the engine's ICY client and stream reader with its split
// search, next to `ffmpeg -i URL -c copy -f mp3 /dev/null`; then as a whole
// capture through the rip manager (split, stored, written to one tagged file
// per track), next to `ffmpeg -i URL -c copy -f mp3 FILE` and the floor of
// any recorder, `curl -o FILE URL` (read the socket, write the file). Each
// figure is the median of its runs, the ratios are of medians of one run.
// The fingerprints of what the engine handed out and of the recorded files
// show whether a change moved a cut or a byte.
//   engine_stream_bench [minutes of audio, default 60] [runs, default 5] [engine|capture: ours alone]
#include "bench/engine_capture.h"

#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "engine/ripstream.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

using namespace orvane;

namespace {

constexpr int kBitrateKbps = 320;
constexpr int kMetaInterval = 16000;
constexpr double kPieceSeconds = 60;  // encoded once, served repeatedly

using bench::Fingerprint;
using bench::median;
using bench::Result;
using bench::threadCpuSeconds;

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

Result readWithEngine(const std::string& url)
{
    Result result;
    const double wallStart = bench::now();
    const double cpuStart = threadCpuSeconds();
    engine::SourceSocket source;
    auto header = std::make_unique<engine::StreamHeader>();
    if (engine::icy_open_source(&source, url.c_str(), nullptr, header.get(), "", 0) != 0) {
        fprintf(stderr, "engine: open failed\n");
        return result;
    }
    size_t bytes = 0;
    Fingerprint fingerprint;
    engine::TrackCallbacks callbacks;
    callbacks.put_data = [&](const unsigned char* data, size_t length, const char*, const char*) {
        bytes += length;
        fingerprint.add(data, length);
        return 0;
    };
    callbacks.track_start = [&](const char* title) {
        ++result.tracks;
        fingerprint.add(std::string("start ") + title);
        return 0;
    };
    callbacks.track_done = [&](const char* title) {
        fingerprint.add(std::string("done ") + title);
        return 0;
    };
    engine::BlockReader reader;
    engine::SourceSocket* socket = &source;
    if (engine::icymeta_open(
            [socket](unsigned char* buffer, size_t count) { return engine::socklib_read(socket, buffer, count); },
            &reader, header->meta_interval, header->name, 1,
            [socket](unsigned char* first, size_t firstCount, unsigned char* second, size_t secondCount) {
                return engine::socklib_read_pair(socket, first, firstCount, second, secondCount);
            }) != 0 ||
        engine::ripstream_open(6, &reader, &callbacks, header->name, engine::RIPSTREAM_TRACKS, 1) != 0) {
        fprintf(stderr, "engine: reader set-up failed\n");
        return result;
    }
    int status = 0;
    do {
        status = engine::ripstream_rip();
    } while (status >= 0 || status == engine::CANT_FIND_TRACK_SEPARATION || status == engine::CANT_DECODE_MP3);
    engine::ripstream_close();
    engine::icymeta_close();
    engine::socklib_close(&source);
    result.cpu = threadCpuSeconds() - cpuStart;
    result.wall = bench::now() - wallStart;
    result.audioSeconds = bytes * 8.0 / (kBitrateKbps * 1000.0);
    result.fingerprint = fingerprint.value;
    return result;
}

Result runPeer(const std::vector<std::string>& argv, double audioSeconds, const std::string& target)
{
    Result result;
    const double wallStart = bench::now();
    const double cpuStart = childrenCpuSeconds();
    const int code = test::runCommand(argv, 3600 * 1000);
    if (code != 0) {
        fprintf(stderr, "%s: exit code %d\n", argv[0].c_str(), code);
    }
    result.cpu = childrenCpuSeconds() - cpuStart;
    result.wall = bench::now() - wallStart;
    result.audioSeconds = audioSeconds;
    if (target != "/dev/null") {
        std::filesystem::remove(target);
    }
    return result;
}

Result ffmpegCopy(const std::string& url, double audioSeconds, const std::string& target)
{
    return runPeer({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy", "-f", "mp3", "-y", target},
                   audioSeconds, target);
}

Result curlFloor(const std::string& url, double audioSeconds, const std::string& target)
{
    // An ICY status line is no HTTP/1.x one: curl takes the answer whole, as
    // HTTP/0.9, header and all.
    return runPeer({"curl", "-s", "--http0.9", "-o", target, url}, audioSeconds, target);
}

void report(const char* name, const Result& result)
{
    printf("  %-8s audio %7.1f s  wall %6.2f s  cpu %6.3f s  cpu per hour of audio %7.3f s  (%.0fx real time)", name,
           result.audioSeconds, result.wall, result.cpu, result.perHour(),
           result.wall > 0 ? result.audioSeconds / result.wall : 0);
    if (result.fingerprint != 0) {
        printf("  %d tracks, fingerprint %016llx", result.tracks, static_cast<unsigned long long>(result.fingerprint));
    }
    printf("\n");
}

double ratio(const Result& ours, const Result& peer)
{
    return peer.perHour() > 0 ? ours.perHour() / peer.perHour() : 0;
}

struct Stream {
    const char* label;
    int blocksPerTitle;
};

struct Figures {
    Result engine;
    Result capture;
};

Figures measure(const Stream& stream, const std::string& piece, double minutes, int runs, const std::string& only,
                const test::TempDir& folder)
{
    // The whole stream at once: every title its own, as a station's are (a
    // title met again would be recorded under a numbered name).
    const int pieces = std::max(1, static_cast<int>(minutes * 60 / kPieceSeconds + 0.5));
    std::string audio;
    audio.reserve(piece.size() * static_cast<size_t>(pieces));
    for (int i = 0; i < pieces; ++i) {
        audio += piece;
    }
    std::vector<std::string> metadata(audio.size() / kMetaInterval);
    for (size_t block = 0; block < metadata.size(); block += static_cast<size_t>(stream.blocksPerTitle)) {
        metadata[block] = test::streamTitle("Track " + std::to_string(block / stream.blocksPerTitle));
    }
    const double audioSeconds = audio.size() * 8.0 / (kBitrateKbps * 1000.0);
    const std::string withMetadata = test::icyStream(audio, kMetaInterval, metadata);
    std::string().swap(audio);

    test::IcyScriptServer server;
    const std::string icyHeader =
        "ICY 200 OK\r\nicy-name:Bench\r\nicy-br:320\r\nicy-metaint:" + std::to_string(kMetaInterval) +
        "\r\nContent-Type: audio/mpeg\r\n\r\n";
    server.addScript(test::IcyScript().send(icyHeader).send(withMetadata));
    const std::string url = server.url("/bench");
    const std::string records = folder.file("records");
    const std::string copy = folder.file("copy.mp3");
    std::filesystem::create_directories(records);

    printf("%s: %.0f s of audio, %d runs\n", stream.label, audioSeconds, runs);
    std::vector<Result> engineRuns, nullRuns, captureRuns, fileRuns, curlRuns;
    for (int run = 0; run < runs; ++run) {
        if (only.empty() || only == "engine") {
            engineRuns.push_back(readWithEngine(url));
        }
        if (only.empty()) {
            nullRuns.push_back(ffmpegCopy(url, audioSeconds, "/dev/null"));
        }
        if (only.empty() || only == "capture") {
            captureRuns.push_back(bench::recordWithEngine(url, records, kBitrateKbps).thread);
        }
        if (only.empty()) {
            fileRuns.push_back(ffmpegCopy(url, audioSeconds, copy));
            curlRuns.push_back(curlFloor(url, audioSeconds, copy));
        }
    }
    Figures figures;
    if (!engineRuns.empty()) {
        figures.engine = median(engineRuns, "engine");
        report("engine", figures.engine);
    }
    if (!nullRuns.empty()) {
        const Result peer = median(nullRuns, "ffmpeg");
        report("ffmpeg", peer);
        printf("  engine / ffmpeg -c copy to /dev/null: %.2fx\n", ratio(figures.engine, peer));
    }
    if (!captureRuns.empty()) {
        figures.capture = median(captureRuns, "capture");
        report("capture", figures.capture);
    }
    if (!fileRuns.empty()) {
        const Result ffmpeg = median(fileRuns, "ffmpeg");
        const Result curl = median(curlRuns, "curl");
        report("ffmpeg", ffmpeg);
        report("curl", curl);
        printf("  capture / ffmpeg -c copy to a file: %.2fx, capture / curl to a file: %.2fx\n",
               ratio(figures.capture, ffmpeg), ratio(figures.capture, curl));
    }
    return figures;
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? atof(argv[1]) : 60;
    const int runs = std::max(1, argc > 2 ? atoi(argv[2]) : 5);
    const std::string only = argc > 3 ? argv[3] : "";
    test::TempDir folder;
    const std::string mp3Path = folder.file("piece.mp3");
    // A busy signal rather than a plain tone, so the decoder does real work.
    const std::string expression = "0.3*sin(2*PI*440*t)*sin(2*PI*0.5*t)+0.2*sin(2*PI*(200+100*sin(t))*t)";
    if (!test::makeMp3(mp3Path, expression, kPieceSeconds, kBitrateKbps)) {
        fprintf(stderr, "cannot make the MP3 piece with ffmpeg\n");
        return 1;
    }
    std::string piece = test::readFile(mp3Path);
    piece.resize(piece.size() / kMetaInterval * kMetaInterval);

    printf("320 kbit/s stream, metadata every %d bytes\n", kMetaInterval);
    // 20 blocks of 16,000 bytes are 8 s; 450 blocks 3 minutes.
    const Figures frequent = measure({"a title every 8 s", 20}, piece, minutes, runs, only, folder);
    const Figures rare = measure({"a title every 3 minutes", 450}, piece, minutes, runs, only, folder);
    const auto perChange = [](const Result& many, const Result& few) {
        const double hours = many.audioSeconds / 3600;
        const double changes = many.tracks - few.tracks * many.audioSeconds / few.audioSeconds;
        return changes > 0 ? (many.perHour() - few.perHour()) * hours / changes * 1000 : 0;
    };
    if (frequent.engine.tracks > 0 && rare.engine.tracks > 0) {
        printf("engine: %.2f ms per title change\n", perChange(frequent.engine, rare.engine));
    }
    if (frequent.capture.tracks > 0 && rare.capture.tracks > 0) {
        printf("capture: %.2f ms per title change\n", perChange(frequent.capture, rare.capture));
    }
    return 0;
}
