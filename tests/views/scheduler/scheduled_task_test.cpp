/*
 * Checks how CScheduledTask turns its settings into a stored work item and reads them back. The
 * tests set up a task, Save it under a name, then Activate that name in another object or read the
 * store directly, so what they compare has been through the store. RegisterTask is tested on the
 * same path, starting from a schedule entry. The fixture's store lives in a temporary folder and
 * has no timer activator, while the last test uses the program's default store under the folders
 * named by the environment. The account prompt and the program's task listener are shared by the
 * whole process, so they are cleared after use.
 */
#include "views/scheduler/scheduled_task.h"

#include "app/app_paths.h"
#include "support/temp_dir.h"
#include "tasksched/timer_units.h"

#include <gtest/gtest.h>

#include <string>
#include <tuple>

#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

using tasksched::CFileTaskStore;
using tasksched::TASK_WORK_ITEM;

namespace {

// A store whose tasks run under an account, as on systems with security services.
class AccountStore : public CFileTaskStore {
public:
    using CFileTaskStore::CFileTaskStore;
    // Returning S_OK accepts any account, so a save goes on to write its item. The pairs are kept
    // in the order they arrive, which lets a test look at the latest one.
    HRESULT SetAccountInformation(const std::string& account, const std::string& password) override
    {
        given.emplace_back(account, password);
        return S_OK;
    }
    std::vector<std::pair<std::string, std::string>> given;
};

// The seconds are set to 42 so that a test can tell they are dropped: a start saved from this
// value must read back with second 0.
SYSTEMTIME day(int year, int month, int d, int hour = 0, int minute = 0)
{
    SYSTEMTIME t{};
    t.wYear = static_cast<WORD>(year);
    t.wMonth = static_cast<WORD>(month);
    t.wDay = static_cast<WORD>(d);
    t.wHour = static_cast<WORD>(hour);
    t.wMinute = static_cast<WORD>(minute);
    t.wSecond = 42;
    return t;
}

// Holds just what Save insists on, a program and a start time. No trigger kind is set, so a test
// that needs one adds it before saving.
CScheduledTask readyTask(tasksched::ITaskStore* store)
{
    CScheduledTask task(store);
    task.SetApplicationName("/opt/orvane/orvane");
    task.SetStartTime(day(2024, 3, 1, 20, 15));
    return task;
}

class ScheduledTask : public ::testing::Test {
protected:
    // The prompt is static and a test's lambda captures its locals by reference, so it must not
    // outlive that test.
    void TearDown() override { CScheduledTask::SetAccountPrompt(nullptr); }
    orvane::test::TempDir dir;
    CFileTaskStore store{dir.file("tasks"), nullptr};
};

}  // namespace

