/*
 * Converts between Unix times, FILETIME and SYSTEMTIME. FILETIME counts 100 ns ticks from the
 * start of 1601, while the calendar helpers count days from 1970, so each conversion shifts by the
 * distance between the two. The 64-bit tick count is the common form: ticksOf joins the two halves
 * of a FILETIME and fileTimeFromTicks splits them again.
 */
#include "file_internal.h"

#include "win32/calendar.h"

namespace owin32::files {
namespace {

// Both distances must agree: 134774 days of 86400 seconds are 11644473600 seconds.
constexpr int64_t kSecondsFrom1601To1970 = 11644473600LL;
constexpr int64_t kDaysFrom1601To1970 = 134774;
constexpr int64_t kTicksPerSecond = 10000000;  // FILETIME ticks are 100 ns
constexpr int64_t kTicksPerMillisecond = 10000;

FILETIME fileTimeFromTicks(uint64_t ticks)
{
    FILETIME ft;
    ft.dwLowDateTime = static_cast<DWORD>(ticks & 0xFFFFFFFFu);
    ft.dwHighDateTime = static_cast<DWORD>(ticks >> 32);
    return ft;
}

uint64_t ticksOf(const FILETIME& ft) { return (static_cast<uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime; }

}  // namespace

FILETIME fileTimeFromUnix(int64_t seconds, uint32_t nanoseconds)
{
    int64_t since1601 = seconds + kSecondsFrom1601To1970;
    // Times before 1601 have no FILETIME and become 0; a negative value would turn into a huge one
    // in the unsigned arithmetic below.
    if (since1601 < 0)
        return fileTimeFromTicks(0);
    return fileTimeFromTicks(static_cast<uint64_t>(since1601) * kTicksPerSecond + nanoseconds / 100);
}

}  // namespace owin32::files

using namespace owin32::files;

extern "C" {

LONG CompareFileTime(const FILETIME* fileTime1, const FILETIME* fileTime2)
{
    uint64_t a = ticksOf(*fileTime1), b = ticksOf(*fileTime2);
    // The values are compared rather than subtracted, because a 64-bit difference may not fit in a
    // LONG.
    return a < b ? -1 : a > b ? 1 : 0;
}

BOOL FileTimeToSystemTime(const FILETIME* fileTime, LPSYSTEMTIME systemTime)
{
    if (fileTime == nullptr || systemTime == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    uint64_t ticks = ticksOf(*fileTime);
    // Tick counts with the top bit set are refused.
    if (ticks > static_cast<uint64_t>(INT64_MAX))
        return fail(ERROR_INVALID_PARAMETER);
    const uint64_t milliseconds = ticks / kTicksPerMillisecond;
    const uint64_t msPerDay = 86400000;
    // The day number is negative before 1970: tick 0 gives -134774, which is 1 January 1601.
    const int64_t days = static_cast<int64_t>(milliseconds / msPerDay) - kDaysFrom1601To1970;
    const uint64_t inDay = milliseconds % msPerDay;
    const owin32::CivilDate date = owin32::civilFromDays(days);
    systemTime->wYear = static_cast<WORD>(date.year);
    systemTime->wMonth = static_cast<WORD>(date.month);
    systemTime->wDay = static_cast<WORD>(date.day);
    systemTime->wDayOfWeek = static_cast<WORD>(owin32::dayOfWeek(days));
    // For 3723004 ms into the day these four lines give 1 hour, 2 minutes, 3 seconds and 4
    // milliseconds. Ticks below a millisecond were dropped by the division above.
    systemTime->wHour = static_cast<WORD>(inDay / 3600000);
    systemTime->wMinute = static_cast<WORD>(inDay / 60000 % 60);
    systemTime->wSecond = static_cast<WORD>(inDay / 1000 % 60);
    systemTime->wMilliseconds = static_cast<WORD>(inDay % 1000);
    return succeed();
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* systemTime, LPFILETIME fileTime)
{
    if (systemTime == nullptr || fileTime == nullptr)
        return fail(ERROR_INVALID_PARAMETER);
    const SYSTEMTIME& t = *systemTime;
    // The month is checked before daysInMonth is called with it. The year limits keep the result
    // from going negative and within the signed 64-bit range that FileTimeToSystemTime accepts.
    // wDayOfWeek is not looked at.
    const bool valid = t.wYear >= 1601 && t.wYear <= 30827 && t.wMonth >= 1 && t.wMonth <= 12 && t.wDay >= 1 &&
        t.wDay <= owin32::daysInMonth(t.wYear, t.wMonth) && t.wHour < 24 && t.wMinute < 60 && t.wSecond < 60 &&
        t.wMilliseconds < 1000;
    if (!valid)
        return fail(ERROR_INVALID_PARAMETER);
    const int64_t days = owin32::daysFromCivil(t.wYear, t.wMonth, t.wDay) + kDaysFrom1601To1970;
    const int64_t seconds = days * 86400 + t.wHour * 3600 + t.wMinute * 60 + t.wSecond;
    *fileTime = fileTimeFromTicks(static_cast<uint64_t>(seconds) * kTicksPerSecond +
                                  static_cast<uint64_t>(t.wMilliseconds) * kTicksPerMillisecond);
    return succeed();
}

}  // extern "C"
