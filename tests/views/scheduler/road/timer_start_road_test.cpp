// The program started for a task as the user's timer starts it: the service
// unit written for the task, run as systemd runs it (the ExecStart=
// arguments in the unit's working folder, its Environment= lines and what
// the user's manager gives every service, nothing else). A task the user's
// task file does not hold is said on the start's own stderr, which the
// journal keeps, and the start fails, with or without a running copy; a
// task it holds is handed to the running copy.
#include "app/app_paths.h"

#include "tasksched/timer_units.h"

#include "qt_app.h"
#include "shell_test_support.h"
#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/unit_files.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <string>
#include <thread>
#include <vector>

namespace {

using orvane::test::readFile;
using orvane::test::writeFile;

constexpr int kStartMs = 60000;
constexpr const char* kTaskFile =
    "<SCHEDULED_TASKS><TASK><ID>5</ID><IDLOCATION>1</IDLOCATION><NAME>Kept</NAME><ACTION>0</ACTION>"
    "<DURATION>1</DURATION></TASK></SCHEDULED_TASKS>";

class TimerStart : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_NO_FATAL_FAILURE(RegisterShellServers());
        m_home = std::getenv("ORVANE_HOME");
        ASSERT_TRUE(writeFile(m_home + "/tasks.xml", kTaskFile));
        ASSERT_TRUE(writeFile(m_dir.file("lsan.supp"), kLeakSuppressions));
        ASSERT_TRUE(writeFile(m_dir.file("tsan.supp"), kRaceSuppressions));
    }
    void TearDown() override { m_first.stop(); }

    // The command systemd runs for the unit of a task started with these
    // parameters, armed as the program arms its tasks.
    std::vector<std::string> ServiceCommand(const std::string& parameters)
    {
        tasksched::CSystemdTimerActivator activator(m_dir.file("units"), {}, nullptr, GetUserFilesEnvironment());
        tasksched::TASK_WORK_ITEM item;
        item.application = ORVANE_PROGRAM;
        item.parameters = parameters;
        item.workingDirectory = m_dir.path();
        TASK_TRIGGER trigger{};
        trigger.cbTriggerSize = sizeof trigger;
        const time_t tomorrow = time(nullptr) + 24 * 3600;
        struct tm local {};
        localtime_r(&tomorrow, &local);
        trigger.wBeginYear = static_cast<WORD>(local.tm_year + 1900);
        trigger.wBeginMonth = static_cast<WORD>(local.tm_mon + 1);
        trigger.wBeginDay = static_cast<WORD>(local.tm_mday);
        trigger.TriggerType = TASK_TIME_TRIGGER_ONCE;
        item.trigger = trigger;
        activator.Arm("Orvane task 99", item);
        activator.Flush();
        const std::string service = readFile(activator.ServicePath("Orvane task 99"));
        EXPECT_FALSE(service.empty()) << activator.LastError();

        std::string folder = orvane::test::unitValue(service, "WorkingDirectory");
        if (!folder.empty() && folder[0] == '-')
            folder.erase(0, 1);
        std::vector<std::string> command = {"env", "-i", "-C", folder};
        // What the user's manager gives every service; the session's display
        // (imported into the manager) is the offscreen one here.
        for (const char* name : {"PATH", "HOME", "LANG", "XDG_RUNTIME_DIR"})
            if (const char* value = std::getenv(name))
                command.push_back(std::string(name) + "=" + value);
        command.push_back("QT_QPA_PLATFORM=offscreen");
        command.push_back("ORVANE_AUDIO=null");
        command.push_back("LSAN_OPTIONS=suppressions=" + m_dir.file("lsan.supp"));
        command.push_back("TSAN_OPTIONS=suppressions=" + m_dir.file("tsan.supp"));
        for (const std::string& value : orvane::test::unitValues(service, "Environment")) {
            const std::vector<std::string> words = orvane::test::parseExecStart(value);
            EXPECT_EQ(words.size(), 1u) << value;
            command.insert(command.end(), words.begin(), words.end());
        }
        const std::vector<std::string> argv =
            orvane::test::parseExecStart(orvane::test::unitValue(service, "ExecStart"));
        command.insert(command.end(), argv.begin(), argv.end());
        return command;
    }

    // Starts the program as the user does and waits for its window.
    void StartFirst()
    {
        const std::string output = m_dir.file("first.out");
        ASSERT_TRUE(m_first.start({"env", "ORVANE_TRACE=1", "LSAN_OPTIONS=suppressions=" + m_dir.file("lsan.supp"),
                                   "TSAN_OPTIONS=suppressions=" + m_dir.file("tsan.supp"), ORVANE_PROGRAM},
                                  output));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartMs);
        while (readFile(output).find("start-up completed") == std::string::npos && m_first.running() &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        ASSERT_NE(readFile(output).find("start-up completed"), std::string::npos) << readFile(output);
    }

    orvane::test::TempDir m_dir;
    std::string m_home;
    orvane::test::ChildProcess m_first;
};

TEST_F(TimerStart, ATaskThatIsNotThereIsSaidOnStderrAndTheStartFailsWithoutAWindow)
{
    std::string output;
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(orvane::test::runCommand(ServiceCommand("-task 99"), kStartMs, &output), 1) << output;
    EXPECT_NE(output.find("orvane: There is no scheduled task 99\n"), std::string::npos) << output;
    // It ends before anything of the program is made: no window to wait for.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
}

TEST_F(TimerStart, WithTheProgramRunningATaskThatIsNotThereIsSaidByTheStartAndOneThatIsIsHandedOver)
{
    ASSERT_NO_FATAL_FAILURE(StartFirst());
    std::string output;
    EXPECT_EQ(orvane::test::runCommand(ServiceCommand("-task 99"), kStartMs, &output), 1) << output;
    EXPECT_NE(output.find("orvane: There is no scheduled task 99\n"), std::string::npos) << output;
    EXPECT_TRUE(m_first.running());

    // An argument that is no task number is said, and handed over for the
    // running copy's log.
    EXPECT_EQ(orvane::test::runCommand(ServiceCommand("-task abc"), kStartMs, &output), 0) << output;
    EXPECT_NE(output.find("orvane: -task abc: \"abc\" is not a task number\n"), std::string::npos) << output;

    // The task the file holds goes to the running copy, silently.
    EXPECT_EQ(orvane::test::runCommand(ServiceCommand("-task 5"), kStartMs, &output), 0) << output;
    EXPECT_EQ(output.find("orvane:"), std::string::npos) << output;
    EXPECT_TRUE(m_first.running());
    kill(m_first.pid(), SIGTERM);
    EXPECT_EQ(m_first.wait(30000), 0) << readFile(m_dir.file("first.out"));
}

}  // namespace