TEST_F(ScheduledTask, TriggerWordsMapToTheStoredTrigger)
{
    CScheduledTask monthly = readyTask(&store);
    monthly.SetTriggerKind(TRIGGER_MONTHLY);
    // Months travel in the high word of the first value and days in the second, with bit 0
    // standing for the first of each. Bits 2 and 5 give 0x24 for the months and bit 4 gives 0x10
    // for the day, the two masks expected in the stored trigger below.
    monthly.SetTriggerData((0x4u | 0x20u) << 16, 1u << 4);  // March and June, day 5
    monthly.SetEndDate(day(2025, 6, 30, 13, 14));
    ASSERT_EQ(monthly.Save("m", FALSE), S_OK);
    TASK_WORK_ITEM item;
    ASSERT_EQ(store.Activate("m", &item), S_OK);
    ASSERT_TRUE(item.trigger);
    EXPECT_EQ(item.trigger->TriggerType, TASK_TIME_TRIGGER_MONTHLYDATE);
    EXPECT_EQ(item.trigger->Type.MonthlyDate.rgfDays, 0x10u);
    EXPECT_EQ(item.trigger->Type.MonthlyDate.rgfMonths, 0x24u);
    // Setting an end date is what raises this flag; the comparison is exact, so no other flag may
    // be set.
    EXPECT_EQ(item.trigger->rgFlags, TASK_TRIGGER_FLAG_HAS_END_DATE);
    EXPECT_EQ(item.trigger->wEndDay, 30);

    CScheduledTask weekly = readyTask(&store);
    weekly.SetTriggerKind(TRIGGER_WEEKLY);
    // The high word is a mask of weekdays with Sunday as bit 0, so 0x12 is bits 1 and 4. The low
    // word is the interval, and together they make the 0x00120002 read back below.
    weekly.SetTriggerData(0x12u << 16 | 2, 0);  // every 2 weeks, Monday and Thursday
    ASSERT_EQ(weekly.Save("w", FALSE), S_OK);
    // A new object has none of the values set above, so whatever it returns was read from the
    // store.
    CScheduledTask back(&store);
    ASSERT_EQ(back.Activate("w"), S_OK);
    DWORD word1 = 0;
    back.GetTriggerData(&word1, nullptr);
    EXPECT_EQ(back.GetTriggerKind(), TRIGGER_WEEKLY);
    EXPECT_EQ(word1, 0x00120002u);
    COleDateTime start;
    ASSERT_TRUE(back.GetStartTime(&start));
    EXPECT_EQ(start.GetHour(), 20);
    EXPECT_EQ(start.GetSecond(), 0);
    COleDateTime end;
    EXPECT_FALSE(back.GetEndDate(&end));

    CScheduledTask daily = readyTask(&store);
    daily.SetTriggerKind(TRIGGER_DAILY);
    daily.SetTriggerData(3, 0);
    ASSERT_EQ(daily.Save("d", FALSE), S_OK);
    // With no kind set the task must come back as TRIGGER_ONCE with no data.
    CScheduledTask unset = readyTask(&store);
    ASSERT_EQ(unset.Save("o", FALSE), S_OK);
    for (auto [name, kind, data1] : {std::tuple{"d", TRIGGER_DAILY, 3u}, {"o", TRIGGER_ONCE, 0u}}) {
        CScheduledTask read(&store);
        ASSERT_EQ(read.Activate(name), S_OK);
        // The variable still holds the previous task's value, 3 when "o" is read, so the expected
        // 0 proves that it is written even for a trigger without data.
        read.GetTriggerData(&word1, nullptr);
        EXPECT_EQ(read.GetTriggerKind(), kind) << name;
        EXPECT_EQ(word1, data1) << name;
    }
}

