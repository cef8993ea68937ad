// Clocks and sleeping.
#pragma once

#include "win32/types.h"

extern "C" {
OWIN32_API void Sleep(DWORD milliseconds);
// Milliseconds since an arbitrary start, wrapping at 2^32 like Windows.
OWIN32_API DWORD GetTickCount();
OWIN32_API ULONGLONG GetTickCount64();
OWIN32_API void GetLocalTime(LPSYSTEMTIME time);
OWIN32_API void GetSystemTime(LPSYSTEMTIME time);
OWIN32_API BOOL QueryPerformanceCounter(LARGE_INTEGER* count);
OWIN32_API BOOL QueryPerformanceFrequency(LARGE_INTEGER* frequency);
}
