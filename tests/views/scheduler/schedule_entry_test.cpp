/*
 * Checks how a schedule entry works out its next run and its state, how it copies, and the OLE
 * date arithmetic beneath it. Small helpers build dates and entries with packed trigger data, and
 * turn dates back into text so that a failure reads clearly. The case tables hand a fixed now to
 * GetNextRunTime, which keeps their results apart from the real clock. The state checks set fields
 * first and then call UpdateState, because they read what that call leaves behind. The last test
 * also registers each entry in a file store and asks a task clock when it fires, which must be the
 * same minute.
 */
#include "views/scheduler/schedule_entry.h"
#include "views/scheduler/scheduled_task.h"
#include "views/scheduler/task_clock.h"

#include "support/qt_test_app.h"
#include "support/temp_dir.h"
#include "tasksched/fire_time.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

// Seconds are fixed at 0, so a now built here can fall exactly on a run built here, which the
// cases asked at the very moment of a run rely on.
COleDateTime at(int year, int month, int day, int hour = 0, int minute = 0)
{
    return COleDateTime(year, month, day, hour, minute, 0);
}

// A null date becomes the word "null", so a table can expect no run with the same string
// comparison as a date. Seconds are left out: comparisons through this text are exact to the
// minute only.
std::string text(const COleDateTime& date)
{
    if (date.GetStatus() == COleDateTime::null)
        return "null";
    char out[32];
    std::snprintf(out, sizeof out, "%04d-%02d-%02d %02d:%02d", date.GetYear(), date.GetMonth(), date.GetDay(),
                  date.GetHour(), date.GetMinute());
    return out;
}

// Sets only the trigger, its data and the start. ENDDATE stays null as in a fresh entry, so a case
// that needs an end must set it afterwards.
CScheduleEntry entry(int trigger, const COleDateTime& start, unsigned data1 = 0, unsigned data2 = 0)
{
    CScheduleEntry e;
    e.TRIGGER = trigger;
    e.STARTDATE = start;
    e.TRIGGERDATA1 = data1;
    e.TRIGGERDATA2 = data2;
    return e;
}

// The day bits go in the high 16 bits and the week interval in the low 16, so weekly(2, kSunday)
// is 0x00010002. An interval of 0 or an empty day set can be packed too, and the table uses both.
unsigned weekly(unsigned weeks, unsigned days) { return days << 16 | weeks; }
// Month m sets bit m - 1, then the set moves to the high 16 bits: {1, 7} gives 0x41 and so
// 0x00410000. Months count from 1; a 0 would shift by a negative amount.
unsigned months(std::initializer_list<int> list)
{
    unsigned bits = 0;
    for (int m : list)
        bits |= 1u << (m - 1);
    return bits << 16;
}
// Day d of the month is bit d - 1, so day(15) is 0x4000 and day(31) is 0x40000000. Several days
// are joined with |, as in day(2) | day(20).
unsigned day(int d) { return 1u << (d - 1); }

// One bit for each weekday, counted from Sunday as bit 0, so they can be joined: Monday and Friday
// together are 0x22.
constexpr unsigned kSunday = 0x1, kMonday = 0x2, kTuesday = 0x4, kFriday = 0x20;

struct NextRunCase {
    const char* what;
    CScheduleEntry entry;
    COleDateTime now;
    const char* expected;
};

}  // namespace

