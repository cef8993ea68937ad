#include "views/scheduler/task_clock.h"

#include "views/scheduler/scheduled_task.h"

#include "support/temp_dir.h"
#include "support/wait.h"
#include "support/qt_test_app.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

namespace {

constexpr time_t kMay1At0800 = 1714550400;  // 2024-05-01 08:00 UTC
constexpr time_t kDay = 86400;

tasksched::TASK_WORK_ITEM dailyAt8()
{
    tasksched::TASK_WORK_ITEM item;
    item.application = "/opt/orvane/orvane";
    TASK_TRIGGER t{};
    t.cbTriggerSize = sizeof t;
    t.wBeginYear = 2024;
    t.wBeginMonth = 4;
    t.wBeginDay = 1;
    t.wStartHour = 8;
    t.TriggerType = TASK_TIME_TRIGGER_DAILY;
    t.Type.Daily.DaysInterval = 1;
    item.trigger = t;
    return item;
}

class TaskClock : public ::testing::Test {
protected:
    static void SetUpTestSuite() { orvane::test::qtTestApp(); }
    void SetUp() override
    {
        setenv("TZ", "UTC", 1);
        tzset();
    }
    void TearDown() override
    {
        unsetenv("TZ");
        tzset();
    }

    // Tells the clock of a change and lets it read the store.
    static void changed(CTaskClock& clock)
    {
        clock.OnStoreChanged();
        QApplication::processEvents();
    }

    bool waitForRuns(size_t count)
    {
        return orvane::test::waitUntil(
            [&] {
                QApplication::processEvents();
                return runs.size() >= count;
            },
            5000);
    }

    orvane::test::TempDir dir;
    tasksched::CFileTaskStore store{dir.path(), nullptr};
    time_t now = kMay1At0800 - 1;
    std::vector<int> runs;
};

}  // namespace

TEST_F(TaskClock, RunsEveryTaskDueAtTheNextFiring)
{
    ASSERT_EQ(store.Save("Orvane task 5", dailyAt8(), FALSE), S_OK);
    ASSERT_EQ(store.Save("Orvane task 2", dailyAt8(), FALSE), S_OK);
    tasksched::TASK_WORK_ITEM later = dailyAt8();
    later.trigger->wStartHour = 9;
    ASSERT_EQ(store.Save("Orvane task 9", later, FALSE), S_OK);
    ASSERT_EQ(store.Save("something else", dailyAt8(), FALSE), S_OK);
    tasksched::TASK_WORK_ITEM noTrigger = dailyAt8();
    noTrigger.trigger.reset();
    ASSERT_EQ(store.Save("Orvane task 3", noTrigger, FALSE), S_OK);

    CTaskClock clock(
        &store, [&](int id) { runs.push_back(id); }, nullptr, [&] { return now; });
    EXPECT_EQ(clock.NextFiring(), kMay1At0800);
    EXPECT_EQ(clock.NextTaskIds(), (std::vector<int>{2, 5}));
    now = kMay1At0800;
    ASSERT_TRUE(waitForRuns(2));
    EXPECT_EQ(runs, (std::vector<int>{2, 5}));
    EXPECT_EQ(clock.NextFiring(), kMay1At0800 + 3600);
    EXPECT_EQ(clock.NextTaskIds(), std::vector<int>{9});
}

// After a sleep across several firings (the wall clock timer elapses at
// the wake), each task that missed one runs once, and the clock goes on
// from the present.
TEST_F(TaskClock, FiringsMissedWhileAsleepRunOncePerTask)
{
    ASSERT_EQ(store.Save("Orvane task 4", dailyAt8(), FALSE), S_OK);
    tasksched::TASK_WORK_ITEM evening = dailyAt8();
    evening.trigger->wStartHour = 20;
    ASSERT_EQ(store.Save("Orvane task 6", evening, FALSE), S_OK);
    CTaskClock clock(
        &store, [&](int id) { runs.push_back(id); }, nullptr, [&] { return now; });
    now = kMay1At0800 + 3 * kDay + 5;
    clock.OnClockChanged();
    ASSERT_TRUE(waitForRuns(2));
    QApplication::processEvents();
    EXPECT_EQ(runs, (std::vector<int>{4, 6}));
    EXPECT_EQ(clock.NextFiring(), kMay1At0800 + 3 * kDay + 12 * 3600);
    EXPECT_EQ(clock.NextTaskIds(), std::vector<int>{6});
}

