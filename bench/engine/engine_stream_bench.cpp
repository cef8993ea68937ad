// Reads a 320 kbit/s ICY stream (titles changing every 20 blocks) from a
// local scripted server as fast as it is served, through the engine's ICY
// client and stream reader with its split search, and reports the CPU time
// per hour of audio next to `ffmpeg -i URL -c copy -f mp3 /dev/null` on the
// same stream in the same run.
//   engine_stream_bench [minutes of audio, default 30]
#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "engine/ripstream.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace orvane;

namespace {

constexpr int kBitrateKbps = 320;
constexpr int kMetaInterval = 16000;
constexpr double kPieceSeconds = 60;   // encoded once, served repeatedly
constexpr int kBlocksPerTitle = 20;

double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

double childrenCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_CHILDREN, &usage);
    return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double wallSeconds()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

struct Result {
    double cpu = 0;
    double wall = 0;
    double audioSeconds = 0;
    int splits = 0;
};

Result readWithEngine(const std::string& url)
{
    Result result;
    const double wallStart = wallSeconds();
    const double cpuStart = threadCpuSeconds();
    engine::SourceSocket source;
    auto header = std::make_unique<engine::StreamHeader>();
    if (engine::icy_open_source(&source, url.c_str(), nullptr, header.get(), "", 0) != 0) {
        fprintf(stderr, "engine: open failed\n");
        return result;
    }
    size_t bytes = 0;
    engine::TrackCallbacks callbacks;
    callbacks.put_data = [&](const unsigned char*, size_t length, const char*, const char*) {
        bytes += length;
        return 0;
    };
    callbacks.track_start = [&](const char*) {
        ++result.splits;
        return 0;
    };
    callbacks.track_done = [](const char*) { return 0; };
    engine::BlockReader reader;
    engine::SourceSocket* socket = &source;
    if (engine::icymeta_open([socket](unsigned char* buffer,
                                      size_t count) { return engine::socklib_read(socket, buffer, count); },
                             &reader, header->meta_interval, header->name, 1) != 0 ||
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
    result.wall = wallSeconds() - wallStart;
    result.audioSeconds = bytes * 8.0 / (kBitrateKbps * 1000.0);
    return result;
}

Result readWithFfmpeg(const std::string& url, double audioSeconds)
{
    Result result;
    const double wallStart = wallSeconds();
    const double cpuStart = childrenCpuSeconds();
    const int code = test::runCommand({"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy", "-f", "mp3",
                                       "-y", "/dev/null"},
                                      3600 * 1000);
    if (code != 0) {
        fprintf(stderr, "ffmpeg: exit code %d\n", code);
    }
    result.cpu = childrenCpuSeconds() - cpuStart;
    result.wall = wallSeconds() - wallStart;
    result.audioSeconds = audioSeconds;
    return result;
}

void report(const char* name, const Result& result)
{
    const double hours = result.audioSeconds / 3600;
    printf("%-8s audio %7.1f s  wall %6.2f s  cpu %6.3f s  cpu per hour of audio %7.3f s  (%.0fx real time)\n", name,
           result.audioSeconds, result.wall, result.cpu, hours > 0 ? result.cpu / hours : 0,
           result.wall > 0 ? result.audioSeconds / result.wall : 0);
}

}  // namespace

int main(int argc, char** argv)
{
    const double minutes = argc > 1 ? atof(argv[1]) : 30;
    test::TempDir folder;
    const std::string mp3Path = folder.file("piece.mp3");
    // A busy signal rather than a plain tone, so the decoder does real work.
    const std::string expression = "0.3*sin(2*PI*440*t)*sin(2*PI*0.5*t)+0.2*sin(2*PI*(200+100*sin(t))*t)";
    if (!test::makeMp3(mp3Path, expression, kPieceSeconds, kBitrateKbps)) {
        fprintf(stderr, "cannot make the MP3 piece with ffmpeg\n");
        return 1;
    }
    std::string audio = test::readFile(mp3Path);
    audio.resize(audio.size() / kMetaInterval * kMetaInterval);
    std::vector<std::string> metadata(audio.size() / kMetaInterval);
    for (size_t block = 0; block < metadata.size(); block += kBlocksPerTitle) {
        metadata[block] = test::streamTitle("Track " + std::to_string(block / kBlocksPerTitle));
    }
    const std::string withMetadata = test::icyStream(audio, kMetaInterval, metadata);
    const int repeats = std::max(1, static_cast<int>(minutes * 60 / kPieceSeconds));
    const double pieceAudioSeconds = audio.size() * 8.0 / (kBitrateKbps * 1000.0);

    test::IcyScriptServer server;
    const std::string icyHeader = "ICY 200 OK\r\nicy-name:Bench\r\nicy-br:320\r\nicy-metaint:" +
                                  std::to_string(kMetaInterval) + "\r\nContent-Type: audio/mpeg\r\n\r\n";
    // Connection 1 is the engine's; connection 2 is ffmpeg's.
    server.addScript(test::IcyScript().send(icyHeader).repeat(withMetadata, repeats));
    server.addScript(test::IcyScript().send(icyHeader).repeat(withMetadata, repeats));

    printf("320 kbit/s stream, %d x %.0f s of audio, metadata every %d bytes, a title change every %d blocks\n",
           repeats, pieceAudioSeconds, kMetaInterval, kBlocksPerTitle);
    const Result engineResult = readWithEngine(server.url("/bench"));
    const Result ffmpegResult = readWithFfmpeg(server.url("/bench"), repeats * pieceAudioSeconds);
    report("engine", engineResult);
    report("ffmpeg", ffmpegResult);
    printf("engine: %d tracks started\n", engineResult.splits);
    return 0;
}
