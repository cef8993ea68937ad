/*
 * Checks NextFireTime, the step from a given instant to the next firing of a trigger, in two ways.
 * A table pairs triggers with a zone, a starting instant and the expected answer, and a second
 * test walks several firings in a row and compares them with those systemd-analyze computes for an
 * equivalent calendar expression. Triggers are built by nesting small helpers, and their fields
 * are wall time in the zone that TzScope sets for the case. Instants are written and compared as
 * UTC text, so the expected values do not depend on that zone.
 */
#include "tasksched/fire_time.h"

#include "support/child_process.h"
#include "tz_scope.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

using namespace tasksched;

namespace {

// The innermost helper: the others take its result by value, change their part and hand it on.
// Everything not set here is zero, so there is no end date, and TriggerType stays 0, which is
// TASK_TIME_TRIGGER_ONCE; the two "once" cases use the trigger just as it comes.
TASK_TRIGGER beginAt(int year, int month, int day, int hour, int minute)
{
    TASK_TRIGGER t{};
    t.cbTriggerSize = sizeof(TASK_TRIGGER);
    t.wBeginYear = static_cast<WORD>(year);
    t.wBeginMonth = static_cast<WORD>(month);
    t.wBeginDay = static_cast<WORD>(day);
    t.wStartHour = static_cast<WORD>(hour);
    t.wStartMinute = static_cast<WORD>(minute);
    return t;
}

TASK_TRIGGER daily(int every, TASK_TRIGGER t)
{
    t.TriggerType = TASK_TIME_TRIGGER_DAILY;
    t.Type.Daily.DaysInterval = static_cast<WORD>(every);
    return t;
}

// The days are a mask of TASK_SUNDAY and its fellows. Periods count from the week, starting on
// Sunday, that holds the begin date. With every 2 weeks on Monday from Wednesday 8 May 2024, that
// week starts on 5 May; its Monday, the 6th, lies before the begin date, so the first firing is
// two weeks later, on 20 May.
TASK_TRIGGER weekly(int every, unsigned days, TASK_TRIGGER t)
{
    t.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
    t.Type.Weekly.WeeksInterval = static_cast<WORD>(every);
    t.Type.Weekly.rgfDaysOfTheWeek = static_cast<WORD>(days);
    return t;
}

// Both arguments are bit masks made with day() and month(); 0xFFF has the low twelve bits set and
// so ticks every month.
TASK_TRIGGER monthly(unsigned days, unsigned months, TASK_TRIGGER t)
{
    t.TriggerType = TASK_TIME_TRIGGER_MONTHLYDATE;
    t.Type.MonthlyDate.rgfDays = days;
    t.Type.MonthlyDate.rgfMonths = static_cast<WORD>(months);
    return t;
}

// The flag is what makes the end date count, and it is or-ed in so that other flags survive. The
// end day is included whole: with an end of 3 May, a daily 22:00 trigger still fires at 22:00 on
// the 3rd and then no more.
TASK_TRIGGER until(int year, int month, int day, TASK_TRIGGER t)
{
    t.rgFlags |= TASK_TRIGGER_FLAG_HAS_END_DATE;
    t.wEndYear = static_cast<WORD>(year);
    t.wEndMonth = static_cast<WORD>(month);
    t.wEndDay = static_cast<WORD>(day);
    return t;
}

// Day 1 is bit 0, so day(15) is 0x4000 and day(31) is bit 30. The argument must be at least 1,
// because a shift by a negative count is undefined.
unsigned day(int d) { return 1u << (d - 1); }
unsigned month(int m) { return 1u << (m - 1); }

// "YYYY-MM-DD HH:MM" in UTC.
time_t utc(const char* text)
{
    // Zeroed first because the format has no seconds and strptime leaves fields it does not parse
    // alone, while timegm reads them. timegm takes the fields as UTC whatever zone the case has
    // set.
    struct tm fields {};
    strptime(text, "%Y-%m-%d %H:%M", &fields);
    return timegm(&fields);
}

// An empty result becomes "never", so that the table can hold both outcomes as plain text and one
// string comparison covers them.
std::string utcText(std::optional<time_t> instant)
{
    if (!instant)
        return "never";
    char text[32];
    struct tm fields {};
    gmtime_r(&*instant, &fields);
    strftime(text, sizeof text, "%Y-%m-%d %H:%M", &fields);
    return text;
}

// afterUtc is an exclusive bound: a firing at exactly that instant does not count, and the answer
// has to be later.
struct FireCase {
    const char* what;
    const char* zone;
    TASK_TRIGGER trigger;
    const char* afterUtc;
    const char* expectedUtc;  // "never" for none
};

// The Berlin rows fix what happens to wall times that are missing or doubled. On 31 March 02:30
// does not exist, so it is read as 03:30 CEST, which is 01:30 UTC. On 27 October 02:30 comes at
// 00:30 and 01:30 UTC; the first is taken, and asking from 00:30 gives the 28th at 02:30 CET,
// 01:30 UTC. The February rows need a search that reaches beyond four years, from 2096 to 2104,
// yet the row for 31 April needs it to end.
const FireCase kFireCases[] = {
    {"once ahead", "UTC", beginAt(2024, 5, 10, 8, 0), "2024-05-01 00:00", "2024-05-10 08:00"},
    {"once at its own time is past", "UTC", beginAt(2024, 5, 10, 8, 0), "2024-05-10 08:00", "never"},
    {"every 2 days", "UTC", daily(2, beginAt(2024, 3, 1, 10, 0)), "2024-03-04 12:00", "2024-03-05 10:00"},
    {"every 2 days, asked at a firing", "UTC", daily(2, beginAt(2024, 3, 1, 10, 0)), "2024-03-05 10:00",
     "2024-03-07 10:00"},
    {"every 2 days over a leap day", "UTC", daily(2, beginAt(2024, 2, 27, 6, 0)), "2024-02-28 07:00",
     "2024-02-29 06:00"},
    {"end date counts whole", "UTC", until(2024, 5, 3, daily(1, beginAt(2024, 5, 1, 22, 0))), "2024-05-03 12:00",
     "2024-05-03 22:00"},
    {"nothing after the end day", "UTC", until(2024, 5, 3, daily(1, beginAt(2024, 5, 1, 22, 0))), "2024-05-03 22:00",
     "never"},
    {"Monday and Friday from a Wednesday", "UTC", weekly(1, TASK_MONDAY | TASK_FRIDAY, beginAt(2023, 5, 10, 8, 0)),
     "2023-05-18 12:00", "2023-05-19 08:00"},
    {"Monday and Friday, the Friday passed", "UTC", weekly(1, TASK_MONDAY | TASK_FRIDAY, beginAt(2023, 5, 10, 8, 0)),
     "2023-05-19 09:00", "2023-05-22 08:00"},
    {"every 3 weeks on Tuesday", "UTC", weekly(3, TASK_TUESDAY, beginAt(2024, 1, 2, 7, 30)), "2024-01-03 00:00",
     "2024-01-23 07:30"},
    {"every 3 weeks on Tuesday, next period", "UTC", weekly(3, TASK_TUESDAY, beginAt(2024, 1, 2, 7, 30)),
     "2024-01-23 07:30", "2024-02-13 07:30"},
    {"every 2 weeks on Sunday", "UTC", weekly(2, TASK_SUNDAY, beginAt(2023, 5, 7, 8, 0)), "2023-05-08 00:00",
     "2023-05-21 08:00"},
    {"a ticked day before the begin date waits a period", "UTC", weekly(2, TASK_MONDAY, beginAt(2024, 5, 8, 6, 0)),
     "2024-05-01 00:00", "2024-05-20 06:00"},
    {"first week reaching back into the old year", "UTC",
     weekly(1, TASK_SUNDAY | TASK_WEDNESDAY, beginAt(2026, 1, 1, 9, 0)), "2025-12-01 00:00", "2026-01-04 09:00"},
    {"day 15 of January and July", "UTC", monthly(day(15), month(1) | month(7), beginAt(2024, 1, 1, 9, 0)),
     "2024-07-20 00:00", "2025-01-15 09:00"},
    {"day 31 skips April", "UTC", monthly(day(31), month(4) | month(5), beginAt(2024, 1, 1, 9, 0)), "2024-04-01 00:00",
     "2024-05-31 09:00"},
    {"day 31 of April never comes", "UTC", monthly(day(31), month(4), beginAt(2024, 1, 1, 9, 0)), "2024-01-01 00:00",
     "never"},
    {"day 29 of February waits for a leap year", "UTC", monthly(day(29), month(2), beginAt(2023, 1, 1, 0, 5)),
     "2023-03-01 00:00", "2024-02-29 00:05"},
    {"2100 is no leap year", "UTC", monthly(day(29), month(2), beginAt(2097, 1, 1, 0, 5)), "2096-03-01 00:00",
     "2104-02-29 00:05"},
    {"monthly up to an end date", "UTC", until(2024, 6, 1, monthly(day(1), 0xFFF, beginAt(2024, 1, 1, 9, 0))),
     "2024-05-15 00:00", "2024-06-01 09:00"},
    {"monthly past its end date", "UTC", until(2024, 6, 1, monthly(day(1), 0xFFF, beginAt(2024, 1, 1, 9, 0))),
     "2024-06-01 10:00", "never"},
    {"daily 0 is refused", "UTC", daily(0, beginAt(2024, 1, 1, 9, 0)), "2024-01-01 00:00", "never"},
    {"weekly without a day is refused", "UTC", weekly(1, 0, beginAt(2024, 1, 1, 9, 0)), "2024-01-01 00:00", "never"},
    {"weekly every 0 weeks is refused", "UTC", weekly(0, TASK_MONDAY, beginAt(2024, 1, 1, 9, 0)), "2024-01-01 00:00",
     "never"},
    {"monthly without months is refused", "UTC", monthly(day(1), 0, beginAt(2024, 1, 1, 9, 0)), "2024-01-01 00:00",
     "never"},
    {"30 February is no begin date", "UTC", daily(1, beginAt(2024, 2, 30, 9, 0)), "2024-01-01 00:00", "never"},
    // Clock changes in Berlin: 31 March 2024 02:00 CET -> 03:00 CEST, 27 October 2024 03:00 CEST -> 02:00 CET.
    {"a wall time the spring change skips fires an hour on", "Europe/Berlin", daily(1, beginAt(2024, 3, 30, 2, 30)),
     "2024-03-30 12:00", "2024-03-31 01:30"},
    {"summer time after the change", "Europe/Berlin", daily(1, beginAt(2024, 3, 30, 8, 0)), "2024-03-30 23:00",
     "2024-03-31 06:00"},
    {"the repeated hour fires at its first occurrence", "Europe/Berlin", daily(1, beginAt(2024, 10, 26, 2, 30)),
     "2024-10-26 12:00", "2024-10-27 00:30"},
    {"and not again at its second", "Europe/Berlin", daily(1, beginAt(2024, 10, 26, 2, 30)), "2024-10-27 00:30",
     "2024-10-28 01:30"},
    {"weekly across the autumn change", "Europe/Berlin", weekly(1, TASK_SUNDAY, beginAt(2024, 10, 1, 9, 0)),
     "2024-10-21 00:00", "2024-10-27 08:00"},
    {"every 2 days in New York over its spring change", "America/New_York", daily(2, beginAt(2024, 3, 8, 12, 0)),
     "2024-03-09 00:00", "2024-03-10 16:00"},
};

}  // namespace

