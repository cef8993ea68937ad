/*
 * Checks how CSystemdTimerActivator turns task items into systemd timer and service units, and
 * what it tells the user manager about them. Changes may be handled after the call that makes them
 * returns, so the tests call Flush before they read unit files, the command log or LastError. The
 * units are judged by systemd-analyze and by running the parsed ExecStart, the talk with the
 * manager by a script that logs its arguments. The clock passed in returns kNow, which fixes the
 * firings, and an empty manager command means that only files are written.
 */
#include "tasksched/timer_units.h"

#include "tasksched/fire_time.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/unit_files.h"
#include "tz_scope.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <thread>

#include <sys/stat.h>
#include <unistd.h>

using namespace tasksched;
using orvane::test::parseExecStart;
using orvane::test::readFile;
using orvane::test::runCommand;
using orvane::test::unitValue;
using orvane::test::unitValues;

namespace {

constexpr time_t kNow = 1714521600;  // 2024-05-01 00:00 UTC

// Fires on Thursdays every third week from 1 April 2024: 4 and 25 April are before kNow, so 16 May
// is next. The "%" in the comment matters because systemd expands specifiers in unit files, so it
// has to be doubled wherever it is written there.
TASK_WORK_ITEM weeklyItem(const std::string& application)
{
    TASK_WORK_ITEM item;
    item.application = application;
    item.parameters = "-task 7";
    item.comment = "Record 100% Jazz";
    TASK_TRIGGER t{};
    t.cbTriggerSize = sizeof t;
    t.wBeginYear = 2024;
    t.wBeginMonth = 4;
    t.wBeginDay = 1;
    t.wStartHour = 20;
    t.wStartMinute = 15;
    t.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
    t.Type.Weekly.WeeksInterval = 3;
    t.Type.Weekly.rgfDaysOfTheWeek = TASK_THURSDAY;
    item.trigger = t;
    return item;
}

// WorkingDirectory= as systemd reads it: a path, "%%" for "%", and a leading
// "-" when a missing folder does not stop the start (then "-" is taken off).
std::string workingDirectory(const std::string& service, bool* missingOk = nullptr)
{
    std::string path = unitValue(service, "WorkingDirectory");
    const bool optional = !path.empty() && path[0] == '-';
    if (missingOk)
        *missingOk = optional;
    if (optional)
        path.erase(0, 1);
    // Drops one of each pair and searches on after the one it kept, so "work 50%%" gives "work
    // 50%" and four signs in a row give two.
    for (size_t at = path.find("%%"); at != std::string::npos; at = path.find("%%", at + 1))
        path.erase(at, 1);
    return path;
}

// Gives each test its own folder for units and a script in place of systemctl. The script appends
// its arguments to the log first, then sleeps and exits as two environment variables say, so a
// slow or failing command is logged as well. A test steers it by setting those variables in its
// own process before the command starts, and must unset them for what follows.
class TimerUnits : public ::testing::Test {
protected:
    void SetUp() override
    {
        units = dir.file("units");
        log = dir.file("systemctl.log");
        fakeSystemctl = dir.file("systemctl");
        ASSERT_TRUE(
            orvane::test::writeFile(fakeSystemctl,
                                    "#!/bin/sh\necho \"$@\" >> '" + log +
                                        "'\nsleep ${FAKE_SYSTEMCTL_SLEEP:-0}\nexit ${FAKE_SYSTEMCTL_EXIT:-0}\n"));
        chmod(fakeSystemctl.c_str(), 0755);
    }

    int verify(const std::vector<std::string>& paths)
    {
        // The colon at the end of the path adds systemd's usual unit folders after ours, so that
        // the standard units ours refer to can still be found.
        std::vector<std::string> argv{"env", "SYSTEMD_UNIT_PATH=" + units + ":", "systemd-analyze", "verify",
                                      "--man=no"};
        argv.insert(argv.end(), paths.begin(), paths.end());
        std::string output;
        const int code = runCommand(argv, 30000, &output);
        EXPECT_EQ(code, 0) << output;
        // A setting systemd cannot read is only warned about.
        EXPECT_EQ(output.find("ignoring"), std::string::npos) << output;
        return code;
    }

