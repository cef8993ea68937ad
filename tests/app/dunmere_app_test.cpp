/*
 * Runs the whole application in two ways: inside the test process by its own loop, and as a
 * separate program started from its binary. The in-process tests queue work on a timer before
 * calling Run, because Run blocks until the main window closes; that work drives the window,
 * copies out what the test needs and closes it. What is left to check afterwards is Run's exit
 * code, the captured text and the settings the program stored. The program tests instead judge the
 * child by its output and exit code, and one also checks the libraries it has mapped.
 */
#include "app/dunmere_app.h"
#include "app/main_frame.h"
#include "app/my_splitter.h"
#include "app/output_list.h"
#include "app/resource.h"

#include "qt_app.h"
#include "shell_test_support.h"
#include "registry_helpers.h"
#include "support/child_process.h"
#include "support/loaded_libraries.h"
#include "support/temp_dir.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <optional>
#include <csignal>
#include <cstdlib>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// The thread number is also used as the entry's kind, and a test below reads it back from a single
// leading digit, so this must stay at 10 or less.
constexpr int kThreads = 3;
// With 3 threads this makes 150 lines, so the tests wait for 152 rows, the start-up lines
// included.
constexpr int kLinesPerThread = 50;
// The lines the program logs as it starts.
constexpr int kStartupLines = 2;

