#include "engine/worker_thread.h"

#include "engine/rip_errors.h"
#include "engine/util.h"

#include "win32/clock.h"
#include "win32/thread.h"

namespace orvane::engine {

namespace {

struct Launch {
    WorkerProcedure procedure;
    void* argument;
};

unsigned WINAPI workerMain(void* parameter)
{
    const Launch launch = *static_cast<Launch*>(parameter);
    delete static_cast<Launch*>(parameter);
    launch.procedure(launch.argument);
    return 0;
}

bool isCallingThread(HANDLE thread) { return GetThreadId(thread) == GetCurrentThreadId(); }

// Takes every worker of the record but the calling thread out of it (under
// its lock) and joins them (outside it: a worker takes the lock to end).
void joinOthers(WorkerThread* thread)
{
    std::vector<HANDLE> join;
    EnterCriticalSection(&thread->lock);
    std::vector<HANDLE> keep;
    for (HANDLE retired : thread->retired) {
        (isCallingThread(retired) ? keep : join).push_back(retired);
    }
    thread->retired.swap(keep);
    if (thread->handle != nullptr) {
        if (isCallingThread(thread->handle)) {
            thread->retired.push_back(thread->handle);
        } else {
            join.push_back(thread->handle);
        }
        thread->handle = nullptr;
    }
    LeaveCriticalSection(&thread->lock);
    for (HANDLE handle : join) {
        WaitForSingleObject(handle, INFINITE);
        CloseHandle(handle);
    }
}

}  // namespace

WorkerThread::WorkerThread() { InitializeCriticalSection(&lock); }

WorkerThread::~WorkerThread()
{
    joinOthers(this);
    DeleteCriticalSection(&lock);
}

int worker_state(WorkerThread* thread)
{
    EnterCriticalSection(&thread->lock);
    const int state = thread->state;
    LeaveCriticalSection(&thread->lock);
    return state;
}

DWORD worker_thread_id(WorkerThread* thread)
{
    EnterCriticalSection(&thread->lock);
    const DWORD id = thread->workerId;
    LeaveCriticalSection(&thread->lock);
    return id;
}

int worker_start(WorkerThread* thread, WorkerProcedure procedure, void* argument)
{
    // An earlier worker is joined now, unless it is the one starting its
    // successor (a reconnect): that one is kept for a later join.
    joinOthers(thread);
    EnterCriticalSection(&thread->lock);
    const bool isSuccessor = thread->workerId == GetCurrentThreadId();
    if (isSuccessor && thread->stopRequested) {
        LeaveCriticalSection(&thread->lock);
        return CANT_CREATE_THREAD;
    }
    thread->stopRequested = false;
    thread->state = WORKER_RUNNING;
    LeaveCriticalSection(&thread->lock);
    auto* launch = new Launch{procedure, argument};
    // Suspended until the record holds its handle, so a quick worker can
    // never end unseen by worker_wait_end.
    unsigned workerId = 0;
    const uintptr_t handle = _beginthreadex(nullptr, 0, workerMain, launch, CREATE_SUSPENDED, &workerId);
    if (handle == 0) {
        delete launch;
        EnterCriticalSection(&thread->lock);
        thread->state = WORKER_ENDED;
        LeaveCriticalSection(&thread->lock);
        return CANT_CREATE_THREAD;
    }
    EnterCriticalSection(&thread->lock);
    thread->handle = reinterpret_cast<HANDLE>(handle);
    thread->workerId = workerId;
    LeaveCriticalSection(&thread->lock);
    ResumeThread(reinterpret_cast<HANDLE>(handle));
    return 0;
}

void worker_request_stop(WorkerThread* thread)
{
    EnterCriticalSection(&thread->lock);
    thread->stopRequested = true;
    if (thread->state == WORKER_RUNNING) {
        thread->state = WORKER_STOP_REQUESTED;
    }
    LeaveCriticalSection(&thread->lock);
}

void worker_mark_ended(WorkerThread* thread)
{
    EnterCriticalSection(&thread->lock);
    thread->state = WORKER_ENDED;
    LeaveCriticalSection(&thread->lock);
}

bool worker_running(WorkerThread* thread) { return worker_state(thread) == WORKER_RUNNING; }

void worker_join_others(WorkerThread* thread) { joinOthers(thread); }

void worker_wait_end(WorkerThread* thread)
{
    int state = worker_state(thread);
    if (state == WORKER_RUNNING) {
        return;
    }
    if (state == WORKER_STOP_REQUESTED) {
        const DWORD start = GetTickCount();
        while (state == WORKER_STOP_REQUESTED && GetTickCount() - start < kWorkerStopWaitMs) {
            Sleep(kWorkerPollMs);
            state = worker_state(thread);
        }
        if (state != WORKER_ENDED) {
            // There is no safe way to kill a thread: it is waited for.
            util_trace("     ERROR: <worker::worker_wait_end> worker ignores the stop request, waiting for it\n");
            worker_mark_ended(thread);
        }
    }
    joinOthers(thread);
}

}  // namespace orvane::engine
