#include "views/scheduler/task_manager.h"

#include "app/app_messages.h"

#include "support/wait.h"
#include "support/qt_test_app.h"
#include "support/quiet_station_list.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

// A station list that records what the queue asks of it.
class FakeStations : public QuietStationList {
public:
    std::set<long> stations{1, 2, 3, 4};
    bool idle = true;
    std::vector<std::string> calls;

    int FindById(long id) override { return stations.count(id) ? static_cast<int>(id) : -1; }
    BOOL CanPlay() override { return idle; }
    BOOL CanRecord(int row) override
    {
        EXPECT_GE(row, 0) << "the selected row must never stand in for an unknown station";
        return idle;
    }
    void PlayLocation(long id, const LOGON_INFO* logon) override { calls.push_back("play " + describe(id, logon)); }
    void RecordLocation(long id, const LOGON_INFO* logon) override { calls.push_back("record " + describe(id, logon)); }
    void StopPlayLocation(long id) override { calls.push_back("stop play " + std::to_string(id)); }
    void StopRecordLocation(long id) override { calls.push_back("stop record " + std::to_string(id)); }

private:
    static std::string describe(long id, const LOGON_INFO* logon)
    {
        return std::to_string(id) + (logon ? " as " + logon->Login + ":" + logon->Password : "");
    }
};

// Timers on a clock of the test's own, and posted commands that wait for run().
class ManualTimers : public CTaskManager::ITimerHost {
public:
    CTaskManager* manager = nullptr;
    long long nowMs = 0;
    std::map<UINT, long long> due;
    int posted = 0;

    void SetTimer(UINT id, unsigned elapseMs) override { due[id] = nowMs + elapseMs; }
    void KillTimer(UINT id) override { due.erase(id); }
    void PostStartNextTask() override { ++posted; }

    void advanceMinutes(int minutes)
    {
        const long long until = nowMs + minutes * 60000LL;
        for (;;) {
            auto next = due.end();
            for (auto it = due.begin(); it != due.end(); ++it) {
                if (it->second <= until && (next == due.end() || it->second < next->second))
                    next = it;
            }
            if (next == due.end())
                break;
            nowMs = next->second;
            const UINT id = next->first;
            manager->OnTimer(id);
        }
        nowMs = until;
    }
    void runPosted()
    {
        for (; posted > 0; --posted)
            manager->OnStartNextTask();
    }
};

class TaskManager : public ::testing::Test {
protected:
    void SetUp() override { timers.manager = &manager; }

    std::list<int> queued()
    {
        std::list<int> ids;
        EXPECT_TRUE(manager.GetQueuedTasks(ids));
        return ids;
    }

    FakeStations stations;
    ManualTimers timers;
    std::vector<std::pair<std::string, int>> log;
    CTaskManager manager{&stations, nullptr, &timers,
                         [this](const std::string& text, int kind) { log.emplace_back(text, kind); }};
};

}  // namespace

TEST_F(TaskManager, AnIdleListStartsTheRequestAtOnce)
{
    const LOGON_INFO logon{"me", "pw"};
    EXPECT_EQ(manager.AddTask(1, ACTION_PLAY, &logon), 1);
    EXPECT_EQ(stations.calls, std::vector<std::string>{"play 1 as me:pw"});
    EXPECT_EQ(queued(), std::list<int>{1});  // starting it does not remove it
}

TEST_F(TaskManager, ActionsReachTheStationListInOrder)
{
    const LOGON_INFO logon{"me", "pw"};
    struct Case {
        int action;
        std::vector<std::string> calls;
    } const cases[] = {
        {ACTION_RECORD, {"record 1 as me:pw"}},
        {ACTION_PLAY, {"play 1 as me:pw"}},
        {ACTION_PLAY_RECORD, {"record 1", "play 1 as me:pw"}},
        {7, {}},
    };
    for (const Case& c : cases) {
        stations.calls.clear();
        ASSERT_EQ(manager.AddTask(1, c.action, &logon), 1);
        EXPECT_EQ(stations.calls, c.calls) << c.action;
        manager.OnLocationStopped(1, FALSE);
    }
}