    orvane::test::TempDir dir;
    std::string units;
    std::string log;
    std::string fakeSystemctl;
};

}  // namespace

// The units pass systemd's own checks, and the timer elapses at the very
// instant we computed for the item.
TEST_F(TimerUnits, UnitsVerifyAndTheTimerElapsesAtTheComputedFiring)
{
    TzScope zone("Europe/Berlin");
    CSystemdTimerActivator activator(units, {}, [] { return kNow; });
    const std::string program = TASK_PROBE;
    activator.Arm("Orvane task 7", weeklyItem(program));
    activator.Flush();
    ASSERT_EQ(activator.LastError(), "");

    const std::string timer = readFile(activator.TimerPath("Orvane task 7"));
    const std::string service = readFile(activator.ServicePath("Orvane task 7"));
    ASSERT_FALSE(timer.empty());
    ASSERT_FALSE(service.empty());
    // The manager may otherwise let a timer elapse up to a minute late.
    EXPECT_EQ(unitValue(timer, "AccuracySec"), "1s");
    // The timer starts an instance of a template service: the escaped name, "@", a stamp of digits
    // and ".service". The last 8 characters are that suffix, and the stamp is what remains between
    // it and the prefix.
    const std::string instance = unitValue(timer, "Unit");
    const std::string prefix = "orvane-Orvane\\x20task\\x207@";
    ASSERT_EQ(instance.rfind(prefix, 0), 0u) << instance;
    ASSERT_EQ(instance.substr(instance.size() - 8), ".service") << instance;
    const std::string stamp = instance.substr(prefix.size(), instance.size() - prefix.size() - 8);
    ASSERT_EQ(stamp.find_first_not_of("0123456789"), std::string::npos) << instance;
    // The service is checked under the instance name, the one the timer really starts.
    verify({activator.TimerPath("Orvane task 7"), units + "/" + instance});

    // Every third week from the week of Monday 1 April: the weeks of Sundays 31 March, 21 April and
    // 12 May; the first Thursday after 1 May is 16 May.
    const std::optional<time_t> next = NextFireTime(*weeklyItem(program).trigger, kNow);
    ASSERT_TRUE(next);
    EXPECT_EQ(FormatCalendarUtc(*next), "2024-05-16 18:15:00 UTC");  // 20:15 CEST
    std::string output;
    // With the base time given, the result does not depend on the day the test runs. OnCalendar
    // has to come out as 20:15 in Berlin, the same instant as 18:15 UTC.
    ASSERT_EQ(runCommand({"systemd-analyze", "calendar", "--base-time=@" + std::to_string(kNow),
                          unitValue(timer, "OnCalendar")},
                         20000, &output),
              0)
        << output;
    EXPECT_NE(output.find("Next elapse: Thu 2024-05-16 20:15:00 CEST"), std::string::npos) << output;
}

