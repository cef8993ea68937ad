/*
 * Exercises CFileTaskStore in temporary folders: saving, reading back, deleting and arming are
 * judged by the HRESULT returned, by the item that comes back and by the calls that reach the
 * activator. RecordingActivator keeps those calls as text in order, which also shows when a
 * refused change armed nothing. A filled sample item and a comparison field by field serve several
 * tests. The last test lets a forked child save in a loop, stops it at varying moments and checks
 * from the parent that a whole item is left.
 */
#include "tasksched/task_store.h"

#include "support/child_process.h"
#include "support/temp_dir.h"
#include "support/wait.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace tasksched;

namespace {

// Keeps the names only and ignores the item given to Arm. The store is handed the address of a
// local object, so the tests declare the activator before the store and it outlives it.
class RecordingActivator : public ITaskActivator {
public:
    void Arm(const std::string& name, const TASK_WORK_ITEM&) override { calls.push_back("arm " + name); }
    void Disarm(const std::string& name) override { calls.push_back("disarm " + name); }
    std::vector<std::string> calls;
};

// The comment holds a backslash and a newline because items are stored as lines of text: written
// raw, the newline would split the field in two.
TASK_WORK_ITEM sampleItem()
{
    TASK_WORK_ITEM item;
    item.application = "/opt/orvane/orvane";
    item.parameters = "-task 7";
    item.workingDirectory = "/home/u/Music";
    item.comment = "Record Jazz \\ Blues\nlate";
    item.flags = TASK_FLAG_DONT_START_IF_ON_BATTERIES | TASK_FLAG_KILL_IF_GOING_ON_BATTERIES;
    TASK_TRIGGER t{};
    t.cbTriggerSize = sizeof t;
    t.wBeginYear = 2024;
    t.wBeginMonth = 5;
    t.wBeginDay = 10;
    t.wStartHour = 8;
    t.wStartMinute = 5;
    t.rgFlags = TASK_TRIGGER_FLAG_HAS_END_DATE;
    t.wEndYear = 2025;
    t.wEndMonth = 1;
    t.wEndDay = 31;
    t.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
    t.Type.Weekly.WeeksInterval = 2;
    t.Type.Weekly.rgfDaysOfTheWeek = TASK_MONDAY | TASK_THURSDAY;
    item.trigger = t;
    return item;
}

// Every field a trigger carries, so padding never takes part in a comparison.
auto TriggerFields(const TASK_TRIGGER& t)
{
    // The Type union is read through two of its members. rgfDays covers the first four bytes and
    // rgfMonths of MonthlyDOW the two after them, so the daily, weekly and monthly settings are
    // all compared whichever kind the trigger is.
    return std::make_tuple(t.cbTriggerSize, t.wBeginYear, t.wBeginMonth, t.wBeginDay, t.wEndYear, t.wEndMonth,
                           t.wEndDay, t.wStartHour, t.wStartMinute, t.MinutesDuration, t.MinutesInterval, t.rgFlags,
                           t.TriggerType, t.Type.MonthlyDate.rgfDays, t.Type.MonthlyDOW.rgfMonths,
                           t.wRandomMinutesInterval);
}

void expectSameItem(const TASK_WORK_ITEM& a, const TASK_WORK_ITEM& b)
{
    EXPECT_EQ(a.application, b.application);
    EXPECT_EQ(a.parameters, b.parameters);
    EXPECT_EQ(a.workingDirectory, b.workingDirectory);
    EXPECT_EQ(a.comment, b.comment);
    EXPECT_EQ(a.flags, b.flags);
    // Guards the dereferences below. A failed ASSERT_ leaves only this function, so the calling
    // test goes on.
    ASSERT_EQ(a.trigger.has_value(), b.trigger.has_value());
    if (a.trigger) {
        EXPECT_EQ(TriggerFields(*a.trigger), TriggerFields(*b.trigger));
    }
}

}  // namespace

