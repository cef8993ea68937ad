/*
 * Starts outside programs for tests and finds programs and loopback ports for them. run() serves
 * the two one-shot calls and gathers output until the program ends or a deadline passes, while
 * ChildProcess keeps a program in the background. Both spawn paths use SpawnAttributes, so a child
 * leads its own process group and a signal to the negative pid reaches its descendants in that
 * group. In ChildProcess, pid_ is the state everything turns on: running() reaps an ended child
 * and clears it, wait() polls through running(), and stop() uses both.
 */
#include "support/child_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <thread>
#include <utility>

extern char** environ;

namespace orvane::test {

namespace {

constexpr int kPollStepMs = 10;

// Spawn attributes of every child: its own process group (so that a stop
// reaches what it started), no blocked signals, SIGPIPE and SIGTERM at
// their defaults.
struct SpawnAttributes {
    posix_spawnattr_t attributes;

    SpawnAttributes()
    {
        posix_spawnattr_init(&attributes);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
        // Zero makes the child's own pid its group id, which the kill calls with a negative pid
        // rely on.
        posix_spawnattr_setpgroup(&attributes, 0);
        sigset_t none;
        sigemptyset(&none);
        posix_spawnattr_setsigmask(&attributes, &none);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGTERM);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
    }
    ~SpawnAttributes() { posix_spawnattr_destroy(&attributes); }
    SpawnAttributes(const SpawnAttributes&) = delete;
    SpawnAttributes& operator=(const SpawnAttributes&) = delete;
};

// The pointers lead into argv's own strings, so argv must outlive the result and stay unchanged.
// The closing null marks the end of the list for posix_spawnp.
std::vector<char*> argumentsOf(const std::vector<std::string>& argv)
{
    std::vector<char*> args;
    for (const std::string& arg : argv) {
        args.push_back(const_cast<char*>(arg.c_str()));
    }
    args.push_back(nullptr);
    return args;
}

// Runs argv to its end, at most timeoutMs; collects what it writes to
// stdout, and to stderr too with mergeErrors.
ProgramResult run(const std::vector<std::string>& argv, int timeoutMs, bool mergeErrors)
{
    ProgramResult result;
    int pipeFds[2];
    // Close-on-exec keeps the pipe's ends out of other programs started meanwhile; a stray copy of
    // the write end would hold back end of file. The copies made by dup2 for the child do not
    // carry the flag.
    if (argv.empty() || pipe2(pipeFds, O_CLOEXEC) != 0) {
        return result;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (mergeErrors) {
        posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDERR_FILENO);
    } else {
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    }
    SpawnAttributes attributes;
    std::vector<char*> args = argumentsOf(argv);
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes.attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    // The parent's copy of the write end must go, or the read below would never report end of
    // file.
    close(pipeFds[1]);
    if (error != 0) {
        close(pipeFds[0]);
        return result;
    }
    result.started = true;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    bool timedOut = false;
    char buffer[65536];
    for (;;) {
        // The remaining time is worked out anew on each pass, so the limit covers the whole run
        // and not each wait. With 5000 ms and output after 2000 ms, the next poll waits at most
        // 3000 ms, and a program that writes without pause is cut off too.
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd ready{pipeFds[0], POLLIN, 0};
        const int polled = left.count() > 0 ? poll(&ready, 1, static_cast<int>(left.count())) : 0;
        if (polled < 0 && errno == EINTR) {
            continue;
        }
        if (polled == 0) {
            timedOut = true;
            break;
        }
        const ssize_t got = polled > 0 ? read(pipeFds[0], buffer, sizeof buffer) : -1;
        if (got < 0 && errno == EINTR) {
            continue;
        }
        // Zero means that the last holder of the write end has closed it. That may be a process
        // the program started, which can keep this loop going after the program itself has ended.
        if (got <= 0) {
            break;
        }
        result.output.append(buffer, static_cast<size_t>(got));
    }
    close(pipeFds[0]);
    if (timedOut) {
        // Killing comes before the waitpid below, which has no time limit of its own.
        kill(-pid, SIGKILL);
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {}
    // A timeout and death by a signal both give -1; output gathered before a timeout is still
    // returned.
    result.exitCode = !timedOut && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

}  // namespace

ChildProcess::~ChildProcess() { stop(); }

// Kills the one process, not a group. SIGKILL cannot be caught, so the wait ends, and setting pid
// to -1 turns a second call into nothing.
void ForkedChild::stop()
{
    if (pid > 0) {
        kill(pid, SIGKILL);
        waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

bool ChildProcess::start(const std::vector<std::string>& argv, const std::string& logPath)
{
    // A child that has ended still counts as present until running(), wait() or stop() has reaped
    // it.
    if (pid_ > 0 || argv.empty()) {
        return false;
    }
    std::vector<char*> args = argumentsOf(argv);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string target = logPath.empty() ? "/dev/null" : logPath;
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, target.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    // Actions run in the order they were added, so stdout already leads to the log here. Sharing
    // one open file gives both streams a common write position, and neither overwrites the other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
    SpawnAttributes attributes;
    pid_t pid = -1;
    const int error = posix_spawnp(&pid, args[0], &actions, &attributes.attributes, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) {
        return false;
    }
    pid_ = pid;
    exitCode_ = -1;
    return true;
}

bool ChildProcess::running()
{
    if (pid_ <= 0) {
        return false;
    }
    int status = 0;
    // With WNOHANG, zero means still running and the pid means ended and now reaped. The pid is
    // then dropped at once, since the system may give it to another process.
    const pid_t done = waitpid(pid_, &status, WNOHANG);
    if (done == pid_) {
        exitCode_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        pid_ = -1;
        return false;
    }
    return done == 0;
}

// Returns -1 both when time runs out and when a signal ended the child; pid_ tells them apart, as
// it stays set on a timeout. A limit of 0 checks once without sleeping.
int ChildProcess::wait(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (running()) {
        if (std::chrono::steady_clock::now() >= deadline) {
            return -1;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollStepMs));
    }
    return exitCode_;
}

void ChildProcess::stop(int graceMs)
{
    if (!running()) {
        return;
    }
    kill(-pid_, SIGTERM);
    // A child ended by the SIGTERM also makes wait() return -1, but then running() has cleared
    // pid_. Without the second test, the kill would go to -(-1), which is process 1.
    if (wait(graceMs) == -1 && pid_ > 0) {
        kill(-pid_, SIGKILL);
        int status = 0;
        waitpid(pid_, &status, 0);
        pid_ = -1;
    }
}

// Gathers stderr along with stdout, unlike runProgram. The output is replaced even when the
// program could not be started, and is then empty.
int runCommand(const std::vector<std::string>& argv, int timeoutMs, std::string* output)
{
    ProgramResult result = run(argv, timeoutMs, true);
    if (output != nullptr) {
        *output = std::move(result.output);
    }
    return result.exitCode;
}

ProgramResult runProgram(const std::vector<std::string>& argv, int timeoutSeconds)
{
    return run(argv, timeoutSeconds * 1000, false);
}

bool haveProgram(const std::string& name)
{
    const char* path = getenv("PATH");
    if (!path) {
        return false;
    }
    const std::string dirs(path);
    size_t start = 0;
    // For "/usr/bin:/bin" the first pass takes characters 0 to 7 and moves start to 9; the second
    // finds no colon, takes the rest and stops. Empty entries are skipped.
    while (start <= dirs.size()) {
        const size_t end = dirs.find(':', start);
        const std::string dir = dirs.substr(start, end == std::string::npos ? std::string::npos : end - start);
        if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) {
            return true;
        }
        if (end == std::string::npos) {
            break;
        }
        start = end + 1;
    }
    return false;
}

// Binding to port 0 makes the system choose a free port. Closing the socket gives it up again, so
// the number is a suggestion and not a reservation.
int freeLocalPort()
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    socklen_t length = sizeof address;
    int port = -1;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

// Binds the port without listening, so connection attempts to it are refused while the object
// lives. If the port cannot be taken, fd_ stays at -1 and the destructor has nothing to close.
PortHold::PortHold(int port)
{
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd_ < 0) {
        return;
    }
    // Past the closed connections the server leaves behind.
    const int reuse = 1;
    setsockopt(fd_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd_);
        fd_ = -1;
    }
}

PortHold::~PortHold()
{
    if (fd_ >= 0) {
        close(fd_);
    }
}

}  // namespace orvane::test
