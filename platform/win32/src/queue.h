// Per-thread message queues, shared by the message functions and the waits.
// Internal to libowin32. All queue state is guarded by the dispatcher mutex.
#pragma once

#include "kernel.h"
#include "win32/message.h"

#include <chrono>
#include <deque>
#include <memory>
#include <vector>

namespace owin32 {

using Clock = std::chrono::steady_clock;

// A message sent from another thread, waiting for its owner to serve it.
struct SentMessage {
    HWND hwnd = nullptr;
    UINT message = 0;
    WPARAM wParam = 0;
    LPARAM lParam = 0;
    LRESULT result = 0;
    bool done = false;
};

struct QueueTimer {
    HWND hwnd = nullptr;
    UINT_PTR id = 0;
    std::chrono::milliseconds period{0};
    Clock::time_point due;
    TIMERPROC procedure = nullptr;
};

struct ThreadQueue {
    DWORD threadId = 0;
    bool alive = true;
    std::deque<MSG> posted;
    std::deque<std::shared_ptr<SentMessage>> sent;
    std::vector<QueueTimer> timers;
    bool quitPosted = false;
    int quitCode = 0;
    int eventFd = -1;  // created on request for a foreign event loop
    int sendDepth = 0;  // sent messages being served right now
};

// The calling thread's queue, created on first use.
std::shared_ptr<ThreadQueue> currentQueue();
// The calling thread's queue if it has one; never creates it.
std::shared_ptr<ThreadQueue> existingCurrentQueue();
// Releases the calling thread's queue: pending sent messages are answered
// with 0, its windows die and later posts to it fail.
void releaseCurrentQueue();

// With the dispatcher lock held by `lock`: serves one sent message if the
// queue holds one (dropping and retaking the lock around the call).
bool serveOneSentMessage(std::unique_lock<std::mutex>& lock, ThreadQueue& queue);
// With the dispatcher lock held: does the queue hold input of the QS_* kinds?
bool queueHasInput(const ThreadQueue& queue, DWORD wakeMask);

}  // namespace owin32
