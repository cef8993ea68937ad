// The worker-thread record with which the engine core runs its rip thread
// and relay accept thread and asks them to stop. The stopping thread calls
// worker_request_stop, closes the worker's source, then worker_wait_end; the
// worker sees worker_running false (or a closed read), cleans up and calls
// worker_mark_ended. Every worker thread is joined: none is ever killed.
#pragma once

#include "win32/sync.h"
#include "win32/types.h"

#include <vector>

namespace orvane::engine {

enum WorkerState : int { WORKER_ENDED = 0, WORKER_STOP_REQUESTED = 1, WORKER_RUNNING = 2 };

// How long worker_wait_end waits for a stop request to be seen before it
// traces the worker as late (and goes on waiting for it).
inline constexpr DWORD kWorkerStopWaitMs = 10001;
inline constexpr DWORD kWorkerPollMs = 100;

struct WorkerThread {
    WorkerThread();
    ~WorkerThread();
    WorkerThread(const WorkerThread&) = delete;
    WorkerThread& operator=(const WorkerThread&) = delete;

    // All five guarded by lock.
    HANDLE handle = nullptr;  // the current worker, until joined
    std::vector<HANDLE> retired;  // earlier workers still to be joined
    int state = WORKER_ENDED;
    DWORD workerId = 0;  // thread id of the latest worker started
    bool stopRequested = false;  // sticks until a start from outside the record
    CRITICAL_SECTION lock;
};

using WorkerProcedure = void (*)(void* argument);

// Starts procedure on a new thread; CANT_CREATE_THREAD on failure. A worker
// may start its own successor on the same record (a reconnect); it is then
// joined by the next worker_wait_end from another thread. A successor is not
// started once a stop was requested (CANT_CREATE_THREAD), so a stop that
// comes while a worker hands over is never lost.
[[nodiscard]] int worker_start(WorkerThread* thread, WorkerProcedure procedure, void* argument = nullptr);
void worker_request_stop(WorkerThread* thread);
void worker_mark_ended(WorkerThread* thread);
bool worker_running(WorkerThread* thread);
int worker_state(WorkerThread* thread);
// The thread id of the latest worker started.
DWORD worker_thread_id(WorkerThread* thread);
// Waits for a worker that was asked to stop, then joins it. Returns at once
// for a worker still running that was never asked to stop, and never joins
// the calling thread itself.
void worker_wait_end(WorkerThread* thread);
// Joins every worker of the record but the calling thread, whatever its
// state: for a starter that must not join while it holds a lock the old
// workers may still take.
void worker_join_others(WorkerThread* thread);

}  // namespace orvane::engine
