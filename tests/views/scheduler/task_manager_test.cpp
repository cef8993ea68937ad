#include "views/scheduler/task_manager.h"

#include "app/app_messages.h"

#include "queue_timers.h"

#include "support/qt_test_app.h"
#include "support/quiet_station_list.h"
#include "support/wait.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <set>
#include <string>
#include <vector>

namespace {

using orvane::test::ManualTimers;

// A station list that records what the queue asks of it. Like the real one
// it plays and records a station activity by activity and reports each
// start at once; a stop that leaves the station idle is reported by the
// test (stopReport), as the disconnect comes later. With a queue, a Play
// while another station runs or goes down stops that one and queues the
// play, as the real one's Play does. Stations are named S1, S2...
class FakeStations : public QuietStationList {
public:
    std::set<long> stations{1, 2, 3, 4};
    // False: the list is busy with something the test does not model.
    bool idle = true;
    ITaskQueue* queue = nullptr;
    std::vector<std::string> calls;
    ITaskObserver* observer = nullptr;
    // What each station does: CTaskManager::kPlayActivity, kRecordActivity.
    std::map<long, int> activities;
    // Stations that were stopped and wait for their stop report.
    std::set<long> stopping;
    // Stations whose start is refused at once (an address the list will not take).
    std::set<long> refused;
    // A prefix for each call written down (the time, say).
    std::function<std::string()> when = [] { return std::string(); };

    int FindById(long id) override { return stations.count(id) ? static_cast<int>(id) : -1; }
    BOOL GetLocation(UINT id, LOCATION_ENTRY* entry) override
    {
        if (!stations.count(id))
            return FALSE;
        entry->ID = id;
        entry->Description = "S" + std::to_string(id);
        entry->URL = "http://127.0.0.1:8000/" + std::to_string(id);
        return TRUE;
    }
    UINT GetLocationId(int row) override
    {
        if (row == kActiveRow)
            return static_cast<UINT>(active());
        return stations.count(row) ? static_cast<UINT>(row) : 0;
    }
    BOOL IsPlaying(int row) override { return (activities[row] & CTaskManager::kPlayActivity) != 0; }
    BOOL IsRecording(int row) override { return (activities[row] & CTaskManager::kRecordActivity) != 0; }
    BOOL CanPlay() override { return idle && stopping.empty(); }
    BOOL CanRecord(int row) override
    {
        EXPECT_GE(row, 0) << "the selected row must never stand in for an unknown station";
        return idle && (activities[row] != 0 || (active() == 0 && stopping.empty()));
    }
    void PlayLocation(long id, const LOGON_INFO* logon) override
    {
        calls.push_back(when() + "play " + describe(id, logon));
        const long other = active();
        if (queue && ((other != 0 && other != id) || !stopping.empty())) {
            if (other != 0 && other != id) {
                StopRecordLocation(other);
                StopPlayLocation(other);
            }
            queue->AddTask(static_cast<UINT>(id), ACTION_PLAY, logon);
            return;
        }
        start(id, CTaskManager::kPlayActivity);
    }
    void RecordLocation(long id, const LOGON_INFO* logon) override
    {
        calls.push_back(when() + "record " + describe(id, logon));
        start(id, CTaskManager::kRecordActivity);
    }
    void StopPlayLocation(long id) override
    {
        calls.push_back(when() + "stop play " + std::to_string(id));
        stop(id, CTaskManager::kPlayActivity);
    }
    void StopRecordLocation(long id) override
    {
        calls.push_back(when() + "stop record " + std::to_string(id));
        stop(id, CTaskManager::kRecordActivity);
    }