TEST_F(TaskManager, AQueuedStationKeepsItsFirstRequest)
{
    stations.idle = false;
    LOGON_INFO logon{"first", "one"};
    ASSERT_EQ(manager.AddTask(2, ACTION_RECORD, &logon), 1);
    logon.Login = "changed";  // the queue holds its own copy
    const LOGON_INFO other{"second", "two"};
    EXPECT_EQ(manager.AddTask(2, ACTION_PLAY, &other), 1);
    EXPECT_EQ(manager.AddTimedTask(2, ACTION_PLAY, 30, &other), 1);
    EXPECT_TRUE(timers.due.empty());
    ASSERT_NE(manager.FindTask(2), nullptr);
    EXPECT_EQ(manager.FindTask(2)->nAction, ACTION_RECORD);
    EXPECT_EQ(manager.FindTask(2)->pLogon->Login, "first");
    EXPECT_EQ(manager.FindTask(3), nullptr);
}

TEST_F(TaskManager, AThirdRequestReplacesTheWaitingOne)
{
    ASSERT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 30, nullptr), 1);
    ASSERT_EQ(manager.AddTask(3, ACTION_PLAY, nullptr), 1);
    EXPECT_EQ(queued(), (std::list<int>{1, 3}));
    EXPECT_EQ(timers.due.count(2), 0u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().second, LOG_NOTE);
    EXPECT_NE(log.back().first.find("station 2"), std::string::npos) << log.back().first;
}

// A request queued while another station runs starts only after that
// station's stop report, on a later turn of the loop.
TEST_F(TaskManager, TheNextRequestStartsAfterTheStopReport)
{
    ASSERT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTask(2, ACTION_RECORD, nullptr), 1);
    EXPECT_EQ(stations.calls, std::vector<std::string>{"play 1"});
    stations.idle = true;
    manager.OnLocationStopped(1, TRUE);  // a failed run frees its request like any other
    EXPECT_EQ(stations.calls.size(), 1u);
    EXPECT_EQ(timers.posted, 1);
    timers.runPosted();
    EXPECT_EQ(stations.calls.back(), "record 2");
    EXPECT_EQ(queued(), std::list<int>{2});

    manager.OnLocationStopped(4, FALSE);  // not queued: nothing removed, the start is still posted
    EXPECT_EQ(queued(), std::list<int>{2});
    EXPECT_EQ(timers.posted, 1);
    manager.OnLocationStopped(2, FALSE);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(timers.posted, 1);  // nothing left to start
}

TEST_F(TaskManager, ADurationCountsFromTheQueueing)
{
    ASSERT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 30, nullptr), 1);
    timers.advanceMinutes(10);
    manager.OnLocationStopped(1, FALSE);
    timers.runPosted();
    ASSERT_EQ(stations.calls.back(), "record 2");
    stations.calls.clear();
    timers.advanceMinutes(19);
    EXPECT_TRUE(stations.calls.empty());
    timers.advanceMinutes(1);  // 20 minutes after it started
    EXPECT_EQ(stations.calls, (std::vector<std::string>{"stop play 2", "stop record 2"}));
    EXPECT_EQ(queued(), std::list<int>{2});  // until the station list reports the stop
    timers.advanceMinutes(60);
    EXPECT_EQ(stations.calls.size(), 2u);
    manager.OnLocationStopped(2, FALSE);
    EXPECT_TRUE(queued().empty());
}

