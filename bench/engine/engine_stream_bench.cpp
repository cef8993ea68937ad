// Reads a 320 kbit/s ICY stream (titles changing every 20 blocks) from a
// local scripted server as fast as it is served, through the engine's ICY
// client and stream reader with its split search, and reports the CPU time
// per hour of audio next to `ffmpeg -i URL -c copy -f mp3 /dev/null` on the
// same stream in the same run. Then records it: a whole capture through the
// rip manager (split, stored, written to one tagged file per track) next to
// `ffmpeg -i URL -c copy -f mp3 FILE`.
//   engine_stream_bench [minutes of audio, default 30]
#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "engine/rip_manager.h"
#include "engine/ripstream.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/icy_script_server.h"
#include "support/temp_dir.h"

#include <sys/resource.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <mutex>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

using namespace orvane;

namespace {

constexpr int kBitrateKbps = 320;
constexpr int kMetaInterval = 16000;
constexpr double kPieceSeconds = 60;  // encoded once, served repeatedly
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
    if (engine::icymeta_open(
            [socket](unsigned char* buffer, size_t count) { return engine::socklib_read(socket, buffer, count); },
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

// The capture's state as its status callback sees it.
struct CaptureWatch {
    std::mutex mutex;
    std::condition_variable ended;
    bool done = false;
    double threadCpuAtStart = 0;
    double threadCpu = 0;
    size_t bytes = 0;
    int tracks = 0;

    static void callback(unsigned status, void* data, void* context)
    {
        auto* watch = static_cast<CaptureWatch*>(context);
        std::lock_guard lock(watch->mutex);
        switch (status) {
        case engine::RIP_STATUS_THREAD_STARTED: watch->threadCpuAtStart = threadCpuSeconds(); break;
        case engine::RIP_STATUS_DATA: watch->bytes += static_cast<const engine::RipDataChunk*>(data)->length; break;
        case engine::RIP_STATUS_NEW_TRACK: ++watch->tracks; break;
        case engine::RIP_STATUS_ERROR: {
            const auto* record = static_cast<const engine::RipErrorRecord*>(data);
            // The stream's end, posted by the rip thread after its last step.
            if (record->code == engine::RECV_FAILED) {
                watch->threadCpu = threadCpuSeconds() - watch->threadCpuAtStart;
                watch->done = true;
                watch->ended.notify_all();
            } else {
                fprintf(stderr, "capture: %s\n", record->text);
            }
            break;
        }
        default: break;
        }
    }
};

// A whole capture with recording on; its CPU time is the rip thread's and
// the start's.
Result recordWithEngine(const std::string& url, const std::string& folder, int* tracks)
{
    Result result;
    CaptureWatch watch;
    auto options = std::make_unique<engine::RipOptions>();
    memset(options.get(), 0, sizeof *options);
    snprintf(options->url, sizeof options->url, "%s", url.c_str());
    snprintf(options->output_folder, sizeof options->output_folder, "%s", folder.c_str());
    options->relay_port = -1;
    options->recognize_track_names = 1;
    engine::rip_permite_record(1, -1, -1);
    const double wallStart = wallSeconds();
    const double cpuStart = threadCpuSeconds();
    if (engine::rip_manager_start(&CaptureWatch::callback, nullptr, nullptr, options.get(), &watch) != 0) {
        fprintf(stderr, "capture: start failed\n");
        return result;
    }
    const double startCpu = threadCpuSeconds() - cpuStart;
    {
        std::unique_lock lock(watch.mutex);
        watch.ended.wait(lock, [&] { return watch.done; });
    }
    result.wall = wallSeconds() - wallStart;
    engine::rip_manager_stop(0);
    engine::rip_permite_record(0, 0, 0);
    engine::rip_set_status_callback(nullptr, nullptr);
    std::lock_guard lock(watch.mutex);
    result.cpu = startCpu + watch.threadCpu;
    result.audioSeconds = watch.bytes * 8.0 / (kBitrateKbps * 1000.0);
    *tracks = watch.tracks;
    return result;
}

Result readWithFfmpeg(const std::string& url, double audioSeconds, const std::string& target = "/dev/null")
{
    Result result;
    const double wallStart = wallSeconds();
    const double cpuStart = childrenCpuSeconds();
    const int code = test::runCommand(
        {"ffmpeg", "-nostdin", "-v", "error", "-i", url, "-c", "copy", "-f", "mp3", "-y", target}, 3600 * 1000);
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
    const std::string icyHeader =
        "ICY 200 OK\r\nicy-name:Bench\r\nicy-br:320\r\nicy-metaint:" + std::to_string(kMetaInterval) +
        "\r\nContent-Type: audio/mpeg\r\n\r\n";
    // Connections 1 and 3 are the engine's; 2 and 4 are ffmpeg's.
    for (int connection = 0; connection < 4; ++connection) {
        server.addScript(test::IcyScript().send(icyHeader).repeat(withMetadata, repeats));
    }

    printf("320 kbit/s stream, %d x %.0f s of audio, metadata every %d bytes, a title change every %d blocks\n",
           repeats, pieceAudioSeconds, kMetaInterval, kBlocksPerTitle);
    const Result engineResult = readWithEngine(server.url("/bench"));
    const Result ffmpegResult = readWithFfmpeg(server.url("/bench"), repeats * pieceAudioSeconds);
    report("engine", engineResult);
    report("ffmpeg", ffmpegResult);
    printf("engine: %d tracks started\n", engineResult.splits);

    printf("\nrecording the same stream to disk\n");
    int tracks = 0;
    std::filesystem::create_directories(folder.file("records"));
    const Result captureResult = recordWithEngine(server.url("/bench"), folder.file("records"), &tracks);
    const Result ffmpegRecord =
        readWithFfmpeg(server.url("/bench"), repeats * pieceAudioSeconds, folder.file("ffmpeg.mp3"));
    report("capture", captureResult);
    report("ffmpeg", ffmpegRecord);
    printf("capture: %d tracks recorded\n", tracks);
    return 0;
}