TEST(FireTime, TableOfTriggers)
{
    for (const FireCase& c : kFireCases) {
        // Has to exist before NextFireTime runs, which gets no zone as an argument and reads the
        // trigger's hours in the one in force.
        TzScope zone(c.zone);
        EXPECT_EQ(utcText(NextFireTime(c.trigger, utc(c.afterUtc))), c.expectedUtc) << c.what;
    }
}

namespace {

// The firings that systemd computes for a calendar expression, as UTC texts.
std::vector<std::string> systemdFirings(const std::string& expression, time_t base, int count)
{
    std::string output;
    // The base goes over as "@" and epoch seconds, which mean the same instant in every zone.
    const int code = orvane::test::runCommand({"systemd-analyze", "calendar", "--iterations=" + std::to_string(count),
                                               "--base-time=@" + std::to_string(base), expression},
                                              20000, &output);
    // An ASSERT_ macro cannot be used in a function that returns a value, so after a failure the
    // parsing below still runs on whatever was printed.
    EXPECT_EQ(code, 0) << output;
    // Every "YYYY-MM-DD HH:MM:SS UTC": the elapses in UTC, or their "(in UTC)" lines in another zone.
    std::vector<std::string> firings;
    const std::string zone = ":00 UTC";
    for (size_t at = output.find(zone); at != std::string::npos; at = output.find(zone, at + 1)) {
        // The match starts at the colon before the seconds, so the 16 characters before it are
        // "YYYY-MM-DD HH:MM": the blank sits 6 back and the second dash 9 back. The length test
        // comes first because the unsigned subtractions would wrap near the start of the output.
        if (at >= 16 && output[at - 6] == ' ' && output[at - 9] == '-')
            firings.push_back(output.substr(at - 16, 16));
    }
    return firings;
}

// Feeds each firing back as the next starting instant. This moves on only because NextFireTime
// answers strictly later than what it is given; with an inclusive bound the same firing would
// repeat. The list is shorter than count when the trigger runs out.
std::vector<std::string> ourFirings(const TASK_TRIGGER& trigger, time_t base, int count)
{
    std::vector<std::string> firings;
    std::optional<time_t> at = base;
    for (int i = 0; i < count && at; ++i) {
        at = NextFireTime(trigger, *at);
        if (at)
            firings.push_back(utcText(at));
    }
    return firings;
}

struct OracleCase {
    const char* zone;
    TASK_TRIGGER trigger;
    const char* expression;
    const char* baseUtc;
};

}  // namespace