TEST(ScheduleEntry, NextRunTable)
{
    // Without an end this entry would run next on 2023-03-05 at 10:00. The end on 3 March turns
    // that answer into null.
    CScheduleEntry ended = entry(TRIGGER_DAILY, at(2023, 3, 1, 10), 1);
    ended.ENDDATE = at(2023, 3, 3);
    CScheduleEntry endDay = entry(TRIGGER_DAILY, at(2023, 3, 1, 22), 1);
    endDay.ENDDATE = at(2023, 3, 3);  // as read back: midnight at the start of the end day
    // Intervals count from the start, not from now. Every 3 weeks from Tuesday 2 January 2024
    // gives 23 January, already past on the 24th, and then 13 February. A run exactly at now still
    // counts as next, while one even an hour earlier does not.
    const NextRunCase cases[] = {
        {"a once-entry in the past keeps its start", entry(TRIGGER_ONCE, at(2023, 3, 1, 10)), at(2023, 3, 2),
         "2023-03-01 10:00"},
        {"a start ahead is the next run", entry(TRIGGER_DAILY, at(2023, 6, 1, 10), 3), at(2023, 3, 2),
         "2023-06-01 10:00"},
        {"every 2 days", entry(TRIGGER_DAILY, at(2023, 3, 1, 10), 2), at(2023, 3, 4, 12), "2023-03-05 10:00"},
        {"every 2 days, asked at the run", entry(TRIGGER_DAILY, at(2023, 3, 1, 10), 2), at(2023, 3, 5, 10),
         "2023-03-05 10:00"},
        {"every 2 days over a leap day", entry(TRIGGER_DAILY, at(2024, 2, 27, 6), 2), at(2024, 2, 28, 7),
         "2024-02-29 06:00"},
        {"daily from long ago", entry(TRIGGER_DAILY, at(1990, 1, 1, 6), 1), at(2023, 7, 9, 7), "2023-07-10 06:00"},
        {"Monday and Friday", entry(TRIGGER_WEEKLY, at(2023, 5, 10, 8), weekly(1, kMonday | kFriday)),
         at(2023, 5, 18, 12), "2023-05-19 08:00"},
        {"Monday and Friday after Friday's run",
         entry(TRIGGER_WEEKLY, at(2023, 5, 10, 8), weekly(1, kMonday | kFriday)), at(2023, 5, 19, 9),
         "2023-05-22 08:00"},
        {"every 2 weeks on Sunday", entry(TRIGGER_WEEKLY, at(2023, 5, 7, 8), weekly(2, kSunday)), at(2023, 5, 8),
         "2023-05-21 08:00"},
        {"every 3 weeks on Tuesday across the new year",
         entry(TRIGGER_WEEKLY, at(2024, 1, 2, 7, 30), weekly(3, kTuesday)), at(2024, 1, 24), "2024-02-13 07:30"},
        {"day 15 of January and July", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9, 45), months({1, 7}), day(15)),
         at(2023, 7, 20), "2024-01-15 09:45"},
        {"a weekly start ahead on a day not ticked waits for a ticked one",
         entry(TRIGGER_WEEKLY, at(2023, 5, 10, 20), weekly(1, kMonday)), at(2023, 5, 10, 9), "2023-05-15 20:00"},
        {"the lowest of several ticked days comes first",
         entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({3}), day(2) | day(20)), at(2023, 1, 10),
         "2023-03-02 09:00"},
        {"past the end date", ended, at(2023, 3, 4, 12), "null"},
        {"a run on the end day is still due", endDay, at(2023, 3, 3, 12), "2023-03-03 22:00"},
        {"daily every 0 days has no next run", entry(TRIGGER_DAILY, at(2023, 3, 1, 10), 0), at(2023, 3, 4), "null"},
        {"weekly every 0 weeks has no next run", entry(TRIGGER_WEEKLY, at(2023, 3, 1, 10), weekly(0, kMonday)),
         at(2023, 3, 4), "null"},
        {"weekly without a day", entry(TRIGGER_WEEKLY, at(2023, 3, 1, 10), weekly(1, 0)), at(2023, 3, 4), "null"},
        {"monthly without a day", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({3}), 0), at(2023, 1, 10), "null"},
        {"monthly without a month", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), 0, day(3)), at(2023, 1, 10), "null"},
        {"no start, no run", entry(TRIGGER_DAILY, COleDateTime::Null(), 1), at(2023, 1, 10), "null"},
        {"unset trigger", entry(0, at(2023, 1, 1, 9)), at(2023, 1, 10), "null"},
    };
    // EXPECT_EQ lets the loop go on after a failure, so one run reports each wrong case, named by
    // its text.
    for (const NextRunCase& c : cases)
        EXPECT_EQ(text(c.entry.GetNextRunTime(c.now)), c.expected) << c.what;
}

