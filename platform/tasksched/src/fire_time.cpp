#include "tasksched/fire_time.h"

#include "win32/calendar.h"

#include <algorithm>
#include <climits>
#include <vector>

namespace tasksched {

namespace {

constexpr long kSecondsPerDay = 86400;
// A monthly trigger whose days exist in no ticked month within this many
// years never fires (29 February recurs within eight).
constexpr int kMonthlySearchYears = 9;

long DaysFromCivil(int year, int month, int day)
{
    return static_cast<long>(owin32::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day)));
}

int DaysInMonth(int year, int month)
{
    return month >= 1 && month <= 12 ? static_cast<int>(owin32::daysInMonth(year, static_cast<unsigned>(month))) : 0;
}

// The wall time as the UTC instant with the same fields; the offset of the
// zone is taken from it afterwards.
time_t naiveInstant(const WallTime& wall)
{
    return static_cast<time_t>(DaysFromCivil(wall.year, wall.month, wall.day)) * kSecondsPerDay + wall.hour * 3600 +
        wall.minute * 60;
}

long offsetAt(time_t instant)
{
    struct tm local {};
    localtime_r(&instant, &local);
    return local.tm_gmtoff;
}

WallTime wallOf(long days, int hour, int minute)
{
    const owin32::CivilDate date = owin32::civilFromDays(days);
    return WallTime{static_cast<int>(date.year), static_cast<int>(date.month), static_cast<int>(date.day), hour,
                    minute};
}

long dayNumber(const WallTime& wall) { return DaysFromCivil(wall.year, wall.month, wall.day); }

}  // namespace

time_t WallTimeToInstant(const WallTime& wall)
{
    const time_t naive = naiveInstant(wall);
    // Zone changes are far more than two days apart, so the offsets a day
    // before and a day after are the only ones this wall time can have.
    const long before = offsetAt(naive - kSecondsPerDay);
    const long after = offsetAt(naive + kSecondsPerDay);
    std::optional<time_t> first;
    for (long offset : {before, after}) {
        const time_t candidate = naive - offset;
        if (InstantToWallTime(candidate) == wall && (!first || candidate < *first))
            first = candidate;
    }
    if (first)
        return *first;
    // Inside the skipped hour: the offset in force before the change.
    return naive - before;
}

WallTime InstantToWallTime(time_t instant)
{
    struct tm local {};
    localtime_r(&instant, &local);
    return WallTime{local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min};
}

bool IsValidTrigger(const TASK_TRIGGER& trigger)
{
    if (trigger.wBeginMonth < 1 || trigger.wBeginMonth > 12 || trigger.wBeginDay < 1 ||
        trigger.wBeginDay > DaysInMonth(trigger.wBeginYear, trigger.wBeginMonth) || trigger.wStartHour > 23 ||
        trigger.wStartMinute > 59 || trigger.wBeginYear < 1601)
        return false;
    if (trigger.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE) {
        if (trigger.wEndMonth < 1 || trigger.wEndMonth > 12 || trigger.wEndDay < 1 ||
            trigger.wEndDay > DaysInMonth(trigger.wEndYear, trigger.wEndMonth))
            return false;
    }
    switch (trigger.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE: return true;
    case TASK_TIME_TRIGGER_DAILY: return trigger.Type.Daily.DaysInterval > 0;
    case TASK_TIME_TRIGGER_WEEKLY:
        return trigger.Type.Weekly.WeeksInterval > 0 && (trigger.Type.Weekly.rgfDaysOfTheWeek & 0x7F) != 0;
    case TASK_TIME_TRIGGER_MONTHLYDATE:
        return (trigger.Type.MonthlyDate.rgfDays & 0x7FFFFFFF) != 0 &&
            (trigger.Type.MonthlyDate.rgfMonths & 0xFFF) != 0;
    default: return false;
    }
}

std::optional<time_t> NextFireTime(const TASK_TRIGGER& trigger, time_t after)
{
    if (!IsValidTrigger(trigger))
        return std::nullopt;
    const int hour = trigger.wStartHour;
    const int minute = trigger.wStartMinute;
    const long beginDay = DaysFromCivil(trigger.wBeginYear, trigger.wBeginMonth, trigger.wBeginDay);
    const long endDay = (trigger.rgFlags & TASK_TRIGGER_FLAG_HAS_END_DATE)
        ? DaysFromCivil(trigger.wEndYear, trigger.wEndMonth, trigger.wEndDay)
        : LONG_MAX;
    // The local day of the instant, less one so that a start late in the
    // day that an offset moves across midnight is still seen.
    const long afterDay = dayNumber(InstantToWallTime(after)) - 1;

    // A candidate day counts when it lies in [begin, end] and fires after the instant.
    auto fires = [&](long day) -> std::optional<time_t> {
        if (day < beginDay || day > endDay)
            return std::nullopt;
        const time_t instant = WallTimeToInstant(wallOf(day, hour, minute));
        if (instant <= after)
            return std::nullopt;
        return instant;
    };

    switch (trigger.TriggerType) {
    case TASK_TIME_TRIGGER_ONCE: return fires(beginDay);
    case TASK_TIME_TRIGGER_DAILY: {
        const long interval = trigger.Type.Daily.DaysInterval;
        long step = afterDay > beginDay ? (afterDay - beginDay) / interval : 0;
        for (long day = beginDay + step * interval; day <= endDay; day += interval) {
            if (auto instant = fires(day))
                return instant;
        }
        return std::nullopt;
    }
    case TASK_TIME_TRIGGER_WEEKLY: {
        const long period = 7L * trigger.Type.Weekly.WeeksInterval;
        const long firstSunday = beginDay - static_cast<long>(owin32::dayOfWeek(beginDay));
        long step = afterDay > firstSunday ? (afterDay - firstSunday) / period : 0;
        for (long sunday = firstSunday + step * period; sunday <= endDay; sunday += period) {
            for (int weekday = 0; weekday < 7; ++weekday) {
                if (!(trigger.Type.Weekly.rgfDaysOfTheWeek & (1u << weekday)))
                    continue;
                if (auto instant = fires(sunday + weekday))
                    return instant;
            }
        }
        return std::nullopt;
    }
    case TASK_TIME_TRIGGER_MONTHLYDATE: {
        const owin32::CivilDate from = owin32::civilFromDays(std::max(beginDay, afterDay));
        int year = static_cast<int>(from.year);
        int month = static_cast<int>(from.month);
        const int lastYear = year + kMonthlySearchYears;
        for (; year <= lastYear; month = 1, ++year) {
            for (; month <= 12; ++month) {
                if (!(trigger.Type.MonthlyDate.rgfMonths & (1u << (month - 1))))
                    continue;
                const long first = DaysFromCivil(year, month, 1);
                if (first > endDay)
                    return std::nullopt;
                for (int dayOfMonth = 1; dayOfMonth <= DaysInMonth(year, month); ++dayOfMonth) {
                    if (!(trigger.Type.MonthlyDate.rgfDays & (1u << (dayOfMonth - 1))))
                        continue;
                    if (auto instant = fires(first + dayOfMonth - 1))
                        return instant;
                }
            }
        }
        return std::nullopt;
    }
    default: return std::nullopt;
    }
}

}  // namespace tasksched