// Where the two rules mean the same (daily, every week, month days that
// every ticked month has, a begin date in the past) systemd's own calendar
// arithmetic must agree with ours, firing after firing.
TEST(FireTime, AgreesWithSystemdCalendar)
{
    // The expressions carry neither a begin date nor a zone. The last case also covers years
    // without a firing: its six leap days from 2021 run from 2024 to 2044.
    const OracleCase cases[] = {
        {"UTC", weekly(1, TASK_MONDAY | TASK_FRIDAY, beginAt(2023, 1, 1, 8, 0)), "Mon,Fri *-*-* 08:00:00",
         "2023-05-18 12:00"},
        {"Europe/Berlin", weekly(1, TASK_SUNDAY | TASK_SATURDAY, beginAt(2024, 1, 1, 21, 15)), "Sat,Sun *-*-* 21:15:00",
         "2024-03-20 00:00"},
        {"Europe/Berlin", daily(1, beginAt(2024, 1, 1, 8, 0)), "*-*-* 08:00:00", "2024-03-29 12:00"},
        {"Europe/Berlin", daily(1, beginAt(2024, 1, 1, 1, 59)), "*-*-* 01:59:00", "2024-10-25 12:00"},
        {"America/New_York", daily(1, beginAt(2024, 1, 1, 23, 45)), "*-*-* 23:45:00", "2024-03-08 12:00"},
        {"UTC", monthly(day(15), month(1) | month(7), beginAt(2020, 1, 1, 9, 0)), "*-01,07-15 09:00:00",
         "2024-07-20 00:00"},
        {"Europe/Berlin", monthly(day(1) | day(28), 0xFFF, beginAt(2020, 1, 1, 6, 30)), "*-*-01,28 06:30:00",
         "2024-01-20 00:00"},
        {"UTC", monthly(day(29), month(2), beginAt(2020, 1, 1, 0, 5)), "*-02-29 00:05:00", "2021-01-01 00:00"},
    };
    for (const OracleCase& c : cases) {
        // Stays in force while both lists are built, because neither side is told the zone in its
        // arguments.
        TzScope zone(c.zone);
        const time_t base = utc(c.baseUtc);
        EXPECT_EQ(ourFirings(c.trigger, base, 6), systemdFirings(c.expression, base, 6))
            << c.expression << " in " << c.zone;
    }
}
