// A whole capture through the engine's rip manager alone (split, stored,
// written to one tagged file per track), with the figures the capture
// benchmarks compare: the rip thread's CPU time, the whole process's, the
// tracks and a fingerprint of what was recorded.
#pragma once

#include "bench/peer_cost.h"

#include "engine/rip_errors.h"
#include "engine/rip_manager.h"
#include "support/temp_dir.h"

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace orvane::bench {

inline double threadCpuSeconds()
{
    timespec now{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9;
}

// A fingerprint of what was handed out or written, in order; cheap enough
// to take inside the measured time.
struct Fingerprint {
    uint64_t value = 1469598103934665603ULL;

    void add(const void* data, size_t length)
    {
        const size_t hash = std::hash<std::string_view>{}({static_cast<const char*>(data), length});
        value = (value ^ hash) * 1099511628211ULL;
    }
    void add(const std::string& text) { add(text.data(), text.size() + 1); }
};

struct Result {
    double cpu = 0;
    double wall = 0;
    double audioSeconds = 0;
    int tracks = 0;
    uint64_t fingerprint = 0;

    double perHour() const { return audioSeconds > 0 ? cpu * 3600 / audioSeconds : 0; }
};

// The run in the middle by CPU time, with the others' fingerprints checked
// against its own; negative CPU when any run failed.
inline Result median(std::vector<Result> runs, const char* name)
{
    if (runs.empty() || std::any_of(runs.begin(), runs.end(), [](const Result& run) { return run.cpu < 0; })) {
        Result failed;
        failed.cpu = -1;
        return failed;
    }
    std::sort(runs.begin(), runs.end(), [](const Result& a, const Result& b) { return a.cpu < b.cpu; });
    const Result middle = runs[runs.size() / 2];
    for (const Result& run : runs) {
        if (run.fingerprint != middle.fingerprint || run.tracks != middle.tracks) {
            printf("  %s: runs differ in what they handed out\n", name);
            break;
        }
    }
    return middle;
}

// Every file under folder, by name, with its bytes; then the folder is
// emptied for the next run.
inline uint64_t fingerprintFolder(const std::string& folder)
{
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file()) {
            files[std::filesystem::relative(entry.path(), folder).string()] = test::readFile(entry.path().string());
        }
    }
    Fingerprint fingerprint;
    for (const auto& [name, bytes] : files) {
        fingerprint.add(name);
        fingerprint.add(bytes);
    }
    std::filesystem::remove_all(folder);
    std::filesystem::create_directories(folder);
    return fingerprint.value;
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

struct Capture {
    Result thread;  // the rip thread's CPU time and the start's
    Result process;  // the whole process's CPU time over the capture
};

// Records url into folder (emptied afterwards) until the served stream
// ends, recording on from the start and the relay off unless settings
// change the options. A failed start leaves the CPU times negative.
inline Capture recordWithEngine(const std::string& url, const std::string& folder, int bitrateKbps,
                                const std::function<void(engine::RipOptions&)>& settings = {})
{
    Capture capture;
    CaptureWatch watch;
    auto options = std::make_unique<engine::RipOptions>();
    memset(options.get(), 0, sizeof *options);
    snprintf(options->url, sizeof options->url, "%s", url.c_str());
    snprintf(options->output_folder, sizeof options->output_folder, "%s", folder.c_str());
    options->relay_port = -1;
    options->recognize_track_names = 1;
    if (settings) {
        settings(*options);
    }
    engine::rip_permite_record(1, -1, -1);
    const double wallStart = now();
    const double processStart = selfCpuSeconds();
    const double cpuStart = threadCpuSeconds();
    if (engine::rip_manager_start(&CaptureWatch::callback, nullptr, nullptr, options.get(), &watch) != 0) {
        fprintf(stderr, "capture: start failed\n");
        capture.thread.cpu = capture.process.cpu = -1;
        return capture;
    }
    const double startCpu = threadCpuSeconds() - cpuStart;
    {
        std::unique_lock lock(watch.mutex);
        watch.ended.wait(lock, [&] { return watch.done; });
    }
    capture.process.cpu = selfCpuSeconds() - processStart;
    capture.process.wall = now() - wallStart;
    engine::rip_manager_stop(0);
    engine::rip_permite_record(0, 0, 0);
    engine::rip_set_status_callback(nullptr, nullptr);
    Result& thread = capture.thread;
    {
        std::lock_guard lock(watch.mutex);
        thread.cpu = startCpu + watch.threadCpu;
        thread.audioSeconds = watch.bytes * 8.0 / (bitrateKbps * 1000.0);
        thread.tracks = watch.tracks;
    }
    thread.wall = capture.process.wall;
    thread.fingerprint = fingerprintFolder(folder);
    const double cpu = capture.process.cpu;
    capture.process = thread;
    capture.process.cpu = cpu;
    return capture;
}

}  // namespace orvane::bench