TEST(FileTaskStore, SavedItemReadsBackWhole)
{
    orvane::test::TempDir dir;
    RecordingActivator activator;
    // The test does not create this subfolder itself; the first Save has to cope with that.
    CFileTaskStore store(dir.file("tasks"), &activator);
    const TASK_WORK_ITEM item = sampleItem();
    ASSERT_EQ(store.Save("Orvane task 7", item, FALSE), S_OK);
    TASK_WORK_ITEM back;
    ASSERT_EQ(store.Activate("Orvane task 7", &back), S_OK);
    expectSameItem(item, back);

    TASK_WORK_ITEM bare;
    bare.application = "/bin/true";
    ASSERT_EQ(store.Save("bare", bare, FALSE), S_OK);
    // Reads into the item that still holds the first task, so the comparison also shows that
    // Activate clears a trigger and texts the stored item lacks. The store calls Arm for this item
    // too, although it has no trigger.
    ASSERT_EQ(store.Activate("bare", &back), S_OK);
    expectSameItem(bare, back);
    EXPECT_EQ(activator.calls, (std::vector<std::string>{"arm Orvane task 7", "arm bare"}));
}

// The last argument of Save says whether an existing item makes it fail. TRUE succeeds while the
// name is free and is refused once it is taken, leaving "-task 7" in place; FALSE replaces it with
// "-task 8". A store without an activator is allowed.
TEST(FileTaskStore, ReplacesOrRefusesAnExistingItem)
{
    orvane::test::TempDir dir;
    CFileTaskStore store(dir.path(), nullptr);
    TASK_WORK_ITEM first = sampleItem();
    ASSERT_EQ(store.Save("t", first, TRUE), S_OK);
    TASK_WORK_ITEM second = sampleItem();
    second.parameters = "-task 8";
    EXPECT_EQ(store.Save("t", second, TRUE), HRESULT_FROM_WIN32(ERROR_FILE_EXISTS));
    TASK_WORK_ITEM back;
    ASSERT_EQ(store.Activate("t", &back), S_OK);
    EXPECT_EQ(back.parameters, "-task 7");
    EXPECT_EQ(store.Save("t", second, FALSE), S_OK);
    ASSERT_EQ(store.Activate("t", &back), S_OK);
    EXPECT_EQ(back.parameters, "-task 8");
}

TEST(FileTaskStore, RefusedSaveLeavesTheOldItem)
{
    orvane::test::TempDir dir;
    RecordingActivator activator;
    CFileTaskStore store(dir.path(), &activator);
    ASSERT_EQ(store.Save("t", sampleItem(), FALSE), S_OK);

    // Each bad item is the valid sample with a single change, so that change alone explains the
    // refusal: an interval of zero days, a program path that is not absolute, and a trigger kind
    // the store does not take.
    TASK_WORK_ITEM zeroDays = sampleItem();
    zeroDays.trigger->TriggerType = TASK_TIME_TRIGGER_DAILY;
    zeroDays.trigger->Type.Daily.DaysInterval = 0;
    TASK_WORK_ITEM relative = sampleItem();
    relative.application = "orvane";
    TASK_WORK_ITEM logon = sampleItem();
    logon.trigger->TriggerType = TASK_EVENT_TRIGGER_AT_LOGON;
    for (const TASK_WORK_ITEM* bad : {&zeroDays, &relative, &logon})
        EXPECT_EQ(store.Save("t", *bad, FALSE), E_INVALIDARG);

    TASK_WORK_ITEM back;
    ASSERT_EQ(store.Activate("t", &back), S_OK);
    expectSameItem(sampleItem(), back);
    // The one call is from the first Save; a refused one must not reach the activator.
    EXPECT_EQ(activator.calls.size(), 1u);
}

TEST(FileTaskStore, NamesThatAreNoFileNamesAreRefused)
{
    orvane::test::TempDir dir;
    CFileTaskStore store(dir.file("tasks"), nullptr);
    TASK_WORK_ITEM item;
    // The explicit length 5 keeps the zero byte and the "x" after it. Without it the string would
    // end at "nul" and test an ordinary name.
    for (const std::string& name : {std::string(), std::string("../evil"), std::string("a/b"), std::string(".hidden"),
                                    std::string(201, 'x'), std::string("nul\0x", 5)}) {
        EXPECT_EQ(store.Save(name, sampleItem(), FALSE), E_INVALIDARG) << name;
        EXPECT_EQ(store.Activate(name, &item), E_INVALIDARG) << name;
        EXPECT_EQ(store.Delete(name), E_INVALIDARG) << name;
    }
    // From the folder "tasks", the name "../evil" would have put its file here, one level up.
    EXPECT_EQ(access(dir.file("evil.task").c_str(), F_OK), -1);
}

