// Scheduled runs end to end: dial-up against a NetworkManager on a private
// bus, and an entry fired by the program's own task clock that records for
// its duration and then asks the login manager to power off.
#include "views/scheduler/ras_progress_dlg.h"
#include "views/scheduler/schedule_list_view.h"
#include "views/scheduler/shut_down_dlg.h"
#include "views/scheduler/task_clock.h"

#include "tasksched/fire_time.h"
#include "tasksched/timer_units.h"

#include "queue_timers.h"
#include "scheduler_test_host.h"

#include "app/app_messages.h"

#include "support/private_bus.h"
#include "support/qt_test_app.h"
#include "support/temp_dir.h"

#include <QElapsedTimer>
#include <QTimer>

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <ctime>
#include <map>
#include <memory>
#include <string>

#include <sys/stat.h>

using orvane::test::qtRunUntil;
using orvane::test::ScaledTimers;
using orvane::test::TestSchedulerHost;

namespace {

bool progressDialogOpen()
{
    for (QWidget* widget : QApplication::topLevelWidgets()) {
        if (dynamic_cast<CRASProgressDlg*>(widget) && widget->isVisible())
            return true;
    }
    return false;
}

class ScheduledRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        orvane::test::qtTestApp();
        timers.Bind(&host.queue);
        host.stations.SetStations({"S1", "Fixture FM"});
        ASSERT_TRUE(bus.start());
    }

    void TearDown() override
    {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* dialog = dynamic_cast<CShutDownDlg*>(widget))
                dialog->OnCancel();
        }
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }

    CScheduleListView& view()
    {
        if (!m_view) {
            m_view = std::make_unique<CScheduleListView>(nullptr, &host, &store, dir.file("tasks.xml"));
            m_view->OnInitialUpdate();
            host.stations.AddObserver(m_view->GetTaskObserver());
        }
        return *m_view;
    }

    CScheduleEntry& addEntry(int nStation, int nDuration)
    {
        auto* data = new CScheduleListView::ITEM_DATA;
        data->entry.ID = view().GetNextId();
        data->entry.IDLOCATION = nStation;
        data->entry.NAME = "Fixture FM";
        data->entry.ACTION = ACTION_RECORD;
        data->entry.DURATION = nDuration;
        data->entry.TRIGGER = TRIGGER_ONCE;
        data->entry.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
        view().AddRow(data);
        return view().GetRowData(view().FindRow(data->entry.ID))->entry;
    }

    void startNetworkManager(const std::string& parameters)
    {
        ASSERT_TRUE(bus.startMock(NM_MOCK_TEMPLATE, "org.freedesktop.NetworkManager", parameters));
        ras = ras::CreateNetworkManagerRas();
        host.ras = ras.get();
    }

    orvane::test::TempDir dir;
    tasksched::CFileTaskStore store{dir.file("store"), nullptr};
    ScaledTimers timers{60};
    TestSchedulerHost host{&timers};
    orvane::test::PrivateBus bus;
    std::unique_ptr<ras::IRasService> ras;
    std::unique_ptr<CScheduleListView> m_view;
};

}  // namespace

// The connection is dialled first, the run starts once it is up, and the
// end of the run hangs it up.
TEST_F(ScheduledRun, DialsUpRunsAndHangsUpAfter)
{
    startNetworkManager(R"({"connections": {"Office DSL": "succeed"}})");
    CScheduleEntry& entry = addEntry(2, -1);
    entry.DIALUP = 1;
    entry.CONNECTION = "Office DSL";
    entry.REDIALATTEMPTS = 3;
    entry.HANGUP = 1;
    view().ExecuteTask(entry.ID);
    EXPECT_TRUE(host.Logged("Dialing \"Office DSL\" ...", LOG_INFO));
    EXPECT_TRUE(host.stations.calls.empty());
    ASSERT_TRUE(qtRunUntil([&] { return host.Logged("Connected to \"Office DSL\"", LOG_INFO); }, 20000));
    ASSERT_EQ(host.stations.calls.size(), 1u);
    ASSERT_TRUE(qtRunUntil([&] { return entry.GetState() == ENTRY_RUNNING; }));
    EXPECT_FALSE(view().FindActiveRASConnection("Office DSL").empty());

    host.stations.EndRun(FALSE);
    EXPECT_TRUE(view().FindActiveRASConnection("Office DSL").empty());
    EXPECT_NE(bus.callLog().find("DeactivateConnection"), std::string::npos);
}