// ExecStart= is an argument list: run as systemd would run it, the program
// gets exactly its parameters, whatever its path holds.
TEST_F(TimerUnits, ExecStartRunsTheTaskWithItsArguments)
{
    // Each part of this name means something to systemd or a shell: blanks separate arguments,
    // "%n" is a specifier, "$HOME" a variable, ";" separates commands and "*" is a pattern. All
    // must reach the program path literally.
    const std::string oddFolder = dir.file("my programs %n $HOME ;*");
    ASSERT_EQ(mkdir(oddFolder.c_str(), 0755), 0);
    const std::string program = oddFolder + "/orvane";
    ASSERT_EQ(runCommand({"cp", TASK_PROBE, program}, 10000), 0);
    const std::string workFolder = dir.file("work 50%");
    ASSERT_EQ(mkdir(workFolder.c_str(), 0755), 0);

    CSystemdTimerActivator activator(units, {}, [] { return kNow; });
    TASK_WORK_ITEM item = weeklyItem(program);
    item.workingDirectory = workFolder;
    // The inner quotes join the words into one argument and are themselves dropped, so the program
    // gets three arguments.
    item.parameters = "-task 7 \"50% of $HOME\"";
    activator.Arm("Orvane task 7", item);
    activator.Flush();
    const std::string service = readFile(activator.ServicePath("Orvane task 7"));
    verify({units + "/" + unitValue(readFile(activator.TimerPath("Orvane task 7")), "Unit")});

    const std::vector<std::string> argv = parseExecStart(unitValue(service, "ExecStart"));
    ASSERT_EQ(argv, (std::vector<std::string>{program, "-task", "7", "50% of $HOME"}));
    const std::string cwd = workingDirectory(service);
    ASSERT_EQ(cwd, workFolder);

    const std::string out = dir.file("probe.out");
    // The probe exits with 2 unless this is set, and it inherits the variable through env. It
    // writes its folder first and then its arguments without the program name, which is the order
    // compared below.
    setenv("ORVANE_PROBE_OUT", out.c_str(), 1);
    std::vector<std::string> run{"env", "-C", cwd};
    run.insert(run.end(), argv.begin(), argv.end());
    ASSERT_EQ(runCommand(run, 10000), 0);
    unsetenv("ORVANE_PROBE_OUT");
    EXPECT_EQ(readFile(out), workFolder + "\n-task\n7\n50% of $HOME\n");

    // A path systemd cannot start is said, not written.
    activator.Arm("Orvane task 9", weeklyItem(dir.file("quote\"d/orvane")));
    activator.Flush();
    EXPECT_NE(activator.LastError().find("cannot start"), std::string::npos);
    EXPECT_EQ(access(activator.TimerPath("Orvane task 9").c_str(), F_OK), -1);
}

// A run the timer starts finds the user's files: the service passes the
// variables that locate them, quoted so that systemd reads back each value
// whole (blanks, quotes, backslashes, "%" and "$"), and the folder it was
// armed in may be gone by then. A value systemd would refuse is said, and
// the units are written without it.
TEST_F(TimerUnits, TheRunGetsTheUsersFilesWhicheverFolderItStartsIn)
{
    const std::string home = dir.file("my files 100% $HOME \"quoted\" back\\slash 'single'");
    const std::string registry = dir.file("settings/registry.reg");
    // The control character makes the third value one that systemd would refuse; the other two
    // must still be passed.
    const CSystemdTimerActivator::Environment environment = {
        {"ORVANE_HOME", home}, {"ORVANE_REGISTRY", registry}, {"XDG_DATA_HOME", "/data\x01"}};
    CSystemdTimerActivator activator(
        units, {}, [] { return kNow; }, environment);
    // The folder is never created, so the service has to mark it as optional with the leading "-".
    const std::string gone = dir.file("started here");
    TASK_WORK_ITEM item = weeklyItem("/bin/true");
    item.workingDirectory = gone;
    activator.Arm("Orvane task 7", item);
    activator.Flush();
    EXPECT_EQ(activator.LastError(), "systemd cannot pass XDG_DATA_HOME to the run of Orvane task 7");

    const std::string service = readFile(activator.ServicePath("Orvane task 7"));
    std::vector<std::string> assignments;
    // parseExecStart undoes the quoting here as well. Exactly one word for each line shows that
    // the blanks and quotes inside the value did not split the assignment.
    for (const std::string& value : unitValues(service, "Environment")) {
        const std::vector<std::string> words = parseExecStart(value);
        ASSERT_EQ(words.size(), 1u) << value;
        assignments.push_back(words[0]);
    }
    EXPECT_EQ(assignments, (std::vector<std::string>{"ORVANE_HOME=" + home, "ORVANE_REGISTRY=" + registry}));
    bool missingOk = false;
    EXPECT_EQ(workingDirectory(service, &missingOk), gone);
    EXPECT_TRUE(missingOk);
    verify({units + "/" + unitValue(readFile(activator.TimerPath("Orvane task 7")), "Unit")});

    // The quotes go around the whole assignment, name included. An empty result means refusal, as
    // for a name that starts with a digit.
    EXPECT_EQ(FormatEnvironment("ORVANE_HOME", "/a b"), "\"ORVANE_HOME=/a b\"");
    EXPECT_EQ(FormatEnvironment("1ORVANE", "/a"), "");
    EXPECT_EQ(FormatEnvironment("ORVANE_HOME", "/caf\xE9"), "");  // not UTF-8
    EXPECT_EQ(FormatEnvironment("ORVANE_HOME", "/caf\xC3\xA9"), "\"ORVANE_HOME=/caf\xC3\xA9\"");
}