TEST(FileTaskStore, MissingAndDamagedItems)
{
    orvane::test::TempDir dir;
    RecordingActivator activator;
    CFileTaskStore store(dir.path(), &activator);
    TASK_WORK_ITEM item;
    EXPECT_EQ(store.Activate("none", &item), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_EQ(store.Delete("none"), HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND));
    EXPECT_TRUE(activator.calls.empty());

    const std::string whole = FormatWorkItem(sampleItem());
    // Four kinds of damage: text cut in half, a line that is no field, an empty file, and a number
    // that does not parse. All must give the same error instead of a partly filled item.
    for (const std::string& damaged : {whole.substr(0, whole.size() / 2), std::string("garbage\n"), std::string(),
                                       whole.substr(0, whole.find("Flags=")) + "Flags=x1\n"}) {
        ASSERT_TRUE(orvane::test::writeFile(store.ItemPath("d"), damaged));
        EXPECT_EQ(store.Activate("d", &item), HRESULT_FROM_WIN32(ERROR_BAD_FORMAT)) << damaged;
    }
    // Deleting works on a damaged file, so it cannot depend on reading the item. The earlier
    // Delete of a missing item left no "disarm" in the list.
    ASSERT_EQ(store.Delete("d"), S_OK);
    EXPECT_EQ(activator.calls, std::vector<std::string>{"disarm d"});
}

TEST(FileTaskStore, ArmAllArmsEveryStoredItem)
{
    orvane::test::TempDir dir;
    CFileTaskStore writer(dir.path(), nullptr);
    ASSERT_EQ(writer.Save("a", sampleItem(), FALSE), S_OK);
    ASSERT_EQ(writer.Save("b", sampleItem(), FALSE), S_OK);
    // The name has a suffix after ".task", like a temporary file never renamed into place, and
    // must not be taken for an item.
    ASSERT_TRUE(orvane::test::writeFile(dir.file("c.task.Ab12Cd"), "left by a crash"));
    RecordingActivator activator;
    CFileTaskStore store(dir.path(), &activator);
    store.ArmAll();
    // The order in which a folder lists its files is not fixed.
    std::sort(activator.calls.begin(), activator.calls.end());
    EXPECT_EQ(activator.calls, (std::vector<std::string>{"arm a", "arm b"}));
}

// A save killed at any moment leaves the old item or the new one, whole.
TEST(FileTaskStore, SurvivesACrashInTheMiddleOfASave)
{
    orvane::test::TempDir dir;
    CFileTaskStore store(dir.path(), nullptr);
    TASK_WORK_ITEM oldItem = sampleItem();
    // Long texts of one repeated letter make a save take longer and let a cut or mixed file show
    // up in a plain comparison.
    oldItem.comment = std::string(300000, 'o');
    TASK_WORK_ITEM newItem = sampleItem();
    newItem.comment = std::string(300000, 'n');
    ASSERT_EQ(store.Save("t", oldItem, FALSE), S_OK);

    for (int round = 0; round < 25; ++round) {
        orvane::test::ForkedChild child;
        child.pid = fork();
        ASSERT_GE(child.pid, 0);
        if (child.pid == 0) {
            // The child starts with newItem while the file holds oldItem at the start of each
            // round, so the parent knows a save has happened as soon as it reads newItem. The
            // child leaves through _exit, which runs no destructors or exit handlers of the test
            // process it was copied from.
            for (int i = 0;; ++i) {
                if (FAILED(store.Save("t", i % 2 ? oldItem : newItem, FALSE)))
                    _exit(1);
            }
        }
        // Once the child has saved at least once it is in the middle of its loop.
        TASK_WORK_ITEM back;
        ASSERT_TRUE(orvane::test::waitUntil(
            [&] { return SUCCEEDED(store.Activate("t", &back)) && back.comment == newItem.comment; }, 20000));
        // The delay grows with the round, from 100 to 9628 microseconds, so the stops fall at
        // different points of a save.
        std::this_thread::sleep_for(std::chrono::microseconds(100 + round * 397));
        child.stop();
        ASSERT_EQ(store.Activate("t", &back), S_OK) << "round " << round;
        // ASSERT_TRUE keeps a failure from printing texts of 300000 characters.
        ASSERT_TRUE(back.comment == oldItem.comment || back.comment == newItem.comment);
        ASSERT_EQ(store.Save("t", oldItem, FALSE), S_OK);
    }
}
