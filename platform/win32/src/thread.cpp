/*
 * Runs Win32 threads on std::thread. CreateThread makes a Thread record, puts it behind a handle
 * and starts run, which waits out a suspended start, calls the start routine, then stores the exit
 * code and wakes waiters. run holds its own reference, so closing the handle neither stops the
 * thread nor destroys its record. The state that threads share is kept under the dispatcher mutex,
 * which lets the waits in sync.cpp treat a thread like any other object.
 */
#include "win32/thread.h"
#include "win32/sync.h"

#include "kernel.h"
#include "queue.h"

#include <atomic>
#include <thread>

#include <sched.h>
#include <unistd.h>

namespace owin32 {
namespace {

// Starts at 1 because 0 stands for no id yet in currentThreadId and for no owner in a mutex.
std::atomic<DWORD> nextThreadId{1};
thread_local DWORD currentThreadId = 0;

// Thrown by ExitThread, caught by the thread's trampoline.
struct ThreadExit {
    DWORD code;
};
// Set only by run, the one place that catches ThreadExit.
thread_local bool startedByLayer = false;

// The pseudo handle GetCurrentThread returns.
const HANDLE currentThreadPseudoHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-2));

class Thread : public KernelObject {
public:
    explicit Thread(DWORD id) : id_(id) {}
    // Destroying a joinable std::thread ends the program, so it must be joined or detached first.
    // It is not joinable when the thread could not be started.
    ~Thread() override
    {
        if (!thread_.joinable())
            return;
        if (thread_.get_id() == std::this_thread::get_id())
            thread_.detach();  // the thread dropped the last reference itself, on its way out
        else
            thread_.join();
    }
    bool isWaitable() const override { return true; }
    bool isSignaled(DWORD) const override { return finished_; }

    DWORD id() const { return id_; }
    std::thread thread_;
    bool finished_ = false;  // under the dispatcher lock
    bool suspended_ = false;  // under the dispatcher lock
    DWORD exitCode_ = STILL_ACTIVE;  // under the dispatcher lock
    int priority_ = THREAD_PRIORITY_NORMAL;

private:
    const DWORD id_;
};

void run(std::shared_ptr<Thread> self, LPTHREAD_START_ROUTINE start, LPVOID parameter)
{
    currentThreadId = self->id();
    startedByLayer = true;
    {
        // Returns at once unless the thread was created suspended; otherwise ResumeThread clears
        // the flag and wakes it. The block ends before start is called, so the thread's own code
        // does not run under the dispatcher lock.
        std::unique_lock lock(dispatcherMutex());
        dispatcherCondition().wait(lock, [&] { return !self->suspended_; });
    }
    DWORD code = 0;
    try {
        code = start(parameter);
    } catch (const ThreadExit& exit) {
        code = exit.code;
    }
    // Comes before finished_ is set, so whoever waits for the thread finds this call already done.
    releaseCurrentQueue();
    {
        std::lock_guard lock(dispatcherMutex());
        // Set under the same lock as finished_, so a waiter that saw the thread end reads the
        // final code and not STILL_ACTIVE.
        self->exitCode_ = code;
        self->finished_ = true;
        notifyAll();
    }
}

struct BeginThreadArguments {
    unsigned(WINAPI* start)(void*);
    void* argument;
};

DWORD WINAPI beginThreadTrampoline(LPVOID parameter)
{
    // Copied and freed before the call, because start may leave through ExitThread's exception and
    // never return here.
    BeginThreadArguments arguments = *static_cast<BeginThreadArguments*>(parameter);
    delete static_cast<BeginThreadArguments*>(parameter);
    return arguments.start(arguments.argument);
}

}  // namespace

// Gives 0, which is no thread's id, when the handle is not a thread's.
DWORD threadIdOf(HANDLE handle)
{
    auto thread = lookupHandleAs<Thread>(handle);
    return thread ? thread->id() : 0;
}

}  // namespace owin32

using namespace owin32;

