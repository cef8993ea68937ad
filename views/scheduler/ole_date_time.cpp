/*
 * Converts between the day number of an automation date and calendar fields, and does the
 * arithmetic and comparisons on it. Day numbers below zero do not run evenly with time, so sums
 * and comparisons first go through toLinear, and results return through fromLinear. SetDateTime
 * builds the number from fields and Split takes it apart again, to the nearest second; the getters
 * all rest on Split.
 */
#include "views/scheduler/ole_date_time.h"

#include "win32/calendar.h"

#include <cmath>
#include <ctime>

namespace {

constexpr long kDaysBefore1970 = 25569;  // from 30 December 1899
constexpr double kSecondsPerDay = 86400.0;

// Dates before 1899 keep their time of day as a positive fraction below a
// negative day number; this is the same instant on one straight line.
double toLinear(DATE date)
{
    if (date >= 0)
        return date;
    // For example -1.25 is day -1 at 06:00: the day is -1 and the result -2 + 1.25 = -0.75, a
    // quarter day after -1.
    const double day = std::trunc(date);
    return 2 * day - date;
}

DATE fromLinear(double linear)
{
    if (linear >= 0)
        return linear;
    // The way back: -0.75 has floor -1 and fraction 0.25, which gives -1.25. Floor rather than
    // trunc, so the fraction counts forward from midnight.
    const double day = std::floor(linear);
    const double fraction = linear - day;
    return fraction == 0 ? day : day - fraction;
}

// Rounding to whole seconds absorbs the small errors that fractions of a day gather when added up.
long long secondsOf(DATE date) { return std::llround(toLinear(date) * kSecondsPerDay); }

}  // namespace

COleDateTime::COleDateTime(int year, int month, int day, int hour, int minute, int second)
{
    SetDateTime(year, month, day, hour, minute, second);
}

// The C library counts years from 1900 and months from 0, hence the two corrections.
COleDateTime COleDateTime::GetCurrentTime()
{
    const time_t now = time(nullptr);
    struct tm local {};
    localtime_r(&now, &local);
    return COleDateTime(local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                        local.tm_sec);
}

COleDateTime COleDateTime::Null()
{
    COleDateTime date;
    date.m_status = null;
    return date;
}

int COleDateTime::SetDateTime(int year, int month, int day, int hour, int minute, int second)
{
    // The month is checked before daysInMonth is asked, so that call sees 1 to 12. 29 February
    // 2023 fails here. A failure also discards the date held before.
    if (year < 100 || year > 9999 || month < 1 || month > 12 || day < 1 ||
        day > static_cast<int>(owin32::daysInMonth(year, static_cast<unsigned>(month))) || hour < 0 || hour > 23 ||
        minute < 0 || minute > 59 || second < 0 || second > 59) {
        m_dt = 0;
        m_status = invalid;
        return 1;
    }
    const long days =
        static_cast<long>(owin32::daysFromCivil(year, static_cast<unsigned>(month), static_cast<unsigned>(day))) +
        kDaysBefore1970;
    // Noon on 1 January 1970 becomes 25569 + 43200 / 86400 = 25569.5.
    m_dt = fromLinear(days + (hour * 3600 + minute * 60 + second) / kSecondsPerDay);
    m_status = valid;
    return 0;
}

// Ignores the status: a null date splits as day 0, 30 December 1899.
COleDateTime::Fields COleDateTime::Split() const
{
    const double linear = toLinear(m_dt);
    double day = std::floor(linear);
    long seconds = std::lround((linear - day) * kSecondsPerDay);
    // A time within half a second of midnight rounds up to 86400; without the carry it would read
    // as hour 24 of the old day.
    if (seconds >= 86400) {
        day += 1;
        seconds -= 86400;
    }
    Fields fields{};
    const long days = static_cast<long>(day) - kDaysBefore1970;
    const owin32::CivilDate date = owin32::civilFromDays(days);
    fields.year = static_cast<int>(date.year);
    fields.month = static_cast<int>(date.month);
    fields.day = static_cast<int>(date.day);
    fields.hour = static_cast<int>(seconds / 3600);
    fields.minute = static_cast<int>(seconds / 60 % 60);
    fields.second = static_cast<int>(seconds % 60);
    fields.dayOfWeek = static_cast<int>(owin32::dayOfWeek(days)) + 1;
    return fields;
}

int COleDateTime::GetYear() const { return Split().year; }
int COleDateTime::GetMonth() const { return Split().month; }
int COleDateTime::GetDay() const { return Split().day; }
int COleDateTime::GetHour() const { return Split().hour; }
int COleDateTime::GetMinute() const { return Split().minute; }
int COleDateTime::GetSecond() const { return Split().second; }
int COleDateTime::GetDayOfWeek() const { return Split().dayOfWeek; }

// Goes through Split, so a time that rounds up to midnight yields the next day. The status is not
// carried over.
COleDateTime COleDateTime::GetDatePart() const
{
    const Fields fields = Split();
    return COleDateTime(fields.year, fields.month, fields.day, 0, 0, 0);
}

COleDateTime COleDateTime::operator+(const COleDateTimeSpan& span) const
{
    // Adding six hours to -1.25 directly would give -1, midnight; by the straight line it gives
    // -1.5, noon. The constructor sets the status to valid, so the old one is copied back after
    // it.
    COleDateTime result(fromLinear(toLinear(m_dt) + span.GetTotalDays()));
    result.m_status = m_status;
    return result;
}

COleDateTime COleDateTime::operator-(const COleDateTimeSpan& span) const
{
    COleDateTime result(fromLinear(toLinear(m_dt) - span.GetTotalDays()));
    result.m_status = m_status;
    return result;
}

// Dates compare to the second, so days added one by one meet the same date set at once.
bool COleDateTime::operator==(const COleDateTime& other) const
{
    // Two null dates are equal, as are two invalid ones, whatever number they hold.
    return m_status == other.m_status && (m_status != valid || secondsOf(m_dt) == secondsOf(other.m_dt));
}

// Compares the instants without the status, so a null date sorts as day 0. The header's other
// ordering operators are built on this one.
bool COleDateTime::operator<(const COleDateTime& other) const { return secondsOf(m_dt) < secondsOf(other.m_dt); }
