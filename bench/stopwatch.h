// Wall time and the CPU time of the calling thread, for the benchmarks that
// time steps inside one process (a busy machine inflates the first, not the
// second).
#pragma once

#include <chrono>
#include <ctime>
#include <vector>

namespace orvane::bench {

struct Stopwatch {
    Stopwatch() { start(); }
    void start()
    {
        wall = std::chrono::steady_clock::now();
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &cpu);
    }
    // Appends the time since start, in milliseconds.
    void stop(std::vector<double>* wallMs, std::vector<double>* cpuMs) const
    {
        timespec now{};
        clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
        wallMs->push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - wall).count());
        cpuMs->push_back((now.tv_sec - cpu.tv_sec) * 1e3 + (now.tv_nsec - cpu.tv_nsec) / 1e6);
    }
    std::chrono::steady_clock::time_point wall;
    timespec cpu{};
};

struct Timing {
    std::vector<double> wall, cpu;
};

}  // namespace orvane::bench
