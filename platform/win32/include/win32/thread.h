// Threads. Every thread is joinable and ends only by returning from its
// routine (or ExitThread on a thread this layer started); there is no forced
// termination. A thread handle is signalled once the routine has returned
// and the thread's message queue has been released.
#pragma once

#include "win32/types.h"

#define CREATE_SUSPENDED 0x00000004u
#define STILL_ACTIVE 259u
#define THREAD_PRIORITY_LOWEST (-2)
#define THREAD_PRIORITY_BELOW_NORMAL (-1)
#define THREAD_PRIORITY_NORMAL 0
#define THREAD_PRIORITY_ABOVE_NORMAL 1
#define THREAD_PRIORITY_HIGHEST 2
#define THREAD_PRIORITY_TIME_CRITICAL 15
#define THREAD_PRIORITY_ERROR_RETURN 0x7fffffff

typedef DWORD(WINAPI* LPTHREAD_START_ROUTINE)(LPVOID parameter);

extern "C" {
OWIN32_API HANDLE CreateThread(LPSECURITY_ATTRIBUTES attributes, SIZE_T stackSize, LPTHREAD_START_ROUTINE start,
                               LPVOID parameter, DWORD creationFlags, LPDWORD threadId);
// The C runtime's form: returns the thread HANDLE as an integer, 0 on failure.
OWIN32_API uintptr_t _beginthreadex(void* security, unsigned stackSize, unsigned(WINAPI* start)(void*), void* argument,
                                    unsigned initFlags, unsigned* threadId);
// Ends the calling thread as if its routine returned exitCode. Only for
// threads started by CreateThread or _beginthreadex.
[[noreturn]] OWIN32_API void ExitThread(DWORD exitCode);
[[noreturn]] OWIN32_API void _endthreadex(unsigned exitCode);
OWIN32_API DWORD ResumeThread(HANDLE thread);
OWIN32_API BOOL GetExitCodeThread(HANDLE thread, LPDWORD exitCode);
OWIN32_API BOOL SetThreadPriority(HANDLE thread, int priority);
OWIN32_API int GetThreadPriority(HANDLE thread);
OWIN32_API DWORD GetCurrentThreadId();
OWIN32_API DWORD GetThreadId(HANDLE thread);
// A pseudo handle that stands for the calling thread; never closed.
OWIN32_API HANDLE GetCurrentThread();
OWIN32_API DWORD GetCurrentProcessId();
OWIN32_API BOOL SwitchToThread();
}