TEST(ScheduleEntry, StatesFollowTheRuns)
{
    // A once-entry keeps its start as NEXTRUN even when that is past. Only SUCCEEDED separates the
    // two outcomes: expired when it never ran, finished when it did.
    CScheduleEntry once = entry(TRIGGER_ONCE, at(2023, 3, 1, 10));
    once.UpdateState(at(2023, 3, 2));
    EXPECT_EQ(once.GetState(), ENTRY_EXPIRED);
    EXPECT_EQ(text(once.NEXTRUN), "2023-03-01 10:00");
    once.SUCCEEDED = 1;
    once.UpdateState(at(2023, 3, 2));
    EXPECT_EQ(once.GetState(), ENTRY_FINISHED);

    // In the very second of its start: due until it has run, over after.
    CScheduleEntry due = entry(TRIGGER_ONCE, at(2023, 3, 1, 10));
    due.UpdateState(at(2023, 3, 1, 10));
    EXPECT_EQ(due.GetState(), ENTRY_SCHEDULED);
    due.SUCCEEDED = 1;
    due.EXECUTEDATE = at(2023, 2, 27, 9);  // an earlier run, before the start was moved
    due.UpdateState(at(2023, 3, 1, 10));
    EXPECT_EQ(due.GetState(), ENTRY_SCHEDULED);
    // A success counts for this start only if the entry was executed at or after it. With the
    // execution moved from 27 February to the start itself, the same now gives finished.
    due.EXECUTEDATE = at(2023, 3, 1, 10);
    due.UpdateState(at(2023, 3, 1, 10));
    EXPECT_EQ(due.GetState(), ENTRY_FINISHED);

    // The end day counts in full although ENDDATE is its midnight: at noon on 3 March the 22:00
    // run is still ahead, and one minute into 4 March nothing is left.
    CScheduleEntry daily = entry(TRIGGER_DAILY, at(2023, 3, 1, 22), 1);
    daily.ENDDATE = at(2023, 3, 3);
    daily.UpdateState(at(2023, 3, 3, 12));
    EXPECT_EQ(daily.GetState(), ENTRY_SCHEDULED);
    daily.UpdateState(at(2023, 3, 4, 0, 1));
    EXPECT_EQ(daily.GetState(), ENTRY_EXPIRED);

    // A missing start outweighs an earlier success: the entry is inactive, not finished.
    CScheduleEntry inactive = entry(TRIGGER_DAILY, COleDateTime::Null(), 1);
    inactive.SUCCEEDED = 1;
    inactive.UpdateState(at(2023, 3, 3));
    EXPECT_EQ(inactive.GetState(), ENTRY_INACTIVE);

    CScheduleEntry running = entry(TRIGGER_DAILY, at(2023, 3, 1, 10), 1);
    running.UpdateState(at(2023, 3, 2));
    const std::string before = text(running.NEXTRUN);
    running.SetState(ENTRY_RUNNING);
    // Each step lies an hour past another daily run, so an update that did not hold still for a
    // running entry would move NEXTRUN on from 2 March 10:00.
    for (int day = 3; day < 10; ++day)
        running.UpdateState(at(2023, 3, day, 11));
    EXPECT_EQ(running.GetState(), ENTRY_RUNNING);
    EXPECT_EQ(text(running.NEXTRUN), before);
    // Leaving the running state lets UpdateState decide again. The daily entry has further runs,
    // so finished gives way to scheduled at once.
    running.SetState(ENTRY_FINISHED);
    running.UpdateState(at(2023, 3, 9, 11));
    EXPECT_EQ(running.GetState(), ENTRY_SCHEDULED);
}