    // The station that plays or records, or 0.
    long active() const
    {
        for (const auto& [id, running] : activities)
            if (running != 0)
                return id;
        return 0;
    }

private:
    static std::string describe(long id, const LOGON_INFO* logon)
    {
        return std::to_string(id) + (logon ? " as " + logon->Login + ":" + logon->Password : "");
    }
    void start(long id, int activity)
    {
        if (refused.count(id) || (activities[id] & activity))
            return;
        activities[id] |= activity;
        if (!observer)
            return;
        if (activity == CTaskManager::kPlayActivity)
            observer->OnPlayStarted(id);
        else
            observer->OnRecordStarted(id);
    }
    void stop(long id, int activity)
    {
        if (!(activities[id] & activity))
            return;
        activities[id] &= ~activity;
        if (activities[id] == 0)
            stopping.insert(id);
    }
};

// Writes down what the queue tells of the runs queued with AddRun.
class RunLog : public ITaskRunObserver {
public:
    RunLog(std::vector<std::string>& lines, std::function<std::string()> when) : m_lines(lines), m_when(std::move(when))
    {
    }
    void OnRunStarted(int nRunId) override { m_lines.push_back(m_when() + "started " + std::to_string(nRunId)); }
    void OnRunEnded(int nRunId, RUN_END how) override
    {
        static const char* const texts[] = {"station stopped", "time over", "dropped"};
        m_lines.push_back(m_when() + "ended " + std::to_string(nRunId) + " " + texts[static_cast<int>(how)]);
    }
    std::string GetRunName(int nRunId) override { return "task " + std::to_string(nRunId); }

private:
    std::vector<std::string>& m_lines;
    std::function<std::string()> m_when;
};

class TaskManager : public ::testing::Test {
protected:
    void SetUp() override
    {
        timers.manager = &manager;
        stations.observer = &manager;
    }

    std::list<int> queued()
    {
        std::list<int> ids;
        EXPECT_TRUE(manager.GetQueuedTasks(ids));
        return ids;
    }
    // The station list reports that the station stopped.
    void stopReport(long id, BOOL failed = FALSE)
    {
        stations.activities.erase(id);
        stations.stopping.erase(id);
        manager.OnLocationStopped(id, failed);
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
        stopReport(1);
    }
}

// A request for a station that waits already joins it: one station in the
// queue, its own copy of the first login pair, both actions when it starts,
// and a timer for the timed request.
TEST_F(TaskManager, RequestsForAWaitingStationJoinIt)
{
    ASSERT_EQ(manager.AddTimedTask(1, ACTION_PLAY, 60, nullptr), 1);
    stations.idle = false;
    LOGON_INFO logon{"first", "one"};
    ASSERT_EQ(manager.AddTask(2, ACTION_RECORD, &logon), 1);
    logon.Login = "changed";  // the queue holds its own copy
    const LOGON_INFO other{"second", "two"};
    EXPECT_EQ(manager.AddTimedTask(2, ACTION_PLAY, 30, &other), 1);
    EXPECT_EQ(queued(), (std::list<int>{1, 2}));
    ASSERT_NE(manager.FindTask(2), nullptr);
    EXPECT_EQ(manager.FindTask(2)->nAction, ACTION_PLAY_RECORD);
    EXPECT_EQ(manager.FindTask(2)->pLogon->Login, "first");
    EXPECT_EQ(timers.due.count(2), 1u);
    EXPECT_EQ(manager.FindTask(3), nullptr);

    stations.idle = true;
    stopReport(1);
    timers.runPosted();
    EXPECT_EQ(stations.calls, (std::vector<std::string>{"play 1", "record 2", "play 2 as first:one"}));
}

TEST_F(TaskManager, AThirdRequestReplacesTheWaitingOne)
{
    ASSERT_EQ(manager.AddTimedTask(1, ACTION_PLAY, 60, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 30, nullptr), 1);
    ASSERT_EQ(manager.AddTask(3, ACTION_PLAY, nullptr), 1);
    EXPECT_EQ(queued(), (std::list<int>{1, 3}));
    EXPECT_EQ(timers.due.count(2), 0u);
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().second, LOG_NOTE);
    EXPECT_EQ(log.back().first, "The waiting request for S2 was replaced by one for S3");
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
    stopReport(1, TRUE);  // a failed run frees its request like any other
    EXPECT_EQ(stations.calls.size(), 1u);
    EXPECT_EQ(timers.posted, 1);
    timers.runPosted();
    EXPECT_EQ(stations.calls.back(), "record 2");
    EXPECT_EQ(queued(), std::list<int>{2});

    stopReport(4);  // not queued: nothing removed, the start is still posted
    EXPECT_EQ(queued(), std::list<int>{2});
    EXPECT_EQ(timers.posted, 1);
    stopReport(2);
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(timers.posted, 1);  // nothing left to start
}

