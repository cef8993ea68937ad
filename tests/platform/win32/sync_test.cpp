#include "win32/clock.h"
#include "win32/sync.h"
#include "win32/thread.h"

#include <gtest/gtest.h>

#include <atomic>
#include <vector>

namespace {

struct ScopedHandle {
    HANDLE handle;
    explicit ScopedHandle(HANDLE h) : handle(h) {}
    ~ScopedHandle() { CloseHandle(handle); }
    operator HANDLE() const { return handle; }
};

DWORD WINAPI setEventLater(LPVOID parameter)
{
    Sleep(20);
    SetEvent(static_cast<HANDLE>(parameter));
    return 7;
}

}  // namespace

TEST(Events, AutoResetReleasesOneWaitManualResetStaysSignalled)
{
    ScopedHandle autoReset(CreateEvent(nullptr, FALSE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(autoReset, 0), WAIT_TIMEOUT);

    ScopedHandle manual(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(manual, 0), WAIT_OBJECT_0);
    ResetEvent(manual);
    EXPECT_EQ(WaitForSingleObject(manual, 10), WAIT_TIMEOUT);
}

TEST(Waits, BadHandleFailsAndTimeoutIsHonoured)
{
    SetLastError(0);
    EXPECT_EQ(WaitForSingleObject(reinterpret_cast<HANDLE>(0xdead0), 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_HANDLE));

    ScopedHandle event(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    HANDLE closed = CreateEvent(nullptr, TRUE, FALSE, nullptr);
    CloseHandle(closed);
    HANDLE pair[] = {event, closed};
    EXPECT_EQ(WaitForMultipleObjects(2, pair, FALSE, 0), WAIT_FAILED);

    DWORD start = GetTickCount();
    EXPECT_EQ(WaitForSingleObject(event, 50), WAIT_TIMEOUT);
    EXPECT_GE(GetTickCount() - start, 45u);
}

TEST(Waits, AnyReturnsLowestSignalledIndexAllNeedsEveryObject)
{
    ScopedHandle a(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    ScopedHandle b(CreateEvent(nullptr, TRUE, TRUE, nullptr));
    ScopedHandle c(CreateSemaphore(nullptr, 1, 1, nullptr));
    HANDLE handles[] = {a, b, c};
    EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
    // A failed wait-all must not take the semaphore's count.
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_OBJECT_0);
    ReleaseSemaphore(c, 1, nullptr);
    SetEvent(a);
    EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
}

TEST(Semaphores, CountAndMaximum)
{
    ScopedHandle semaphore(CreateSemaphore(nullptr, 0, 2, nullptr));
    LONG previous = -1;
    EXPECT_TRUE(ReleaseSemaphore(semaphore, 2, &previous));
    EXPECT_EQ(previous, 0);
    EXPECT_FALSE(ReleaseSemaphore(semaphore, 1, nullptr));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_TOO_MANY_POSTS));
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_OBJECT_0);
    EXPECT_EQ(WaitForSingleObject(semaphore, 0), WAIT_TIMEOUT);
    EXPECT_EQ(CreateSemaphore(nullptr, 3, 2, nullptr), nullptr);
}

DWORD WINAPI tryTakeMutex(LPVOID parameter) { return WaitForSingleObject(static_cast<HANDLE>(parameter), 0); }

TEST(Mutexes, RecursiveOwnershipAndForeignRelease)
{
    ScopedHandle mutex(CreateMutex(nullptr, TRUE, nullptr));
    EXPECT_EQ(WaitForSingleObject(mutex, 0), WAIT_OBJECT_0);  // recursion

    ScopedHandle thread(CreateThread(nullptr, 0, tryTakeMutex, mutex.handle, 0, nullptr));
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, WAIT_TIMEOUT);

    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_TRUE(ReleaseMutex(mutex));
    EXPECT_FALSE(ReleaseMutex(mutex));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NOT_OWNER));
}