TEST_F(TimerUnits, TellsTheUserManagerAfterEveryChange)
{
    CSystemdTimerActivator activator(units, {fakeSystemctl, "--user"}, [] { return kNow; });
    EXPECT_TRUE(activator.ManagerAvailable());
    activator.Arm("Orvane task 7", weeklyItem("/bin/true"));
    // Arm and Disarm are flushed separately. Left waiting together, the later change would replace
    // the earlier one and the log would lack the arming commands.
    activator.Flush();
    activator.Disarm("Orvane task 7");
    activator.Flush();
    const std::string timer = "orvane-Orvane\\x20task\\x207.timer";
    // The order matters: the manager must reload before it can enable a new unit, and a timer is
    // disabled before the reload that lets the manager forget it.
    EXPECT_EQ(readFile(log),
              "--user daemon-reload\n--user enable " + timer + "\n--user restart " + timer + "\n--user disable --now " +
                  timer + "\n--user daemon-reload\n");
    EXPECT_EQ(access(activator.TimerPath("Orvane task 7").c_str(), F_OK), -1);
    EXPECT_EQ(access(activator.ServicePath("Orvane task 7").c_str(), F_OK), -1);

    setenv("FAKE_SYSTEMCTL_EXIT", "1", 1);
    activator.Arm("Orvane task 8", weeklyItem("/bin/true"));
    activator.Flush();
    unsetenv("FAKE_SYSTEMCTL_EXIT");
    // Every command of the script fails here, and the error names the first one, the reload.
    EXPECT_NE(activator.LastError().find("daemon-reload"), std::string::npos);
    // The units stay written: the next start of the program arms them again.
    EXPECT_EQ(access(activator.TimerPath("Orvane task 8").c_str(), F_OK), 0);
}

// Changes return at once while the manager is slow; those that wait are
// told to it as one batch, and its failures reach the reporter.
TEST_F(TimerUnits, ChangesReturnAtOnceAndReachTheManagerInBatches)
{
    CSystemdTimerActivator activator(units, {fakeSystemctl, "--user"}, [] { return kNow; });
    std::vector<std::string> reported;
    std::mutex reportedMutex;
    // The mutex is there because the activator may call the reporter from a thread other than the
    // test's.
    activator.SetReporter([&](const std::string& error) {
        std::lock_guard<std::mutex> lock(reportedMutex);
        reported.push_back(error);
    });
    activator.Arm("Orvane task 1", weeklyItem("/bin/true"));
    activator.Flush();
    // Clears the commands of the first arming, so the log compared below starts with task 5.
    std::remove(log.c_str());

    setenv("FAKE_SYSTEMCTL_SLEEP", "2", 1);
    const auto started = std::chrono::steady_clock::now();
    activator.Arm("Orvane task 5", weeklyItem("/bin/true"));  // taken at once, alone
    // Gives the activator time to take task 5 and start its slow first command. The changes after
    // this then have to wait and form the second batch.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    activator.ArmMany({{"Orvane task 2", weeklyItem("/bin/true")}, {"Orvane task 3", weeklyItem("/bin/true")}});
    activator.Disarm("Orvane task 1");
    activator.Arm("Orvane task 3", weeklyItem("/bin/false"));  // the latest change of an item counts
    // A single command takes two seconds, so staying under one second, with the 300 ms pause
    // included, shows that no call waited for the manager.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(1));
    // Commands started from now on do not sleep; the one already running keeps its delay.
    unsetenv("FAKE_SYSTEMCTL_SLEEP");
    activator.Flush();

    const std::string timer = "orvane-Orvane\\x20task\\x20";
    // Task 5 goes alone with its three commands. The second batch disables task 1 first, reloads
    // once for all its changes, then enables and restarts tasks 2 and 3 with one command each;
    // task 3 appears once although it was armed twice.
    EXPECT_EQ(readFile(log),
              "--user daemon-reload\n--user enable " + timer + "5.timer\n--user restart " + timer +
                  "5.timer\n--user disable --now " + timer + "1.timer\n--user daemon-reload\n--user enable " + timer +
                  "2.timer " + timer + "3.timer\n--user restart " + timer + "2.timer " + timer + "3.timer\n");
    EXPECT_EQ(access(activator.TimerPath("Orvane task 1").c_str(), F_OK), -1);
    EXPECT_NE(readFile(activator.ServicePath("Orvane task 3")).find("/bin/false"), std::string::npos);

    setenv("FAKE_SYSTEMCTL_EXIT", "1", 1);
    activator.Arm("Orvane task 4", weeklyItem("/bin/true"));
    activator.Flush();
    unsetenv("FAKE_SYSTEMCTL_EXIT");
    std::lock_guard<std::mutex> lock(reportedMutex);
    // The successful batches reported nothing, and the failed one gives a single report, for its
    // reload.
    ASSERT_EQ(reported.size(), 1u);
    EXPECT_EQ(reported[0], "Failed: " + fakeSystemctl + " --user daemon-reload");
}

