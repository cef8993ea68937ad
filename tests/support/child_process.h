// Child programs of a test (icecast2, ffmpeg, curl ...). One started in
// its own process group, stopped by its id with SIGTERM then SIGKILL, and
// always reaped, so no process outlives the test.
#pragma once

#include <sys/types.h>

#include <string>
#include <vector>

namespace orvane::test {

class ChildProcess {
public:
    ChildProcess() = default;
    ~ChildProcess();
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    // Starts argv[0] (searched on PATH); stdout and stderr go to logPath, or
    // to /dev/null when it is empty. False when it could not be started.
    bool start(const std::vector<std::string>& argv, const std::string& logPath = {});
    bool running();
    // Waits at most timeoutMs for the child to end; its exit code, or -1 when
    // it is still running (or was killed by a signal).
    int wait(int timeoutMs);
    // SIGTERM to the child's group, SIGKILL after graceMs; then reaps it.
    void stop(int graceMs = 3000);
    pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int exitCode_ = -1;
};

// What a program run to its end left.
struct ProgramResult {
    bool started = false;
    int exitCode = -1;  // -1 also when it was killed at its time limit
    std::string output;  // standard output
};

// Runs argv[0] (looked up on PATH) to its end, without a shell, at most
// timeoutSeconds (then its process group is killed). Standard output is
// captured, standard error discarded.
ProgramResult runProgram(const std::vector<std::string>& argv, int timeoutSeconds = 120);

// The same with a bound in milliseconds: its exit code, -1 on time-out or
// when it could not start. output, when given, receives what it wrote to
// stdout and stderr.
int runCommand(const std::vector<std::string>& argv, int timeoutMs, std::string* output = nullptr);

// True when the program can be found on PATH.
bool haveProgram(const std::string& name);

// A child made with fork() by a test (a writer to kill in the middle of its
// work): killed with SIGKILL and reaped by stop() or at the latest when the
// guard goes, however the test ends.
struct ForkedChild {
    pid_t pid = -1;
    ~ForkedChild() { stop(); }
    void stop();
};

// A TCP port on 127.0.0.1 that was free a moment ago.
int freeLocalPort();

// Keeps a port on 127.0.0.1 while its server is away: bound but not
// listening, so a connection to it is refused as by a closed port, and
// freeLocalPort() never hands it to another test meanwhile. A server that
// reuses addresses (icecast2, the test servers) can take it up again while
// it is held.
class PortHold {
public:
    explicit PortHold(int port);
    ~PortHold();
    PortHold(const PortHold&) = delete;
    PortHold& operator=(const PortHold&) = delete;

private:
    int fd_ = -1;
};

}  // namespace orvane::test
