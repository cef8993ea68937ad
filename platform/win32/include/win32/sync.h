// Kernel synchronisation objects and waits: events, semaphores, mutexes,
// critical sections and the interlocked operations. A wait made by a thread
// that has a message queue serves messages that other threads send to it.
#pragma once

#include "win32/types.h"

// A wait for any one of several handles answers WAIT_OBJECT_0 plus the index of the handle that
// ended it, so the third handle gives 2.
#define WAIT_OBJECT_0 0x00000000u
#define WAIT_ABANDONED_0 0x00000080u
#define WAIT_ABANDONED WAIT_ABANDONED_0
#define WAIT_TIMEOUT 258u
#define WAIT_FAILED 0xFFFFFFFFu
// The limit keeps the result ranges apart: 64 handles give 0 to 63, MsgWaitForMultipleObjects
// answers 64 for input, and abandoned mutexes start at 128.
#define MAXIMUM_WAIT_OBJECTS 64

#define SYNCHRONIZE 0x00100000u
#define EVENT_MODIFY_STATE 0x0002u
#define EVENT_ALL_ACCESS 0x1F0003u
#define MUTEX_ALL_ACCESS 0x1F0001u
#define SEMAPHORE_ALL_ACCESS 0x1F0003u

// Input kinds for MsgWaitForMultipleObjects.
#define QS_KEY 0x0001u
#define QS_MOUSEMOVE 0x0002u
#define QS_MOUSEBUTTON 0x0004u
#define QS_POSTMESSAGE 0x0008u
#define QS_TIMER 0x0010u
#define QS_PAINT 0x0020u
#define QS_SENDMESSAGE 0x0040u
#define QS_HOTKEY 0x0080u
#define QS_ALLPOSTMESSAGE 0x0100u
#define QS_MOUSE (QS_MOUSEMOVE | QS_MOUSEBUTTON)
#define QS_INPUT (QS_MOUSE | QS_KEY)
// The value is 0xBF: every single kind above except QS_SENDMESSAGE, which QS_ALLINPUT adds to make
// 0xFF. QS_ALLPOSTMESSAGE is in neither and must be named by itself.
#define QS_ALLEVENTS (QS_INPUT | QS_POSTMESSAGE | QS_TIMER | QS_PAINT | QS_HOTKEY)
#define QS_ALLINPUT (QS_ALLEVENTS | QS_SENDMESSAGE)

// The struct holds just a pointer, so a section must be initialised before it is entered, and a
// byte copy would share the same impl instead of making a second lock.
typedef struct _CRITICAL_SECTION {
    void* impl;  // owned by the layer; never touch
} CRITICAL_SECTION, *LPCRITICAL_SECTION;

extern "C" {
OWIN32_API HANDLE CreateEvent(LPSECURITY_ATTRIBUTES attributes, BOOL manualReset, BOOL initialState, LPCSTR name);
OWIN32_API HANDLE OpenEvent(DWORD access, BOOL inherit, LPCSTR name);
OWIN32_API BOOL SetEvent(HANDLE event);
OWIN32_API BOOL ResetEvent(HANDLE event);

OWIN32_API HANDLE CreateSemaphore(LPSECURITY_ATTRIBUTES attributes, LONG initialCount, LONG maximumCount, LPCSTR name);
OWIN32_API HANDLE OpenSemaphore(DWORD access, BOOL inherit, LPCSTR name);
OWIN32_API BOOL ReleaseSemaphore(HANDLE semaphore, LONG releaseCount, LPLONG previousCount);

OWIN32_API HANDLE CreateMutex(LPSECURITY_ATTRIBUTES attributes, BOOL initialOwner, LPCSTR name);
OWIN32_API HANDLE OpenMutex(DWORD access, BOOL inherit, LPCSTR name);
OWIN32_API BOOL ReleaseMutex(HANDLE mutex);

OWIN32_API DWORD WaitForSingleObject(HANDLE handle, DWORD timeoutMs);
OWIN32_API DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs);
// Also returns WAIT_OBJECT_0 + count when the calling thread's queue holds
// input of the kinds in wakeMask (QS_*).
OWIN32_API DWORD MsgWaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD timeoutMs,
                                           DWORD wakeMask);

OWIN32_API void InitializeCriticalSection(LPCRITICAL_SECTION section);
OWIN32_API BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD spinCount);
OWIN32_API void DeleteCriticalSection(LPCRITICAL_SECTION section);
OWIN32_API void EnterCriticalSection(LPCRITICAL_SECTION section);
OWIN32_API BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section);
OWIN32_API void LeaveCriticalSection(LPCRITICAL_SECTION section);
}

// Interlocked operations; all are full barriers and return what Windows returns.
inline LONG InterlockedIncrement(LONG volatile* target) { return __atomic_add_fetch(target, 1, __ATOMIC_SEQ_CST); }
// Returns the new value, so of several threads dropping a reference only the one that takes the
// count from 1 to 0 sees 0.
inline LONG InterlockedDecrement(LONG volatile* target) { return __atomic_sub_fetch(target, 1, __ATOMIC_SEQ_CST); }
inline LONG InterlockedExchange(LONG volatile* target, LONG value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
// Returns the value before the addition, unlike InterlockedIncrement: with 5 in target and value
// 3, the result is 5 and target holds 8.
inline LONG InterlockedExchangeAdd(LONG volatile* target, LONG value)
{
    return __atomic_fetch_add(target, value, __ATOMIC_SEQ_CST);
}
inline LONG InterlockedCompareExchange(LONG volatile* target, LONG exchange, LONG comparand)
{
    // On a mismatch the builtin writes the current value into comparand; on a match comparand
    // already equals the old value. Returning it therefore gives the old value both ways: target 7
    // with comparand 5 stays 7 and answers 7. The false asks for the strong form, since a spurious
    // failure would return comparand and look like success.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
inline PVOID InterlockedExchangePointer(PVOID volatile* target, PVOID value)
{
    return __atomic_exchange_n(target, value, __ATOMIC_SEQ_CST);
}
inline PVOID InterlockedCompareExchangePointer(PVOID volatile* target, PVOID exchange, PVOID comparand)
{
    // Compares the address alone: a pointer that was changed and then set back to comparand still
    // matches.
    __atomic_compare_exchange_n(target, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
    return comparand;
}