// On a machine without NetworkManager a task that asks for dial-up says so
// and runs over the network there is: no dialog, no dial, no error line.
TEST_F(ScheduledRun, WithoutNetworkManagerADialUpTaskRunsAndSaysSo)
{
    ras = ras::CreateNetworkManagerRas();
    host.ras = ras.get();
    CScheduleEntry& entry = addEntry(2, -1);
    entry.DIALUP = 1;
    entry.CONNECTION = "Office DSL";
    entry.HANGUP = 1;
    view().ExecuteTask(entry.ID);
    EXPECT_TRUE(host.Logged("Scheduled task Fixture FM runs without dialling. Dial-up is not available (no "
                            "NetworkManager)",
                            LOG_NOTE));
    EXPECT_FALSE(progressDialogOpen());
    ASSERT_TRUE(qtRunUntil([&] { return entry.GetState() == ENTRY_RUNNING; }));
    host.stations.EndRun(FALSE);
    EXPECT_EQ(entry.GetState(), ENTRY_SCHEDULED);
    for (const auto& [text, kind] : host.log)
        EXPECT_NE(kind, LOG_ERROR) << text;
}

// A run nobody watches whose dial-up fails ends with log lines: no question,
// no dialog left open, nothing queued.
TEST_F(ScheduledRun, AFailedDialUpEndsAnUnattendedRunWithLogLines)
{
    startNetworkManager(R"({"connections": {"Bad login": "fail:10"}})");
    CScheduleEntry& entry = addEntry(2, 30);
    entry.DIALUP = 1;
    entry.CONNECTION = "Bad login";
    entry.REDIALATTEMPTS = 1;
    view().ExecuteTask(entry.ID);
    ASSERT_TRUE(qtRunUntil([&] { return host.Logged("did not run", LOG_ERROR); }, 20000));
    EXPECT_TRUE(host.Logged("Connection failed: The login or password was refused", LOG_ERROR));
    EXPECT_TRUE(qtRunUntil([] {
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        return !progressDialogOpen();
    }));
    EXPECT_TRUE(host.stations.calls.empty());
    EXPECT_TRUE(host.messages.empty());
}

// An entry scheduled a minute ahead fires from the program's task clock,
// records its station, is stopped by its one-minute duration (the queue's
// timers run sixty times faster here) and then powers the machine off
// through the login manager.
TEST_F(ScheduledRun, AnEntryFiredByTheClockRecordsForItsDurationThenPowersOff)
{
    ASSERT_TRUE(bus.startMock("logind", "org.freedesktop.login1"));
    CScheduleEntry& entry = addEntry(2, 1);
    entry.SHUTDOWN = SHUTDOWN_POWEROFF;
    entry.SHUTDOWNDELAY = 1;
    const COleDateTime now = COleDateTime::GetCurrentTime();
    entry.STARTDATE = COleDateTime(now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute(), 0) +
        COleDateTimeSpan(0, 0, 2, 0);
    ASSERT_TRUE(SUCCEEDED(view().RegisterTask(entry)));

    // The clock is set forward to a second before the firing.
    const time_t firing = time(nullptr) +
        std::lround((static_cast<DATE>(entry.STARTDATE) - static_cast<DATE>(COleDateTime::GetCurrentTime())) * 86400.0);
    const time_t offset = firing - time(nullptr) - 1;
    int fired = 0;
    QElapsedTimer queued;  // the duration counts from the queueing
    CTaskClock clock(
        &store,
        [&](int nTaskId) {
            ++fired;
            queued.start();
            view().ExecuteTask(nTaskId);
        },
        nullptr, [offset] { return time(nullptr) + offset; });
    ASSERT_EQ(clock.NextTaskIds(), std::vector<int>{entry.ID});

    ASSERT_TRUE(qtRunUntil([&] { return entry.GetState() == ENTRY_RUNNING; }, 20000));
    EXPECT_EQ(fired, 1);
    EXPECT_TRUE(host.Logged("Starting scheduled task Fixture FM", LOG_INFO));
    ASSERT_FALSE(host.stations.calls.empty());
    EXPECT_EQ(host.stations.calls[0].what, "record");
    EXPECT_EQ(timers.requested.at(2), 60000u);

    // (Its start lies ahead on the real clock, so the entry shows as scheduled again.)
    ASSERT_TRUE(qtRunUntil([&] { return entry.GetState() != ENTRY_RUNNING; }, 20000));
    EXPECT_GE(queued.elapsed(), 60000 / 60);
    // The power goes off once the station has stopped.
    ASSERT_TRUE(qtRunUntil([&] { return bus.callLog().find("PowerOff") != std::string::npos; }, 20000));
    EXPECT_EQ(host.stations.calls.back().what, "stop record");
    EXPECT_TRUE(entry.EXECUTEDATE.IsValid());
}

