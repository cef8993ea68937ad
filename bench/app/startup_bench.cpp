// Starts the program again and again as a user does, with the rippers
// manager created over the real loader and engine (registered in a private
// hive), and reports the time from start to the shown main window, the
// resident size once it shows, and the time from the request to close
// (SIGTERM) to the end of the process. The first run starts with an empty
// profile, so its exit writes every setting for the first time.
//   startup_bench [runs, default 10]
// The display is the one of the environment, else Qt's offscreen platform.
#include "capturehub_test_support.h"

#include "support/temp_dir.h"

#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto kBound = std::chrono::seconds(30);
constexpr double kShownTargetMs = 500;
constexpr double kResidentTargetMb = 60;

struct Run {
    double shownMs = 0;
    double exitMs = 0;
    double residentMb = 0;
    bool ok = false;
};

double millisecondsSince(Clock::time_point start)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

double residentMb(pid_t pid)
{
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmRSS:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

Run runOnce()
{
    Run run;
    int errors[2];
    if (pipe(errors) != 0)
        return run;
    const Clock::time_point start = Clock::now();
    const pid_t child = fork();
    if (child == 0) {
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        setenv("ORVANE_TRACE", "1", 1);
        execl(ORVANE_PROGRAM, ORVANE_PROGRAM, static_cast<char*>(nullptr));
        _exit(127);
    }
    close(errors[1]);
    std::string trace;
    while (trace.find("start-up completed") == std::string::npos && Clock::now() - start < kBound) {
        pollfd fd{errors[0], POLLIN, 0};
        if (poll(&fd, 1, 100) <= 0)
            continue;
        char buffer[512];
        const ssize_t got = read(errors[0], buffer, sizeof buffer);
        if (got <= 0)
            break;
        trace.append(buffer, static_cast<size_t>(got));
    }
    run.shownMs = millisecondsSince(start);
    run.residentMb = residentMb(child);
    const Clock::time_point closing = Clock::now();
    kill(child, SIGTERM);
    int status = 0;
    waitpid(child, &status, 0);
    run.exitMs = millisecondsSince(closing);
    close(errors[0]);
    run.ok = trace.find("start-up completed") != std::string::npos && WIFEXITED(status) && WEXITSTATUS(status) == 0;
    if (!run.ok)
        std::fprintf(stderr, "a run failed (status %d):\n%s\n", status, trace.c_str());
    return run;
}

void report(const char* what, std::vector<double> values, const char* unit, double target)
{
    std::sort(values.begin(), values.end());
    const double median = values[values.size() / 2];
    std::printf("%-22s median %8.1f %s  min %8.1f  max %8.1f  (target under %.0f %s: %s)\n", what, median, unit,
                values.front(), values.back(), target, unit, median < target ? "met" : "MISSED");
}

}  // namespace

int main(int argc, char** argv)
{
    const int runs = argc > 1 ? std::max(1, std::atoi(argv[1])) : 10;
    orvane::test::TempDir sandbox;
    setenv("ORVANE_REGISTRY", sandbox.file("registry.reg").c_str(), 1);
    setenv("ORVANE_HOME", sandbox.path().c_str(), 1);
    setenv("XDG_CONFIG_HOME", sandbox.path().c_str(), 1);
    // The desktop's music folder, where the first start makes the record folder.
    orvane::test::writeFile(sandbox.file("user-dirs.dirs"), "XDG_MUSIC_DIR=\"" + sandbox.file("Music") + "\"\n");
    setenv("ORVANE_AUDIO", "null", 1);
    if (!std::getenv("DISPLAY") && !std::getenv("WAYLAND_DISPLAY"))
        setenv("QT_QPA_PLATFORM", "offscreen", 0);
    for (const char* module : {TAPLINE_MODULE, FORKLINE_MODULE, CAPTUREHUB_MODULE})
        if (FAILED(capturehub::test::RegisterModule(module))) {
            std::fprintf(stderr, "cannot register %s\n", module);
            return 1;
        }

    std::vector<double> shown, exits, resident;
    for (int i = 0; i < runs; ++i) {
        const Run run = runOnce();
        if (!run.ok)
            return 1;
        std::printf("run %2d: shown %7.1f ms, resident %5.1f MB, exit %7.1f ms\n", i + 1, run.shownMs, run.residentMb,
                    run.exitMs);
        shown.push_back(run.shownMs);
        exits.push_back(run.exitMs);
        resident.push_back(run.residentMb);
    }
    std::printf("%d starts of %s (platform %s)\n", runs, ORVANE_PROGRAM,
                std::getenv("QT_QPA_PLATFORM") ? std::getenv("QT_QPA_PLATFORM") : "of the display");
    report("start to shown window", shown, "ms", kShownTargetMs);
    report("resident after start", resident, "MB", kResidentTargetMb);
    report("close to exit", exits, "ms", kShownTargetMs);
    return 0;
}