// The application started in this process, run by its own loop.
TEST(Application, StartsWithTheLogPaneAndTakesLinesFromManyThreads)
{
    qtApp();
    RegisterShellServers();
    // Must be stored before the application starts: the pane then begins hidden, and only a line
    // that asks for it can bring it up.
    setDword(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Settings", "ViewLog", 0);
    CDunmereApp app;
    COutputList* log = nullptr;
    bool shownOnRequest = false;
    std::vector<std::thread> workers;
    QTimer waitForLines;
    // Queued now, run once the loop inside Run turns; by then the main window and its panes exist.
    QTimer::singleShot(0, [&] {
        CMainDirector* director = app.GetMainDirector();
        log = dynamic_cast<COutputList*>(director->GetPane(PANE_OUTPUT));
        ASSERT_NE(log, nullptr);
        EXPECT_FALSE(director->IsOutputPaneVisible());
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([director, t] {
                // Only the last line of each thread, i == 49, passes true and so asks for the log
                // to be shown.
                for (int i = 0; i < kLinesPerThread; ++i)
                    director->AddLogEntry("thread " + std::to_string(t) + " line " + std::to_string(i), t,
                                          i == kLinesPerThread - 1);
            });
        // The join blocks the very thread that runs the loop, so AddLogEntry has to return without
        // waiting for that loop, or this would deadlock. The rows turn up only after this function
        // has returned.
        for (auto& worker : workers)
            worker.join();
        // The director is captured by value because it is a local of the outer lambda, which is
        // gone when this fires. The names captured by reference belong to the test body and live
        // until Run is back.
        QObject::connect(&waitForLines, &QTimer::timeout, [&, director] {
            if (log->GetModel()->rowCount() < kThreads * kLinesPerThread + kStartupLines)
                return;
            waitForLines.stop();
            // Read before the close, since the panes no longer exist afterwards.
            shownOnRequest = director->IsOutputPaneVisible() && log->isVisible();
            app.m_pMainWnd->close();
        });
        waitForLines.start(10);
        // If the rows never come, the loop ends with code 1 after 20 seconds and the test fails
        // instead of hanging.
        QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(shownOnRequest);
    // Saved at exit: the log was shown by a request.
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Settings", "ViewLog"), 1u);
    // This test writes neither the height nor the volume itself; both are expected to be stored by
    // the time Run returns.
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\splitter", "OutputPaneHeight"), 120u);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, "Volume"), 16u);
}

// Lines of different threads may mix freely, but those of one thread must keep their order. Each
// line carries its thread and its index as "2:17", with the thread as its kind, so the order can
// be rebuilt from the rows alone.
TEST(Application, LogModelHoldsEveryThreadsLinesInOrder)
{
    qtApp();
    RegisterShellServers();
    CDunmereApp app;
    std::vector<std::string> events;
    std::vector<int> kinds;
    QTimer poll;
    QTimer::singleShot(0, [&] {
        CMainDirector* director = app.GetMainDirector();
        auto* log = static_cast<COutputList*>(director->GetPane(PANE_OUTPUT));
        std::vector<std::thread> workers;
        for (int t = 0; t < kThreads; ++t)
            workers.emplace_back([director, t] {
                for (int i = 0; i < kLinesPerThread; ++i)
                    director->AddLogEntry(std::to_string(t) + ":" + std::to_string(i), t);
            });
        for (auto& worker : workers)
            worker.join();
        QObject::connect(&poll, &QTimer::timeout, [&, log] {
            COutputListModel* model = log->GetModel();
            if (model->rowCount() < kThreads * kLinesPerThread + kStartupLines)
                return;
            poll.stop();
            // Skips the start-up lines, which come first. Text and kind are copied out because the
            // model cannot be reached once the window is closed.
            for (int row = kStartupLines; row < model->rowCount(); ++row) {
                events.push_back(model->GetText(row, COutputListModel::COLUMN_EVENT));
                kinds.push_back(model->GetImage(row));
            }
            app.m_pMainWnd->close();
        });
        poll.start(10);
        QTimer::singleShot(20000, [] { QCoreApplication::exit(1); });
    });
    EXPECT_EQ(app.Run(), 0);
    // After a timeout the list is empty, and the test stops here with 0 against 150.
    ASSERT_EQ(events.size(), static_cast<size_t>(kThreads * kLinesPerThread));
    // The index expected next from each thread. The rows 0:0, 1:0, 0:1 pass, while 0:1 ahead of
    // 0:0 fails because next[0] is still 0.
    std::vector<int> next(kThreads, 0);
    for (size_t row = 0; row < events.size(); ++row) {
        const int thread = std::stoi(events[row].substr(0, 1));
        EXPECT_EQ(events[row], std::to_string(thread) + ":" + std::to_string(next[thread])) << row;
        EXPECT_EQ(kinds[row], thread);
        ++next[thread];
    }
}

// The director outlives its window. A line that reaches it after the close must neither queue
// anything nor bring a pane back.
TEST(Application, LinesAfterTheWindowClosedAreDropped)
{
    qtApp();
    RegisterShellServers();
    CDunmereApp app;
    QTimer::singleShot(0, [&] { app.m_pMainWnd->close(); });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_TRUE(app.GetMainDirector()->IsClosing());
    app.GetMainDirector()->AddLogEntry("too late", LOG_INFO, TRUE);
    MSG msg{};
    // PM_NOREMOVE only looks at this thread's queue; an empty one shows that the late line,
    // although it asked for the log, posted no message.
    EXPECT_FALSE(PeekMessage(&msg, nullptr, 0, 0, PM_NOREMOVE));
    EXPECT_EQ(app.GetMainDirector()->GetPane(PANE_OUTPUT), nullptr);
    // -1 and PANE_COUNT lie just outside the valid indexes on either side.
    EXPECT_EQ(app.GetMainDirector()->GetPane(-1), nullptr);
    EXPECT_EQ(app.GetMainDirector()->GetPane(PANE_COUNT), nullptr);
}

// With the log hidden the work area fills its space too. The height saved at exit must still be
// the one that fits with the log shown, or the layout would be wrong when the log returns.
TEST(Application, HiddenLogLeavesItsHeightOutOfTheWorkArea)
{
    qtApp();
    RegisterShellServers();
    CDunmereApp app;
    int gap = 0, workHeight = 0;
    QTimer::singleShot(0, [&] {
        auto* frame = static_cast<CMainFrame*>(app.m_pMainWnd.data());
        QWidget* log = app.GetMainDirector()->GetPane(PANE_OUTPUT);
        // The splitter sits two levels above the log pane. The cast gives null if that nesting
        // changes, and the assertion then reports it.
        auto* work = qobject_cast<CMySplitter*>(log->parentWidget()->parentWidget());
        ASSERT_NE(work, nullptr);
        EXPECT_TRUE(frame->OnCmdMsg(ID_VIEW_LOG, CN_COMMAND, nullptr, nullptr));  // hides it
        // Lets the pending layout work run, so that the sizes read next are those without the log.
        QCoreApplication::processEvents();
        gap = work->GetRowGap();
        workHeight = work->GetRowSize(0);
        frame->close();
    });
    EXPECT_EQ(app.Run(), 0);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\Settings", "ViewLog"), 0u);
    // Takes the 120 of the log pane and the gap between the rows off the measured height: 500 with
    // a gap of 4 would be saved as 376.
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, "Software\\Quellix\\Orvane\\splitter", "WorkAreaHeigth"),
              static_cast<DWORD>(workHeight - 120 - gap));
}

// The real program: starts, shows its window, and ends cleanly on SIGTERM
// with its settings saved, not having loaded what only the burn dialog needs.
TEST(Program, StartsAndExitsCleanly)
{
    RegisterShellServers();
    // The sanitizers take suppressions from a file named in their options, so both lists are
    // written out before the child starts.
    const std::string suppressions = std::string(std::getenv("ORVANE_HOME")) + "/lsan.supp";
    const std::string raceSuppressions = std::string(std::getenv("ORVANE_HOME")) + "/tsan.supp";
    ASSERT_TRUE(orvane::test::writeFile(suppressions, kLeakSuppressions));
    ASSERT_TRUE(orvane::test::writeFile(raceSuppressions, kRaceSuppressions));
    int errors[2];
    ASSERT_EQ(pipe(errors), 0);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The child's stderr goes into the pipe, where the parent looks for the start-up message.
        dup2(errors[1], STDERR_FILENO);
        close(errors[0]);
        setenv("ORVANE_TRACE", "1", 1);
        setenv("LSAN_OPTIONS", ("suppressions=" + suppressions).c_str(), 1);
        // Options already set for the thread sanitizer are kept, with the suppressions added after
        // a colon: "a=1" becomes "a=1:suppressions=...".
        const char* tsan = std::getenv("TSAN_OPTIONS");
        setenv("TSAN_OPTIONS", ((tsan ? std::string(tsan) + ":" : "") + "suppressions=" + raceSuppressions).c_str(), 1);
        execl(ORVANE_PROGRAM, ORVANE_PROGRAM, static_cast<char*>(nullptr));
        // Reached only when execl fails. _exit leaves without running the exit handlers or
        // flushing the buffers copied from the parent.
        _exit(127);
    }
    // With the parent's write end closed, read returns 0 as soon as the child is gone, rather than
    // the loop waiting out its deadline.
    close(errors[1]);
    std::string trace;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // Searches all the text gathered so far, because the message may be split over two reads. The
    // 200 ms limit on poll keeps the deadline checked while the child is silent.
    while (trace.find("start-up completed") == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        pollfd fd{errors[0], POLLIN, 0};
        if (poll(&fd, 1, 200) > 0) {
            char buffer[512];
            const ssize_t got = read(errors[0], buffer, sizeof buffer);
            if (got <= 0)
                break;
            trace.append(buffer, static_cast<size_t>(got));
        }
    }
    EXPECT_NE(trace.find("start-up completed"), std::string::npos) << trace;
    // The CD writing libraries wait for the burn dialog.
    EXPECT_TRUE(orvane::test::isLibraryMappedIn(child, "liboburn.so"));
    // These checks need the child still running, so they come before the signal. The library found
    // just above shows that the look-up can succeed, which gives the negative results their
    // meaning.
    for (const char* library : {"liboburn_writer.so", "libburn.so", "libisofs.so"})
        EXPECT_FALSE(orvane::test::isLibraryMappedIn(child, library)) << library;
    kill(child, SIGTERM);
    int status = 0;
    pid_t done = 0;
    // Up to 300 rounds of 50 ms, about 15 seconds; waitpid with WNOHANG returns 0 while the child
    // still runs.
    for (int i = 0; i < 300 && done == 0; ++i) {
        done = waitpid(child, &status, WNOHANG);
        if (done == 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (done == 0) {
        // A child that ignores the signal is killed and reaped. It then counts as ended by a
        // signal, so the exit check below fails.
        kill(child, SIGKILL);
        waitpid(child, &status, 0);
    }
    close(errors[0]);
    // False when a signal ended the child, so the program has to handle SIGTERM and leave by a
    // normal exit.
    ASSERT_TRUE(WIFEXITED(status)) << trace;
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(getDword(HKEY_CURRENT_USER, kOptions, "StreamingBufferSize"), 102400u);
    EXPECT_EQ(getString(HKEY_CLASSES_ROOT, ".pls"), "Orvane.1.WorkFile");
}

// A task switch that names no task is said on stderr and in the log, at a
// start and in a hand-over, and the program starts as without it. A start
// for a task the user's task file does not hold says so on stderr and ends
// with an error before anything shows; one the file cannot tell about goes on.
TEST(Application, TaskArgumentsThatNameNoTaskAreSaidAndAMissingTaskEndsTheStart)
{
    qtApp();
    RegisterShellServers();
    std::vector<int> asked;
    // Answers for three situations: 5 exists, 7 cannot be told, any other number is missing. Each
    // id is recorded, which shows when the application asks at all.
    const TaskLookup lookup = [&asked](int id) -> std::optional<bool> {
        asked.push_back(id);
        if (id == 7)
            return std::nullopt;
        return id == 5;
    };
    {
        CDunmereApp app;
        app.SetCommandLine({"-task", "abc"});
        app.SetTaskLookup(lookup);
        std::vector<std::string> lines;
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(
            RunWithMainWindow(app,
                              [&](CMainFrame*) {
                                  // The hand-over path, used while the window is already up. -3 is
                                  // taken as the bad value of the switch, not as another switch,
                                  // and /task is reported as -task.
                                  app.ProcessPassedArguments({"-task", "-3"});
                                  app.ProcessPassedArguments({"/task"});
                                  auto* log = dynamic_cast<COutputList*>(app.GetMainDirector()->GetPane(PANE_OUTPUT));
                                  ASSERT_TRUE(log);
                                  // Three complaints on top of the start-up lines: one from the
                                  // command line and two from the hand-overs.
                                  runUntil([&] { return log->GetModel()->rowCount() >= kStartupLines + 3; });
                                  for (int row = 0; row < log->GetModel()->rowCount(); ++row)
                                      lines.push_back(log->GetModel()->GetText(row, COutputListModel::COLUMN_EVENT));
                              }),
            0);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        EXPECT_NE(errors.find("orvane: -task abc: \"abc\" is not a task number\n"), std::string::npos) << errors;
        // The log holds the same wording as stderr but without the "orvane: " in front.
        for (const char* line : {"-task abc: \"abc\" is not a task number", "-task -3: \"-3\" is not a task number",
                                 "-task: a task number must follow"})
            EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line;
        // Text that is no task number is turned away before the lookup is asked.
        EXPECT_TRUE(asked.empty());
    }
    // 99 is missing and ends with 1; 5 exists and 7 is unknown, and both start normally.
    for (const auto& [task, exitCode] : {std::pair{99, 1}, std::pair{5, 0}, std::pair{7, 0}}) {
        SCOPED_TRACE(task);
        CDunmereApp app;
        app.SetCommandLine({"-task", std::to_string(task)});
        app.SetTaskLookup(lookup);
        bool shown = false;
        // A timer object and not a static single shot: for task 99 the loop may never turn, and a
        // shot left over would fire in the next round with references to objects already
        // destroyed.
        QTimer closer;
        closer.setSingleShot(true);
        QObject::connect(&closer, &QTimer::timeout, [&] {
            shown = app.m_pMainWnd != nullptr;
            if (app.m_pMainWnd)
                app.m_pMainWnd->close();
        });
        closer.start(0);
        ::testing::internal::CaptureStderr();
        EXPECT_EQ(app.Run(), exitCode);
        const std::string errors = ::testing::internal::GetCapturedStderr();
        const bool said =
            errors.find("orvane: There is no scheduled task " + std::to_string(task) + "\n") != std::string::npos;
        EXPECT_EQ(said, exitCode != 0) << errors;
        EXPECT_EQ(shown, exitCode == 0);
    }
    // One question per start, in the order of the starts.
    EXPECT_EQ(asked, (std::vector<int>{99, 5, 7}));
}

}  // namespace

namespace {

// Without any display the program says what it needs and ends with an error,
// instead of an abort inside the toolkit.
TEST(Program, WithoutADisplaySaysSoAndFails)
{
    // QT_QPA_PLATFORM is removed along with the display variables, since a value such as offscreen
    // would let Qt start without a display.
    std::string message;
    const int code = orvane::test::runCommand(
        {"env", "-u", "DISPLAY", "-u", "WAYLAND_DISPLAY", "-u", "QT_QPA_PLATFORM", ORVANE_PROGRAM}, 30000, &message);
    EXPECT_EQ(code, 1) << message;
    EXPECT_NE(message.find("needs a graphical display"), std::string::npos) << message;
}

}  // namespace