// Save needs a program, a start time and a name that is neither empty nor null. Each case leaves
// out one of them and must end in E_FAIL.
TEST_F(ScheduledTask, IncompleteItemsAreNotSaved)
{
    CScheduledTask noStart(&store);
    noStart.SetApplicationName("/opt/orvane/orvane");
    EXPECT_EQ(noStart.Save("x", FALSE), E_FAIL);
    CScheduledTask noApplication(&store);
    noApplication.SetStartTime(day(2024, 3, 1));
    EXPECT_EQ(noApplication.Save("x", FALSE), E_FAIL);
    CScheduledTask task = readyTask(&store);
    EXPECT_EQ(task.Save("", FALSE), E_FAIL);
    EXPECT_EQ(task.Save(nullptr, FALSE), E_FAIL);
    TASK_WORK_ITEM item;
    // The refused saves must not leave a partial item behind under their name.
    EXPECT_EQ(store.Activate("x", &item), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(CScheduledTask::Delete("", &store), E_FAIL);
    EXPECT_EQ(task.Activate(""), E_FAIL);
}

TEST_F(ScheduledTask, ReplacingKeepsTheOldItemUntilTheNewOneIsWhole)
{
    CScheduledTask first = readyTask(&store);
    first.SetParameters("-task 1");
    ASSERT_EQ(first.Save("t", FALSE), S_OK);
    CScheduledTask second = readyTask(&store);
    second.SetParameters("-task 2");
    // With TRUE as the second argument Save refuses a name already in use; with FALSE it replaces
    // the item.
    EXPECT_EQ(second.Save("t", TRUE), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    // A trigger the store refuses leaves the item as it was.
    CScheduledTask broken = readyTask(&store);
    broken.SetTriggerKind(TRIGGER_DAILY);
    // An interval of 0 days is not a valid daily trigger, so the save fails after the name has
    // already been accepted.
    broken.SetTriggerData(0, 0);
    EXPECT_EQ(broken.Save("t", FALSE), E_INVALIDARG);
    CScheduledTask read(&store);
    ASSERT_EQ(read.Activate("t"), S_OK);
    EXPECT_EQ(read.GetParameters(), "-task 1");
    ASSERT_EQ(second.Save("t", FALSE), S_OK);
    ASSERT_EQ(read.Activate("t"), S_OK);
    EXPECT_EQ(read.GetParameters(), "-task 2");
    EXPECT_EQ(CScheduledTask::Delete("t", &store), S_OK);
    EXPECT_EQ(read.Activate("t"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
}

// Where tasks run under an account it is asked for at every registration,
// prefilled with the last name but never with a kept password; Cancel
// leaves the old item.
TEST_F(ScheduledTask, AccountIsAskedWhereTheStoreWantsOne)
{
    AccountStore accounts(dir.file("accounts"), nullptr);
    std::vector<std::pair<std::string, std::string>> prompted;
    bool answer = true;
    CScheduledTask::SetAccountPrompt([&](std::string* account, std::string* password) {
        // The prefilled values are noted before they are overwritten. As the entry is added first,
        // the passwords come out as pw1, then pw2.
        prompted.emplace_back(*account, *password);
        if (!answer)
            return false;
        *account = "radio";
        *password = "pw" + std::to_string(prompted.size());
        return true;
    });
    CScheduledTask task = readyTask(&accounts);
    task.SetParameters("-task 1");
    ASSERT_EQ(task.Save("t", FALSE), S_OK);
    task.SetParameters("-task 2");
    ASSERT_EQ(task.Save("t", FALSE), S_OK);
    ASSERT_EQ(prompted.size(), 2u);
    // The second prompt offers the account given to the first, but the password field is empty
    // again.
    EXPECT_EQ(prompted[1], (std::pair<std::string, std::string>{"radio", ""}));
    EXPECT_EQ(accounts.given.back(), (std::pair<std::string, std::string>{"radio", "pw2"}));
    EXPECT_EQ(CScheduledTask::GetLastAccount(), "radio");

    // The prompt holds this variable by reference, so the one already installed now answers as if
    // cancelled.
    answer = false;
    task.SetParameters("-task 3");
    EXPECT_EQ(task.Save("t", FALSE), E_FAIL);
    CScheduledTask read(&accounts);
    ASSERT_EQ(read.Activate("t"), S_OK);
    EXPECT_EQ(read.GetParameters(), "-task 2");

    // The program's own store needs no account: nothing is asked.
    prompted.clear();
    ASSERT_EQ(readyTask(&store).Save("u", FALSE), S_OK);
    EXPECT_TRUE(prompted.empty());
}

// A logon trigger matches none of the schedule's own kinds, so Activate leaves the object's kind
// and data as they were before the call.
TEST_F(ScheduledTask, ATriggerOfAnotherTypeKeepsTheKindItHad)
{
    TASK_WORK_ITEM item;
    item.application = "/bin/true";
    TASK_TRIGGER trigger{};
    trigger.wBeginYear = 2024;
    trigger.wBeginMonth = 1;
    trigger.wBeginDay = 1;
    trigger.TriggerType = TASK_EVENT_TRIGGER_AT_LOGON;
    item.trigger = trigger;
    const std::string text = tasksched::FormatWorkItem(item);
    // The item is written straight to its file without Save, so the folder has to exist first.
    mkdir(store.Folder().c_str(), 0700);
    ASSERT_TRUE(orvane::test::writeFile(store.ItemPath("logon"), text));
    CScheduledTask fresh(&store);
    ASSERT_EQ(fresh.Activate("logon"), S_OK);
    // Nothing was set on this object, so its kind stays at the initial 0.
    EXPECT_EQ(fresh.GetTriggerKind(), 0);
    CScheduledTask daily(&store);
    daily.SetTriggerKind(TRIGGER_DAILY);
    daily.SetTriggerData(5, 0);
    ASSERT_EQ(daily.Activate("logon"), S_OK);
    DWORD word1 = 0;
    daily.GetTriggerData(&word1, nullptr);
    EXPECT_EQ(daily.GetTriggerKind(), TRIGGER_DAILY);
    EXPECT_EQ(word1, 5u);
}

TEST_F(ScheduledTask, RegisterTaskStartsTheProgramWithTheTaskNumber)
{
    CScheduleEntry entry;
    entry.ID = 12;
    entry.ACTION = ACTION_PLAY_RECORD;
    entry.NAME = "Jazz FM";
    entry.TRIGGER = TRIGGER_WEEKLY;
    // Bit 1 of the high word is Monday and the low word is an interval of one week.
    entry.TRIGGERDATA1 = 0x2u << 16 | 1;
    entry.STARTDATE = COleDateTime(2024, 5, 10, 8, 30, 0);
    entry.ENDDATE = COleDateTime(2024, 12, 31, 17, 0, 0);
    ASSERT_EQ(RegisterTask(entry, &store), S_OK);
    CScheduledTask task(&store);
    // The item's name is built from the entry's ID, so registering the same entry again addresses
    // the same item.
    ASSERT_EQ(task.Activate("Orvane task 12"), S_OK);
    EXPECT_EQ(task.GetParameters(), "-task 12");
    EXPECT_EQ(task.GetComment(), "Play & Record Jazz FM");
    EXPECT_EQ(task.GetApplicationName(), GetProgramFile());
    EXPECT_FALSE(task.GetWorkingDirectory().empty());
    COleDateTime end;
    ASSERT_TRUE(task.GetEndDate(&end));
    // The entry ends at 17:00, but only the date is kept.
    EXPECT_EQ(end.GetHour(), 0);
    EXPECT_EQ(end.GetDay(), 31);

    // Without a start date registration must fail; any negative HRESULT will do.
    entry.STARTDATE = COleDateTime::Null();
    EXPECT_LT(RegisterTask(entry, &store), 0);
}

// The program's own store: items in the user's data folder, armed with
// timer units in the user's unit folder; a test run reaches no manager, so
// the note says tasks run only while the program is open.
TEST(ProgramTaskStore, ArmsStoredTasksAtStart)
{
    CScheduleEntry entry;
    entry.ID = 31;
    entry.NAME = "Morning show";
    entry.TRIGGER = TRIGGER_DAILY;
    entry.TRIGGERDATA1 = 1;
    // A start one day ahead keeps the task from falling due during the test.
    entry.STARTDATE = COleDateTime::GetCurrentTime() + COleDateTimeSpan(1, 0, 0, 0);
    int changes = 0;
    SetProgramTaskListener([&] { ++changes; });
    ASSERT_EQ(RegisterTask(entry), S_OK);
    EXPECT_EQ(changes, 1);
    const std::string data = getenv("XDG_DATA_HOME");
    EXPECT_EQ(access((data + "/orvane/tasks/Orvane task 31.task").c_str(), F_OK), 0);
    // The unit name carries each space of the task name as the literal text \x20, systemd's escape
    // for it.
    const std::string timer =
        std::string(getenv("XDG_CONFIG_HOME")) + "/systemd/user/orvane-Orvane\\x20task\\x2031.timer";
    // The item's file is checked right after registration, but the timer unit only after this
    // flush, which waits for pending unit changes.
    FlushProgramTasks();
    ASSERT_EQ(access(timer.c_str(), F_OK), 0);
    // With the unit removed, finding it again further down proves that arming wrote it anew from
    // the stored task.
    ASSERT_EQ(unlink(timer.c_str()), 0);
    EXPECT_EQ(ArmProgramTasks(), tasksched::kOnlyWhileOpenNote);
    FlushProgramTasks();
    EXPECT_EQ(access(timer.c_str(), F_OK), 0);
    EXPECT_EQ(CScheduledTask::Delete("Orvane task 31"), S_OK);
    FlushProgramTasks();
    EXPECT_NE(access(timer.c_str(), F_OK), 0);
    // Registration accounts for one change; arming and deleting add the other two.
    EXPECT_EQ(changes, 3);
    // The listener refers to a local counter, so it is removed before the counter goes out of
    // scope.
    SetProgramTaskListener(nullptr);
}