TEST(ScheduleEntry, DefaultsTextsAndCopies)
{
    CScheduleEntry fresh;
    EXPECT_EQ(fresh.STATE, ENTRY_INACTIVE);
    EXPECT_EQ(fresh.SHUTDOWN, SHUTDOWN_NONE);
    EXPECT_EQ(fresh.SHUTDOWNDELAY, 30);
    EXPECT_EQ(fresh.REDIALATTEMPTS, 99);
    EXPECT_EQ(fresh.DURATION, 0);
    for (const COleDateTime* date : {&fresh.EXECUTEDATE, &fresh.SCHEDULEDATE, &fresh.STARTDATE, &fresh.ENDDATE})
        EXPECT_EQ(date->GetStatus(), COleDateTime::null);
    EXPECT_STREQ(GetActionText(ACTION_PLAY_RECORD), "Play & Record");
    EXPECT_STREQ(GetStateText(ENTRY_EXPIRED), "Expired");
    EXPECT_STREQ(GetShutdownText(SHUTDOWN_LOGOFF), "Log off");
    EXPECT_STREQ(GetShutdownText(SHUTDOWN_NONE), "");

    // The start is taken from the real clock because assignment works out NEXTRUN with no now
    // passed in. Two days ahead, the next run is the start itself on whatever day the test runs.
    CScheduleEntry source = entry(TRIGGER_DAILY, COleDateTime::GetCurrentTime() + COleDateTimeSpan(2, 0, 0, 0), 1);
    source.NAME = "Jazz";
    source.PASSWORD = "secret";
    source.STATE = ENTRY_RUNNING;
    CScheduleEntry target;
    target.NAME = "Kept";
    target.STATE = ENTRY_EXPIRED;
    // Assignment is not a plain copy: the target keeps its own NAME and STATE, takes settings such
    // as the password, and gets a fresh NEXTRUN. Code that needs the name as well has to set it
    // separately.
    target = source;
    EXPECT_EQ(target.NAME, "Kept");
    EXPECT_EQ(target.STATE, ENTRY_EXPIRED);
    EXPECT_EQ(target.PASSWORD, "secret");
    EXPECT_EQ(text(target.NEXTRUN), text(source.STARTDATE));
    target = target;
    EXPECT_EQ(target.NAME, "Kept");
}

TEST(OleDateTime, DateNumbersAndFields)
{
    // Day 0 is 30 December 1899 and the fraction is the time of day, so noon on 1 January 1900 is
    // 2.5.
    EXPECT_EQ(static_cast<double>(at(1899, 12, 30)), 0.0);
    EXPECT_EQ(static_cast<double>(at(1900, 1, 1, 12)), 2.5);
    EXPECT_EQ(text(COleDateTime(2.5)), "1900-01-01 12:00");
    // Below zero the fraction still counts forward from midnight: -1.25 is day -1 plus a quarter
    // day, 06:00 on 29 December.
    EXPECT_EQ(text(COleDateTime(-1.25)), "1899-12-29 06:00");
    // Adding 0.75 straight to -1.25 would give -0.5, which reads as noon on 30 December. The sum
    // has to go through a linear time scale to reach midnight.
    EXPECT_EQ(text(COleDateTime(-1.25) + COleDateTimeSpan(0, 18, 0, 0)), "1899-12-30 00:00");
    EXPECT_EQ(at(2023, 5, 7).GetDayOfWeek(), 1);  // Sunday
    EXPECT_EQ(at(2023, 5, 13).GetDayOfWeek(), 7);
    // An impossible day makes the date invalid; it does not roll over to 1 March.
    EXPECT_FALSE(COleDateTime(2023, 2, 29, 0, 0, 0).IsValid());
    EXPECT_TRUE(at(2023, 3, 5, 10) == at(2023, 3, 1, 10) + COleDateTimeSpan(2, 0, 0, 0) + COleDateTimeSpan(2, 0, 0, 0));
}