// A request whose time ends while it still waits never starts, so it cannot
// run without a limit.
TEST_F(TaskManager, ARequestThatWaitedPastItsDurationIsDropped)
{
    ASSERT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 30, nullptr), 1);
    timers.advanceMinutes(40);
    EXPECT_EQ(queued(), std::list<int>{1});
    EXPECT_EQ(stations.calls, std::vector<std::string>{"play 1"});
    ASSERT_FALSE(log.empty());
    EXPECT_NE(log.back().first.find("waited past its duration"), std::string::npos);
    manager.OnLocationStopped(1, FALSE);
    timers.runPosted();
    EXPECT_EQ(stations.calls, std::vector<std::string>{"play 1"});
}

// A station that is not in the list is not queued, and one removed while
// its request waited is dropped at its turn: neither blocks the queue.
TEST_F(TaskManager, UnknownStationsDoNotBlockTheQueue)
{
    EXPECT_EQ(manager.AddTimedTask(9, ACTION_PLAY, 30, nullptr), 0);
    EXPECT_TRUE(queued().empty());
    EXPECT_TRUE(timers.due.empty());

    ASSERT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTask(2, ACTION_RECORD, nullptr), 1);
    stations.stations.erase(2);
    manager.OnLocationStopped(1, FALSE);
    timers.runPosted();
    EXPECT_TRUE(queued().empty());
    stations.idle = true;
    ASSERT_EQ(manager.AddTask(3, ACTION_PLAY, nullptr), 1);
    EXPECT_EQ(stations.calls.back(), "play 3");
}

TEST(TaskManagerWithoutList, QueuesNothing)
{
    CTaskManager manager(nullptr);
    EXPECT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 0);
    EXPECT_EQ(manager.AddTimedTask(1, ACTION_PLAY, 5, nullptr), 0);
    std::list<int> ids;
    manager.GetQueuedTasks(ids);
    EXPECT_TRUE(ids.empty());
    manager.OnLocationStopped(1, FALSE);
    manager.OnStartNextTask();
}

// On Qt's loop: the start command is posted, not run inside the stop report,
// and a duration timer stops its station.
TEST(TaskManagerOnQt, PostsTheStartAndTimesTheRun)
{
    orvane::test::qtTestApp();
    FakeStations stations;
    CTaskManager manager(&stations, nullptr, nullptr, [](const std::string&, int) {});
    ASSERT_EQ(manager.AddTask(1, ACTION_PLAY, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTask(2, ACTION_RECORD, nullptr), 1);
    stations.idle = true;
    manager.OnLocationStopped(1, FALSE);
    EXPECT_EQ(stations.calls, std::vector<std::string>{"play 1"});
    EXPECT_TRUE(orvane::test::waitUntil(
        [&] {
            QApplication::processEvents();
            return stations.calls.size() >= 2;
        },
        5000));
    EXPECT_EQ(stations.calls.back(), "record 2");

    manager.OnLocationStopped(2, FALSE);
    ASSERT_EQ(manager.AddTimedTask(3, ACTION_PLAY, 0, nullptr), 1);
    EXPECT_EQ(stations.calls.back(), "play 3");
    EXPECT_TRUE(orvane::test::waitUntil(
        [&] {
            QApplication::processEvents();
            return stations.calls.size() >= 5;
        },
        5000));
    EXPECT_EQ(std::vector<std::string>(stations.calls.end() - 2, stations.calls.end()),
              (std::vector<std::string>{"stop play 3", "stop record 3"}));
}

// A duration is timed precisely: a coarse timer may end an hour's run three
// minutes early.
TEST(TaskManagerOnQt, DurationsArePrecise)
{
    orvane::test::qtTestApp();
    FakeStations stations;
    CTaskManager manager(&stations, nullptr, nullptr, [](const std::string&, int) {});
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 60, nullptr), 1);
    const QList<QTimer*> timers = manager.findChildren<QTimer*>();
    ASSERT_EQ(timers.size(), 1);
    EXPECT_EQ(timers[0]->timerType(), Qt::PreciseTimer);
    EXPECT_EQ(timers[0]->interval(), 60 * 60000);
    EXPECT_TRUE(timers[0]->isActive());
}