// With the program open and no user manager, a task due three seconds from
// now starts within two seconds of its time: the clock stands three
// seconds before the minute the entry names, and the wait is real.
TEST_F(ScheduledRun, ATaskDueInThreeSecondsStartsOnTime)
{
    CScheduleEntry& entry = addEntry(2, -1);
    const time_t minute = (time(nullptr) / 60 + 10) * 60;
    const tasksched::WallTime wall = tasksched::InstantToWallTime(minute);
    entry.STARTDATE = COleDateTime(wall.year, wall.month, wall.day, wall.hour, wall.minute, 0);
    ASSERT_TRUE(SUCCEEDED(view().RegisterTask(entry)));
    const time_t offset = minute - 3 - time(nullptr);
    QElapsedTimer waited;
    waited.start();
    qint64 startedMs = -1;
    CTaskClock clock(
        &store, [&](int nTaskId) { view().ExecuteTask(nTaskId); }, nullptr,
        [offset] { return time(nullptr) + offset; });
    ASSERT_TRUE(qtRunUntil(
        [&] {
            if (startedMs < 0 && !host.stations.calls.empty())
                startedMs = waited.elapsed();
            return entry.GetState() == ENTRY_RUNNING;
        },
        10000));
    ASSERT_EQ(host.stations.calls[0].what, "record");
    // The whole seconds of the clocks leave up to a second either way of three.
    EXPECT_GE(startedMs, 2000);
    EXPECT_LE(startedMs, 3000 + 2000);
}

// The user's manager is told of the changes off the UI thread: while a
// stand-in systemctl takes ten seconds, the UI thread goes on answering,
// and what the manager refused reaches the log.
TEST_F(ScheduledRun, ArmingNeverHoldsTheUiThread)
{
    const std::string systemctl = dir.file("systemctl");
    ASSERT_TRUE(
        orvane::test::writeFile(systemctl, "#!/bin/sh\n[ \"$2\" = daemon-reload ] && { sleep 10; exit 0; }\nexit 1\n"));
    ASSERT_EQ(chmod(systemctl.c_str(), 0755), 0);
    QObject logContext;
    tasksched::CSystemdTimerActivator timers(dir.file("units"), {systemctl, "--user"});
    timers.SetReporter([&](const std::string& error) {
        QMetaObject::invokeMethod(
            &logContext, [&, error] { host.AddLogEntry(error, LOG_ERROR, FALSE); }, Qt::QueuedConnection);
    });
    tasksched::CFileTaskStore slowStore(dir.file("slow store"), &timers);
    CScheduleListView slowView(nullptr, &host, &slowStore, dir.file("slow.xml"));
    slowView.OnInitialUpdate();

    // The UI thread's loop is timed by a ticking timer while the entry is registered.
    QElapsedTimer sinceTick;
    qint64 longestGapMs = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { longestGapMs = std::max(longestGapMs, sinceTick.restart()); });
    ticker.start(20);
    sinceTick.start();
    CScheduleEntry entry;
    entry.ID = 1;
    entry.IDLOCATION = 2;
    entry.TRIGGER = TRIGGER_DAILY;
    entry.TRIGGERDATA1 = 1;
    entry.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
    QElapsedTimer registering;
    registering.start();
    ASSERT_TRUE(SUCCEEDED(slowView.RegisterTask(entry)));
    EXPECT_LT(registering.elapsed(), 1000);
    ASSERT_TRUE(qtRunUntil([&] { return host.Logged("Failed: " + systemctl + " --user enable", LOG_ERROR); }, 30000));
    EXPECT_LT(longestGapMs, 1000);
}