// The monthly rule where months differ: a day a month lacks is skipped,
// never moved into the next month, and a task that can never run shows
// none. The view's date is the firing of the task registered for the entry,
// as the program's own clock arms it.
TEST(ScheduleEntry, MonthlyRunsAreTheFiringsOfTheRegisteredTask)
{
    orvane::test::qtTestApp();
    // The zone must be fixed before any conversion below. In Berlin the clock jumps from 02:00 to
    // 03:00 on 26 March 2023, so the 02:30 run of the last case does not exist and is expected at
    // 03:30.
    setenv("TZ", "Europe/Berlin", 1);
    tzset();
    const unsigned everyMonth = months({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12});
    const NextRunCase cases[] = {
        {"the 31st of April and June only never comes", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({4, 6}), day(31)),
         at(2023, 2, 1), "null"},
        {"the 31st skips April for May", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({4, 5}), day(31)),
         at(2023, 2, 1), "2023-05-31 09:00"},
        {"the 31st every month, after April's 30th", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), everyMonth, day(31)),
         at(2023, 4, 30, 12), "2023-05-31 09:00"},
        {"the 31st, the last day of the year, then January's",
         entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), everyMonth, day(31)), at(2023, 12, 31, 10), "2024-01-31 09:00"},
        {"the 30th of February only never comes", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({2}), day(30)),
         at(2024, 1, 10), "null"},
        {"the 30th of February and March falls in March",
         entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({2, 3}), day(30)), at(2024, 1, 10), "2024-03-30 09:00"},
        {"the 29th of February waits for a leap year", entry(TRIGGER_MONTHLY, at(2021, 1, 1, 9), months({2}), day(29)),
         at(2021, 3, 1), "2024-02-29 09:00"},
        {"the 29th of February in a leap year", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), months({2}), day(29)),
         at(2024, 1, 10), "2024-02-29 09:00"},
        {"the 30th, every month, in February goes to March",
         entry(TRIGGER_MONTHLY, at(2023, 1, 1, 9), everyMonth, day(30)), at(2023, 2, 1), "2023-03-30 09:00"},
        {"across the change to summer time", entry(TRIGGER_MONTHLY, at(2023, 1, 1, 2, 30), months({3}), day(26)),
         at(2023, 3, 1), "2023-03-26 03:30"},
    };
    for (const NextRunCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(text(c.entry.GetNextRunTime(c.now)), c.expected);

        // A new directory for each case leaves the store with this entry's task alone, so the
        // clock's next firing can come from no other.
        orvane::test::TempDir dir;
        tasksched::CFileTaskStore store(dir.path(), nullptr);
        // The table is const, so the ID that registration needs goes on a copy.
        CScheduleEntry registered = c.entry;
        registered.ID = 1;
        ASSERT_EQ(RegisterTask(registered, &store), S_OK);
        const time_t now = tasksched::WallTimeToInstant(
            {c.now.GetYear(), c.now.GetMonth(), c.now.GetDay(), c.now.GetHour(), c.now.GetMinute()});
        // The clock gets the case's now in place of the system time, and a callback that does
        // nothing, since only the planned firing matters here.
        CTaskClock clock(&store, [](int) {}, nullptr, [now] { return now; });
        std::string fired = "null";
        // An instant of 0 means that nothing is due; fired then keeps "null", the same word text
        // gives for a null date.
        if (clock.NextFiring() != 0) {
            const tasksched::WallTime wall = tasksched::InstantToWallTime(clock.NextFiring());
            fired = text(at(wall.year, wall.month, wall.day, wall.hour, wall.minute));
        }
        EXPECT_EQ(fired, c.expected);
    }
    unsetenv("TZ");
    tzset();
}
