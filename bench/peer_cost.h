// Costs of a benchmark run: CPU and wall time of this process's work and of
// peer programs, and the children a run serves its stream from.
#pragma once

#include <cerrno>
#include <chrono>
#include <algorithm>
#include <fcntl.h>
#include <spawn.h>
#include <string>
#include <utility>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace orvane::bench {

struct Cost {
    double cpu = -1;  // negative when the run failed
    double wall = 0;
};

inline double cpuSeconds(const rusage& usage)
{
    return usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec + usage.ru_stime.tv_usec / 1e6;
}

// CPU time this process has used so far.
inline double selfCpuSeconds()
{
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return cpuSeconds(usage);
}

inline double now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

// Runs argv (searched on PATH) with stdin, stdout and stderr on /dev/null.
inline Cost runPeer(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv)
        args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    const double start = now();
    pid_t pid = 0;
    const int spawned = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0)
        return {};
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0 && errno == EINTR) {}
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return {};
    return {cpuSeconds(usage), now() - start};
}

// A peer started now and waited for later, with its own CPU time.
struct Peer {
    pid_t pid = -1;

    bool start(const std::vector<std::string>& argv)
    {
        std::vector<char*> args;
        for (const std::string& arg : argv)
            args.push_back(const_cast<char*>(arg.c_str()));
        args.push_back(nullptr);
        pid = fork();
        if (pid == 0) {
            execvp(args[0], args.data());
            _exit(127);
        }
        return pid > 0;
    }

    // Its CPU time once it has ended; negative when it cannot be waited for
    // or, with mustSucceed, when it did not exit with 0.
    double wait(bool mustSucceed = true)
    {
        int status = 0;
        rusage usage{};
        if (pid <= 0 || wait4(pid, &status, 0, &usage) < 0)
            return -1;
        if (mustSucceed && (!WIFEXITED(status) || WEXITSTATUS(status) != 0))
            return -1;
        return cpuSeconds(usage);
    }
};

// A server run in a child forked before this process starts any thread, so
// that its CPU time stays out of this process's. make() builds it in the
// child (a pointer to anything with port()); it serves until the
// ServerChild goes.
struct ServerChild {
    pid_t pid = -1;
    int port = 0;
    int keepAlive = -1;

    ServerChild() = default;
    ServerChild(const ServerChild&) = delete;
    ServerChild& operator=(const ServerChild&) = delete;

    template <class Make>
    bool start(Make make)
    {
        int portPipe[2], alivePipe[2];
        if (pipe(portPipe) != 0 || pipe(alivePipe) != 0)
            return false;
        pid = fork();
        if (pid < 0)
            return false;
        if (pid == 0) {
            close(portPipe[0]);
            close(alivePipe[1]);
            {
                auto server = make();
                const int served = server->port();
                (void)!write(portPipe[1], &served, sizeof served);
                char byte;
                while (read(alivePipe[0], &byte, 1) > 0) {}
            }
            _exit(0);
        }
        close(portPipe[1]);
        close(alivePipe[0]);
        keepAlive = alivePipe[1];
        const bool got = read(portPipe[0], &port, sizeof port) == sizeof port;
        close(portPipe[0]);
        return got;
    }

    // scheme://127.0.0.1:port/bench
    std::string url(const char* scheme) const
    {
        return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + "/bench";
    }

    ~ServerChild()
    {
        if (keepAlive >= 0)
            close(keepAlive);
        if (pid > 0)
            waitpid(pid, nullptr, 0);
    }
};

// The run in the middle by CPU time; negative CPU when there is none or any
// run failed.
inline Cost medianCost(std::vector<Cost> costs)
{
    if (costs.empty() || std::any_of(costs.begin(), costs.end(), [](const Cost& cost) { return cost.cpu < 0; }))
        return {};
    std::sort(costs.begin(), costs.end(), [](const Cost& a, const Cost& b) { return a.cpu < b.cpu; });
    return costs[costs.size() / 2];
}

// The median cost of `runs` runs of argv; negative CPU when any run failed.
inline Cost medianOfRuns(const std::vector<std::string>& argv, int runs)
{
    std::vector<Cost> costs;
    for (int i = 0; i < runs; ++i) {
        const Cost cost = runPeer(argv);
        if (cost.cpu < 0)
            return {};
        costs.push_back(cost);
    }
    return medianCost(std::move(costs));
}

// A program built beside this one (the bench drivers).
inline std::string besideSelf(const std::string& name)
{
    char self[4096] = {};
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self - 1);
    std::string path(self, length > 0 ? static_cast<size_t>(length) : 0);
    return path.substr(0, path.rfind('/') + 1) + name;
}

}  // namespace orvane::bench
