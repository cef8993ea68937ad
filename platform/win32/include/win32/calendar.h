// Proleptic Gregorian dates as day counts since 1970-01-01, over the
// calendar of <chrono>. Years from -32767 to 32767.
#pragma once

#include <chrono>
#include <cstdint>

namespace owin32 {

struct CivilDate {
    int64_t year = 1970;
    unsigned month = 1;  // 1 to 12
    unsigned day = 1;  // 1 to 31
};

// Days since 1970-01-01 of a valid date (negative before it).
constexpr int64_t daysFromCivil(int64_t year, unsigned month, unsigned day)
{
    const std::chrono::year_month_day date{std::chrono::year{static_cast<int>(year)}, std::chrono::month{month},
                                           std::chrono::day{day}};
    return std::chrono::sys_days{date}.time_since_epoch().count();
}

constexpr CivilDate civilFromDays(int64_t days)
{
    const std::chrono::year_month_day date{std::chrono::sys_days{std::chrono::days{days}}};
    return {static_cast<int>(date.year()), static_cast<unsigned>(date.month()), static_cast<unsigned>(date.day())};
}

// 0 for Sunday to 6 for Saturday.
constexpr unsigned dayOfWeek(int64_t days)
{
    return std::chrono::weekday{std::chrono::sys_days{std::chrono::days{days}}}.c_encoding();
}

// The month's length; month 1 to 12.
constexpr unsigned daysInMonth(int64_t year, unsigned month)
{
    const std::chrono::year_month_day_last last{std::chrono::year{static_cast<int>(year)},
                                                std::chrono::month_day_last{std::chrono::month{month}}};
    return static_cast<unsigned>(last.day());
}

}  // namespace owin32