extern "C" {

// Threads not started by CreateThread get their id here, on their first call; run sets it for the
// others.
DWORD GetCurrentThreadId()
{
    if (currentThreadId == 0)
        currentThreadId = nextThreadId.fetch_add(1);
    return currentThreadId;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter, DWORD creationFlags,
                    LPDWORD threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    auto thread = std::make_shared<Thread>(nextThreadId.fetch_add(1));
    thread->suspended_ = (creationFlags & CREATE_SUSPENDED) != 0;
    // The handle exists before the thread starts, so a failed start has to remove it again.
    HANDLE handle = insertHandle(thread);
    try {
        thread->thread_ = std::thread(run, thread, start, parameter);
    } catch (const std::system_error&) {
        removeHandle(handle);
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // The new thread may already be running by now, so it cannot count on *threadId being filled
    // in.
    if (threadId)
        *threadId = thread->id();
    return handle;
}

uintptr_t _beginthreadex(void*, unsigned stackSize, unsigned(WINAPI* start)(void*), void* argument, unsigned initFlags,
                         unsigned* threadId)
{
    if (!start) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    auto* arguments = new BeginThreadArguments{start, argument};
    DWORD id = 0;
    HANDLE handle = CreateThread(nullptr, stackSize, beginThreadTrampoline, arguments, initFlags, &id);
    if (!handle) {
        // The trampoline frees the arguments, but it never runs when creation fails.
        delete arguments;
        return 0;
    }
    if (threadId)
        *threadId = id;
    return reinterpret_cast<uintptr_t>(handle);
}

// Leaves by exception, so destructors on the thread's stack run on the way to run. A catch (...)
// in between that does not rethrow would swallow the exit.
void ExitThread(DWORD exitCode)
{
    if (!startedByLayer)
        std::terminate();  // only threads this layer runs can unwind to their trampoline
    throw ThreadExit{exitCode};
}

void _endthreadex(unsigned exitCode) { ExitThread(exitCode); }

DWORD ResumeThread(HANDLE handle)
{
    auto thread = lookupHandleAs<Thread>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return static_cast<DWORD>(-1);
    }
    std::lock_guard lock(dispatcherMutex());
    // Suspension is a flag, not a count: the result is 1 for a thread still held at its start and
    // 0 for one already released.
    DWORD previous = thread->suspended_ ? 1 : 0;
    thread->suspended_ = false;
    notifyAll();
    return previous;
}

BOOL GetExitCodeThread(HANDLE handle, LPDWORD exitCode)
{
    auto thread = lookupHandleAs<Thread>(handle);
    if (!thread || !exitCode) {
        SetLastError(thread ? ERROR_INVALID_PARAMETER : ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(dispatcherMutex());
    *exitCode = thread->exitCode_;
    return TRUE;
}

BOOL SetThreadPriority(HANDLE handle, int priority)
{
    if (handle == currentThreadPseudoHandle)
        return TRUE;  // scheduling classes are left to the system
    auto thread = lookupHandleAs<Thread>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    std::lock_guard lock(dispatcherMutex());
    // Only remembered for GetThreadPriority; the running thread is not affected.
    thread->priority_ = priority;
    return TRUE;
}

int GetThreadPriority(HANDLE handle)
{
    if (handle == currentThreadPseudoHandle)
        return THREAD_PRIORITY_NORMAL;
    auto thread = lookupHandleAs<Thread>(handle);
    if (!thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return THREAD_PRIORITY_ERROR_RETURN;
    }
    std::lock_guard lock(dispatcherMutex());
    return thread->priority_;
}

DWORD GetThreadId(HANDLE handle)
{
    // The pseudo handle is answered from the calling thread itself, so this also works on threads
    // that have no Thread record.
    if (handle == currentThreadPseudoHandle)
        return GetCurrentThreadId();
    DWORD id = threadIdOf(handle);
    if (!id)
        SetLastError(ERROR_INVALID_HANDLE);
    return id;
}

HANDLE GetCurrentThread() { return currentThreadPseudoHandle; }

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

// TRUE means the yield succeeded, not that another thread ran.
BOOL SwitchToThread() { return sched_yield() == 0 ? TRUE : FALSE; }

}  // extern "C"
