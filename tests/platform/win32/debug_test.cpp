/*
 * Checks the trace that ORVANE_TRACE switches on, in a second process because the setting is read
 * once per process. traceOutputOfChild starts this same program again with a chosen environment
 * and a filter that picks only DebugTraceChild. That child writes from many threads while its
 * stderr goes to a file, which the parent then reads and compares with the lines lineOf predicts.
 */
#include "win32/debug.h"
#include "win32/module.h"

#include "support/temp_dir.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace {

// Used by the child that writes and by the parent that counts: 8 threads with 300 lines make 2400
// different lines.
constexpr int kThreads = 8;
constexpr int kLinesPerThread = 300;
constexpr const char* kChildSwitch = "OWIN32_TRACE_CHILD";

// Runs this test program's trace writer in a child with the given
// ORVANE_TRACE, and returns what it wrote to stderr.
std::string traceOutputOfChild(const char* traceSetting)
{
    orvane::test::TempDir dir;
    const std::string errPath = dir.file("stderr.txt");

    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
        std::string entry(*e);
        // An inherited ORVANE_TRACE is dropped, so that a null traceSetting really means unset in
        // the child.
        if (entry.rfind("ORVANE_TRACE=", 0) != 0)
            env.push_back(entry);
    }
    env.push_back(std::string(kChildSwitch) + "=1");
    if (traceSetting)
        env.push_back(std::string("ORVANE_TRACE=") + traceSetting);
    // These pointers lead into the strings of env, so env must not change from here until the
    // spawn. The list has to end in a null pointer.
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    std::string self = "/proc/self/exe";
    std::string filter = "--gtest_filter=DebugTraceChild.*";
    char* argv[] = {self.data(), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    pid_t child = 0;
    int spawned = posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data());
    posix_spawn_file_actions_destroy(&actions);
    EXPECT_EQ(spawned, 0);
    if (spawned != 0)
        return {};

    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Polling instead of a blocking wait lets a hung child be killed after 60 seconds. The second
    // waitpid then reaps it.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "trace child did not finish";
            return {};
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    return orvane::test::readFile(errPath);
}

std::string lineOf(int thread, int line)
{
    return "trace thread " + std::to_string(thread) + " line " + std::to_string(line) + " " +
        std::string(static_cast<size_t>(40 + line % 50), static_cast<char>('a' + thread));
}

}  // namespace

// Runs only inside the child started by the tests below.
TEST(DebugTraceChild, WritesFromManyThreads)
{
    if (!std::getenv(kChildSwitch))
        GTEST_SKIP() << "runs as a child of the trace tests";
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t] {
            for (int i = 0; i < kLinesPerThread; ++i) {
                // Every other line comes without its newline.
                std::string text = lineOf(t, i) + (i % 2 ? "\n" : "");
                OutputDebugString(text.c_str());
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    // The failed load adds a trace line of its own, which the parent counts.
    EXPECT_EQ(LoadLibrary("libowin32-no-such-module.so"), nullptr);
    // The setting is read once: changing it now changes nothing.
    const char* before = std::getenv("ORVANE_TRACE");
    // Turns "1" into "0" and anything else into "1", so a second read of the setting would show up
    // in the enabled and in the silent test.
    setenv("ORVANE_TRACE", before && std::string(before) == "1" ? "0" : "1", 1);
    OutputDebugString("trace after the setting changed\n");
}

TEST(DebugTrace, WritesWholeLinesToStderrWhenEnabled)
{
    const std::string output = traceOutputOfChild("1");
    std::map<std::string, int> seen;
    std::istringstream in(output);
    std::string line;
    int loadErrors = 0;
    while (std::getline(in, line)) {
        if (line.rfind("trace thread ", 0) == 0)
            ++seen[line];
        else if (line.rfind("LoadLibrary: ", 0) == 0)
            ++loadErrors;
    }
    // Looking up a missing line adds it with count 0, but the assert then ends the test, so the
    // size check below sees only lines that were really read.
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kLinesPerThread; ++i)
            ASSERT_EQ(seen[lineOf(t, i)], 1) << "thread " << t << " line " << i;
    }
    EXPECT_EQ(seen.size(), static_cast<size_t>(kThreads * kLinesPerThread));  // nothing torn or mixed
    EXPECT_EQ(loadErrors, 1);
    // The child had set the variable to "0" just before this line, and it must still appear.
    EXPECT_NE(output.find("trace after the setting changed\n"), std::string::npos);
}

TEST(DebugTrace, SilentUnlessEnabled)
{
    // Only "1" switches the trace on, so "yes" must stay as silent as "0" or no setting.
    for (const char* setting : {static_cast<const char*>(nullptr), "0", "yes"}) {
        SCOPED_TRACE(setting ? setting : "unset");
        EXPECT_EQ(traceOutputOfChild(setting).find("trace"), std::string::npos);
    }
}