TEST(NamedObjects, SecondCreateOpensTheSameObject)
{
    ScopedHandle first(CreateEvent(nullptr, TRUE, FALSE, "orvane-test-event"));
    ScopedHandle second(CreateEvent(nullptr, TRUE, FALSE, "orvane-test-event"));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ALREADY_EXISTS));
    SetEvent(first);
    EXPECT_EQ(WaitForSingleObject(second, 0), WAIT_OBJECT_0);
    ScopedHandle opened(OpenEvent(EVENT_ALL_ACCESS, FALSE, "orvane-test-event"));
    EXPECT_NE(opened.handle, nullptr);
    EXPECT_EQ(OpenEvent(EVENT_ALL_ACCESS, FALSE, "orvane-no-such-event"), nullptr);
}

TEST(Threads, HandleSignalsWhenRoutineReturnsWithItsExitCode)
{
    ScopedHandle event(CreateEvent(nullptr, TRUE, FALSE, nullptr));
    DWORD id = 0;
    ScopedHandle thread(CreateThread(nullptr, 0, setEventLater, event.handle, 0, &id));
    EXPECT_NE(id, 0u);
    EXPECT_NE(id, GetCurrentThreadId());
    DWORD code = 0;
    ASSERT_EQ(WaitForSingleObject(event, 5000), WAIT_OBJECT_0);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    EXPECT_TRUE(GetExitCodeThread(thread, &code));
    EXPECT_EQ(code, 7u);
}

unsigned WINAPI exitEarly(void*) { ExitThread(42); }

TEST(Threads, SuspendedStartAndExitThread)
{
    unsigned id = 0;
    HANDLE thread = reinterpret_cast<HANDLE>(_beginthreadex(nullptr, 0, exitEarly, nullptr, CREATE_SUSPENDED, &id));
    ASSERT_NE(thread, nullptr);
    EXPECT_EQ(WaitForSingleObject(thread, 30), WAIT_TIMEOUT);
    EXPECT_EQ(ResumeThread(thread), 1u);
    ASSERT_EQ(WaitForSingleObject(thread, 5000), WAIT_OBJECT_0);
    DWORD code = 0;
    GetExitCodeThread(thread, &code);
    EXPECT_EQ(code, 42u);
    CloseHandle(thread);
}

DWORD WINAPI countWithCriticalSection(LPVOID parameter)
{
    auto* section = static_cast<std::pair<CRITICAL_SECTION*, long*>*>(parameter);
    for (int i = 0; i < 10000; ++i) {
        EnterCriticalSection(section->first);
        ++*section->second;
        LeaveCriticalSection(section->first);
    }
    return 0;
}

TEST(CriticalSections, GuardSharedCounterAcrossThreads)
{
    CRITICAL_SECTION section;
    InitializeCriticalSection(&section);
    long counter = 0;
    std::pair<CRITICAL_SECTION*, long*> shared{&section, &counter};
    std::vector<HANDLE> threads;
    for (int i = 0; i < 4; ++i)
        threads.push_back(CreateThread(nullptr, 0, countWithCriticalSection, &shared, 0, nullptr));
    ASSERT_EQ(WaitForMultipleObjects(4, threads.data(), TRUE, 10000), WAIT_OBJECT_0);
    for (HANDLE thread : threads)
        CloseHandle(thread);
    EXPECT_EQ(counter, 40000);
    DeleteCriticalSection(&section);
}

TEST(Interlocked, ReturnValuesFollowWindows)
{
    LONG value = 5;
    EXPECT_EQ(InterlockedIncrement(&value), 6);
    EXPECT_EQ(InterlockedDecrement(&value), 5);
    EXPECT_EQ(InterlockedExchange(&value, 9), 5);
    EXPECT_EQ(InterlockedExchangeAdd(&value, 1), 9);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 3), 10);
    EXPECT_EQ(InterlockedCompareExchange(&value, 1, 10), 10);
    EXPECT_EQ(value, 1);
}