// A change of the store is seen at once: a new task is armed, a removed one
// no longer waited for, and a task saved with a time already past does not
// run; what fell due before the change still does.
TEST_F(TaskClock, ChangesOfTheStoreAreSeenAtOnce)
{
    CTaskClock clock(
        &store, [&](int id) { runs.push_back(id); }, nullptr, [&] { return now; });
    EXPECT_EQ(clock.NextFiring(), 0);
    ASSERT_EQ(store.Save("Orvane task 8", dailyAt8(), FALSE), S_OK);
    changed(clock);
    EXPECT_EQ(clock.NextTaskIds(), std::vector<int>{8});

    // The firing comes; before the timer is served the store changes.
    now = kMay1At0800 + 20;
    tasksched::TASK_WORK_ITEM past = dailyAt8();
    past.trigger->TriggerType = TASK_TIME_TRIGGER_ONCE;
    past.trigger->wBeginDay = 1;
    past.trigger->wBeginMonth = 5;
    past.trigger->wStartMinute = 0;
    ASSERT_EQ(store.Save("Orvane task 2", past, FALSE), S_OK);  // 08:00 today, twenty seconds ago
    clock.OnStoreChanged();
    ASSERT_TRUE(waitForRuns(1));
    QApplication::processEvents();
    EXPECT_EQ(runs, std::vector<int>{8});
    EXPECT_EQ(clock.NextFiring(), kMay1At0800 + kDay);

    ASSERT_EQ(store.Delete("Orvane task 8"), S_OK);
    changed(clock);
    EXPECT_EQ(clock.NextFiring(), 0);
}

// Changes told one task at a time, as a removal of many comes, are read
// from the store once, on the next turn of the loop.
TEST_F(TaskClock, ManyChangesAtOnceReadTheStoreOnce)
{
    class CountingStore : public tasksched::CFileTaskStore {
    public:
        using CFileTaskStore::CFileTaskStore;
        HRESULT Activate(const std::string& name, tasksched::TASK_WORK_ITEM* item) override
        {
            ++reads;
            return CFileTaskStore::Activate(name, item);
        }
        int reads = 0;
    };
    CountingStore counting{dir.file("counting"), nullptr};
    now = kMay1At0800 - 3600;  // no firing comes while the test runs
    for (int id = 1; id <= 5; ++id)
        ASSERT_EQ(counting.Save(GetTaskName(id), dailyAt8(), FALSE), S_OK);
    CTaskClock clock(
        &counting, [&](int id) { runs.push_back(id); }, nullptr, [&] { return now; });
    ASSERT_EQ(clock.NextTaskIds(), (std::vector<int>{1, 2, 3, 4, 5}));

    counting.reads = 0;
    for (int id = 1; id <= 4; ++id) {
        ASSERT_EQ(counting.Delete(GetTaskName(id)), S_OK);
        clock.OnStoreChanged();
    }
    EXPECT_EQ(clock.NextTaskIds().size(), 5u);  // not read yet
    QApplication::processEvents();
    EXPECT_EQ(counting.reads, 1);
    EXPECT_EQ(clock.NextTaskIds(), std::vector<int>{5});
    EXPECT_TRUE(runs.empty());
}

TEST(TaskIdFromName, OnlyTheProgramsTaskNames)
{
    EXPECT_EQ(TaskIdFromName("Orvane task 12"), 12);
    for (const char* other :
         {"Orvane task ", "Orvane task 0", "Orvane task -3", "Orvane task 7x", "orvane task 7", "Other task 7"})
        EXPECT_EQ(TaskIdFromName(other), 0) << other;
}