// A start the station list refuses at once brings no stop report: the run
// ends there and then, and the request behind it starts.
TEST_F(TaskManager, ARefusedStartEndsItsRunAndFreesTheQueue)
{
    std::vector<std::string> lines;
    RunLog runs(lines, [] { return std::string(); });
    stations.refused = {2};
    ASSERT_EQ(manager.AddTimedTask(1, ACTION_PLAY, 60, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddRun(2, ACTION_RECORD, 30, nullptr, &runs, 7), 1);
    stations.idle = true;
    stopReport(1);
    timers.runPosted();
    EXPECT_EQ(lines, std::vector<std::string>{"ended 7 station stopped"});
    EXPECT_TRUE(queued().empty());
    EXPECT_EQ(timers.due.count(2), 0u);

    // The next request starts at once, not behind the refused one.
    ASSERT_EQ(manager.AddRun(3, ACTION_RECORD, 30, nullptr, &runs, 8), 1);
    EXPECT_EQ(stations.calls, (std::vector<std::string>{"play 1", "record 2", "record 3"}));
    EXPECT_EQ(lines.back(), "started 8");
    EXPECT_EQ(queued(), std::list<int>{3});
}

// The time counts from the queueing, and its end stops what the request
// started; the station leaves the queue with its stop report.
TEST_F(TaskManager, ADurationCountsFromTheQueueing)
{
    ASSERT_EQ(manager.AddTimedTask(1, ACTION_PLAY, 60, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 30, nullptr), 1);
    timers.advanceMinutes(10);
    stopReport(1);
    timers.runPosted();
    ASSERT_EQ(stations.calls.back(), "record 2");
    stations.calls.clear();
    timers.advanceMinutes(19);
    EXPECT_TRUE(stations.calls.empty());
    timers.advanceMinutes(1);  // 20 minutes after it started
    EXPECT_TRUE(stations.calls.empty());
    timers.advanceMs(CTaskManager::kStopGraceMs);  // no request came for it meanwhile
    EXPECT_EQ(stations.calls, std::vector<std::string>{"stop record 2"});
    EXPECT_EQ(queued(), std::list<int>{2});  // until the station list reports the stop
    timers.advanceMinutes(60);
    EXPECT_EQ(stations.calls.size(), 1u);
    stopReport(2);
    EXPECT_TRUE(queued().empty());
}

// Requests for one station that overlap share its run: each activity goes
// on until the last request that asked for it ends (and five seconds more,
// for one handed over just after), what the user runs by hand is never
// stopped by a request's end, and a request that comes while the station
// goes down starts it again. A scheduled run does not wait for another
// station the user runs by hand: that one is stopped, as the user would;
// it waits only behind a station the queue runs for another scheduled run.
// Each case gives the activities station 1 runs by hand before, the
// requests (second of queueing, action, minutes or -1 for none, station),
// what the user does by hand (second, station, action or kStop) and what
// the station list is asked, the runs are told and the log says, by second;
// the stop report comes two seconds after the stop that leaves a station
// idle, and the user acts right after it, before the queue's posted start.
TEST(TaskManagerSharedRun, OverlappingRequestsShareTheStationsRun)
{
    struct Request {
        int atSeconds;
        int action;
        int minutes;
        long station = 1;
    };
    constexpr int kStop = -1;
    struct HandAction {
        int atSeconds;
        long station;
        int action;  // ACTION_PLAY, ACTION_RECORD or kStop
    };
    struct Case {
        const char* name;
        int hand;
        std::vector<Request> requests;
        std::vector<std::string> events;
        std::vector<HandAction> byHand = {};
    };
    constexpr int kPlay = CTaskManager::kPlayActivity;
    constexpr int kRecord = CTaskManager::kRecordActivity;
    const Case cases[] = {
        {"a second recording queued before the first ends",
         0,
         {{0, ACTION_RECORD, 1}, {55, ACTION_RECORD, 1}},
         {"0s record 1", "0s started 1", "55s started 2", "60s ended 1 time over", "115s ended 2 time over",
          "120s stop record 1", "122s stopped 1"}},
        {"the second shorter than what is left of the first",
         0,
         {{0, ACTION_RECORD, 10}, {60, ACTION_RECORD, 1}},
         {"0s record 1", "0s started 1", "60s started 2", "120s ended 2 time over", "600s ended 1 time over",
          "605s stop record 1", "607s stopped 1"}},
        {"a play and then a recording",
         0,
         {{0, ACTION_PLAY, 1}, {55, ACTION_RECORD, 1}},
         {"0s play 1", "0s started 1", "55s record 1", "55s started 2", "60s ended 1 time over", "65s stop play 1",
          "115s ended 2 time over", "120s stop record 1", "122s stopped 1"}},
        {"a recording handed over just after the first one's end",
         0,
         {{0, ACTION_RECORD, 1}, {61, ACTION_RECORD, 1}},
         {"0s record 1", "0s started 1", "60s ended 1 time over", "61s started 2", "121s ended 2 time over",
          "126s stop record 1", "128s stopped 1"}},
        {"a recording that comes while the station goes down",
         0,
         {{0, ACTION_RECORD, 1}, {66, ACTION_RECORD, 1}},
         {"0s record 1", "0s started 1", "60s ended 1 time over", "65s stop record 1", "67s stopped 1", "67s record 1",
          "67s started 2", "126s ended 2 time over", "131s stop record 1", "133s stopped 1"}},
        {"a station the user plays by hand",
         kPlay,
         {{0, ACTION_RECORD, 1}},
         {"0s record 1", "0s started 1", "60s ended 1 time over", "65s stop record 1"}},
        {"a station the user records by hand",
         kRecord,
         {{0, ACTION_RECORD, 1}},
         {"0s started 1", "60s ended 1 time over"}},
        {"a request without a limit beside a timed one",
         0,
         {{0, ACTION_RECORD, 1}, {30, ACTION_PLAY, -1}},
         {"0s record 1", "0s started 1", "30s play 1", "30s started 2", "60s ended 1 time over", "65s stop record 1"}},
        {"a scheduled recording while the user plays another station",
         0,
         {{10, ACTION_RECORD, 1}},
         {"0s play 2", "10s log: Stopped S2 for the scheduled task task 1", "10s stop record 2", "10s stop play 2",
          "12s stopped 2", "12s record 1", "12s started 1", "70s ended 1 time over", "75s stop record 1",
          "77s stopped 1"},
         {{0, 2, ACTION_PLAY}}},
        {"a scheduled recording while the user records another station",
         0,
         {{10, ACTION_RECORD, 1}},
         {"0s record 2", "10s log: Stopped S2 for the scheduled task task 1", "10s stop record 2", "10s stop play 2",
          "12s stopped 2", "12s record 1", "12s started 1", "70s ended 1 time over", "75s stop record 1",
          "77s stopped 1"},
         {{0, 2, ACTION_RECORD}}},
        {"a scheduled recording behind the station of another scheduled run",
         0,
         {{0, ACTION_RECORD, 1, 2}, {10, ACTION_RECORD, 1, 1}},
         {"0s record 2", "0s started 1", "60s ended 1 time over", "65s stop record 2", "67s stopped 2", "67s record 1",
          "67s started 2", "70s ended 2 time over", "75s stop record 1", "77s stopped 1"}},
        {"a scheduled play that waited past its time behind another scheduled run",
         0,
         {{0, ACTION_RECORD, 2, 2}, {10, ACTION_PLAY, 1, 1}},
         {"0s record 2", "0s started 1",
          "70s log: The request for S1 (scheduled task task 2) waited past its duration and was dropped",
          "70s ended 2 dropped", "120s ended 1 time over", "125s stop record 2", "127s stopped 2"}},
        {"a Play by hand just before the queue starts a waiting scheduled play",
         0,
         {{0, ACTION_RECORD, 1, 2}, {30, ACTION_PLAY, 1, 1}},
         {"0s record 2", "0s started 1", "60s ended 1 time over", "65s stop record 2", "67s stopped 2", "67s play 3",
          "67s log: Stopped S3 for the scheduled task task 2", "67s stop record 3", "67s stop play 3", "69s stopped 3",
          "69s play 1", "69s started 2", "90s ended 2 time over", "95s stop play 1", "97s stopped 1"},
         {{67, 3, ACTION_PLAY}}},
        {"a Play by hand that the queue starts while another station runs",
         0,
         {},
         {"0s play 2", "5s stop record 2", "5s stop play 2", "6s play 1", "7s stopped 2", "7s play 3", "7s play 1",
          "7s stop record 3", "7s stop play 3", "9s stopped 3", "9s play 1", "20s stop record 1", "20s stop play 1",
          "22s stopped 1"},
         {{0, 2, ACTION_PLAY}, {5, 2, kStop}, {6, 1, ACTION_PLAY}, {7, 3, ACTION_PLAY}, {20, 1, kStop}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FakeStations stations;
        ManualTimers timers;
        const auto when = [&] { return std::to_string(timers.nowMs / 1000) + "s "; };
        CTaskManager manager(&stations, nullptr, &timers,
                             [&](const std::string& text, int) { stations.calls.push_back(when() + "log: " + text); });
        timers.manager = &manager;
        stations.observer = &manager;
        stations.queue = &manager;
        stations.activities[1] = c.hand;
        stations.when = when;
        RunLog runs(stations.calls, when);
        std::map<long, int> stopReportAt;
        for (int second = 0; second <= 700; ++second) {
            // Stopped by a timer on the way to this second.
            for (long station : stations.stopping)
                stopReportAt.try_emplace(station, second + 2);
            for (auto it = stopReportAt.begin(); it != stopReportAt.end();) {
                if (it->second != second) {
                    ++it;
                    continue;
                }
                const long station = it->first;
                it = stopReportAt.erase(it);
                stations.calls.push_back(when() + "stopped " + std::to_string(station));
                stations.activities.erase(station);
                stations.stopping.erase(station);
                manager.OnLocationStopped(station, FALSE);
            }
            for (const HandAction& act : c.byHand) {
                if (act.atSeconds != second)
                    continue;
                if (act.action == ACTION_PLAY) {
                    stations.PlayLocation(act.station, nullptr);
                } else if (act.action == ACTION_RECORD) {
                    stations.RecordLocation(act.station, nullptr);
                } else {
                    stations.StopRecordLocation(act.station);
                    stations.StopPlayLocation(act.station);
                }
            }
            timers.runPosted();
            for (size_t i = 0; i < c.requests.size(); ++i) {
                const Request& request = c.requests[i];
                if (request.atSeconds == second) {
                    ASSERT_EQ(manager.AddRun(static_cast<UINT>(request.station), request.action, request.minutes,
                                             nullptr, &runs, static_cast<int>(i + 1)),
                              1);
                }
            }
            for (long station : stations.stopping)
                stopReportAt.try_emplace(station, second + 2);
            timers.advanceMs(1000);
        }
        EXPECT_EQ(stations.calls, c.events);
    }
}

// A request whose time ends while it still waits never starts, so it cannot
// run without a limit.
TEST_F(TaskManager, ARequestThatWaitedPastItsDurationIsDropped)
{
    ASSERT_EQ(manager.AddTimedTask(1, ACTION_PLAY, 60, nullptr), 1);
    stations.idle = false;
    ASSERT_EQ(manager.AddTimedTask(2, ACTION_RECORD, 30, nullptr), 1);
    timers.advanceMinutes(40);
    EXPECT_EQ(queued(), std::list<int>{1});
    EXPECT_EQ(stations.calls, std::vector<std::string>{"play 1"});
    ASSERT_FALSE(log.empty());
    EXPECT_EQ(log.back().first, "The request for S2 waited past its duration and was dropped");
    stopReport(1);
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
    stopReport(1);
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

    stations.activities.clear();
    manager.OnLocationStopped(2, FALSE);
    ASSERT_EQ(manager.AddTimedTask(3, ACTION_PLAY, 0, nullptr), 1);
    EXPECT_EQ(stations.calls.back(), "play 3");
    EXPECT_TRUE(orvane::test::waitUntil(
        [&] {
            QApplication::processEvents();
            return stations.calls.size() >= 4;
        },
        CTaskManager::kStopGraceMs + 15000));
    EXPECT_EQ(stations.calls.back(), "stop play 3");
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