TEST_F(TimerUnits, AnItemThatWillNotFireAgainIsDisarmed)
{
    CSystemdTimerActivator activator(units, {fakeSystemctl, "--user"}, [] { return kNow; });
    activator.Arm("t", weeklyItem("/bin/true"));
    activator.Flush();
    // As a single firing the begin time of 1 April 20:15 lies before kNow, so nothing is left to
    // fire. Arming it must then undo the first Arm: the files go and the timer is disabled.
    TASK_WORK_ITEM past = weeklyItem("/bin/true");
    past.trigger->TriggerType = TASK_TIME_TRIGGER_ONCE;
    activator.Arm("t", past);
    activator.Flush();
    EXPECT_EQ(access(activator.TimerPath("t").c_str(), F_OK), -1);
    EXPECT_NE(readFile(log).find("--user disable --now orvane-t.timer"), std::string::npos);
}

TEST_F(TimerUnits, WithoutAManagerOnlyTheUnitsAreWritten)
{
    CSystemdTimerActivator activator(units, {}, [] { return kNow; });
    EXPECT_FALSE(activator.ManagerAvailable());
    activator.Arm("t", weeklyItem("/bin/true"));
    activator.Flush();
    EXPECT_EQ(access(activator.TimerPath("t").c_str(), F_OK), 0);
    // The script creates the log on its first run, so a missing log means it was never called.
    EXPECT_EQ(access(log.c_str(), F_OK), -1);

    // A test run reaches no real manager: only the fake it names.
    unsetenv("ORVANE_SYSTEMCTL");
    EXPECT_FALSE(CreateUserTimerActivator()->ManagerAvailable());
    // Read when the activator is created, so each of the two checks creates a new one after the
    // change.
    setenv("ORVANE_SYSTEMCTL", fakeSystemctl.c_str(), 1);
    EXPECT_TRUE(CreateUserTimerActivator()->ManagerAvailable());
    unsetenv("ORVANE_SYSTEMCTL");
}

TEST(TimerUnitText, ParametersAndNames)
{
    EXPECT_EQ(SplitParameters("-task 7"), (std::vector<std::string>{"-task", "7"}));
    // A run of blanks separates once, quotes keep the blank in "b c", and an empty pair of quotes
    // still counts as an argument.
    EXPECT_EQ(SplitParameters("  a \"b c\"  \"\" d"), (std::vector<std::string>{"a", "b c", "", "d"}));
    EXPECT_EQ(SplitParameters(""), std::vector<std::string>{});
    std::string escaped;
    ASSERT_EQ(runCommand({"systemd-escape", "Orvane task 7/x-y.z"}, 10000, &escaped), 0);
    // UnitBaseName must escape as systemd does: a blank becomes \x20, "/" becomes "-", and a real
    // "-" becomes \x2d so that the two stay apart. The line break is added because systemd-escape
    // ends its output with one.
    EXPECT_EQ("orvane-" + escaped, CSystemdTimerActivator::UnitBaseName("Orvane task 7/x-y.z") + "\n");
    EXPECT_EQ(FormatCalendarUtc(kNow), "2024-05-01 00:00:00 UTC");
}
