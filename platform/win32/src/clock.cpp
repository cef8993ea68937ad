/*
 * Serves Win32 time calls from the POSIX and C++ clocks. Wall-clock calls read CLOCK_REALTIME and
 * split it into calendar fields, while tick and performance counters read the steady clock, so
 * setting the system time does not move them.
 */
#include "win32/clock.h"

#include <chrono>
#include <ctime>
#include <thread>

namespace {

void fillSystemTime(const std::tm& parts, long milliseconds, LPSYSTEMTIME time)
{
    time->wYear = static_cast<WORD>(parts.tm_year + 1900);
    time->wMonth = static_cast<WORD>(parts.tm_mon + 1);
    time->wDayOfWeek = static_cast<WORD>(parts.tm_wday);
    time->wDay = static_cast<WORD>(parts.tm_mday);
    time->wHour = static_cast<WORD>(parts.tm_hour);
    time->wMinute = static_cast<WORD>(parts.tm_min);
    time->wSecond = static_cast<WORD>(parts.tm_sec);
    time->wMilliseconds = static_cast<WORD>(milliseconds);
}

// Convert is localtime_r or gmtime_r: it alone decides between local time and UTC. Milliseconds
// come from the same clock reading as the seconds, so the two cannot disagree.
template <class Convert>
void currentTime(LPSYSTEMTIME time, Convert convert)
{
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    std::tm parts{};
    convert(&now.tv_sec, &parts);
    fillSystemTime(parts, now.tv_nsec / 1000000, time);
}

}  // namespace

extern "C" {

void Sleep(DWORD milliseconds)
{
    if (milliseconds == 0)
        std::this_thread::yield();
    else
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

ULONGLONG GetTickCount64()
{
    using namespace std::chrono;
    return static_cast<ULONGLONG>(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
}

// Keeps the low 32 bits, so the value wraps to 0 after 4294967296 ms, about 49.7 days.
DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

void GetLocalTime(LPSYSTEMTIME time) { currentTime(time, localtime_r); }

void GetSystemTime(LPSYSTEMTIME time) { currentTime(time, gmtime_r); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count)
{
    using namespace std::chrono;
    count->QuadPart = duration_cast<nanoseconds>(steady_clock::now().time_since_epoch()).count();
    return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency)
{
    // Must match the nanosecond unit of QueryPerformanceCounter.
    frequency->QuadPart = 1000000000LL;
    return TRUE;
}

}  // extern "C"
