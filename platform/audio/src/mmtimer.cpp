// Multimedia timers. Each timer runs on a thread of its own; timeKillEvent
// stops it and joins that thread, so no callback runs once it returns. A
// callback that kills its own timer cannot join itself: its thread ends when
// the callback returns and is joined by the next timer call or at unload.
#include "audio/mmsystem.h"

#include "win32/sync.h"

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <time.h>

namespace {

constexpr UINT kPeriodMinMs = 1;
constexpr UINT kPeriodMaxMs = 1000000;

struct Timer {
    UINT id = 0;
    UINT delayMs = 0;
    UINT flags = 0;
    LPTIMECALLBACK callback = nullptr;
    DWORD_PTR user = 0;
    bool killed = false;  // under TimerTable::mutex_
    bool killerJoins = false;  // under TimerTable::mutex_
    std::thread thread;
};

thread_local const Timer* runningTimer = nullptr;

class TimerTable {
public:
    ~TimerTable()
    {
        std::vector<UINT> ids;
        {
            std::lock_guard lock(mutex_);
            for (const auto& [id, timer] : timers_)
                ids.push_back(id);
        }
        for (UINT id : ids)
            kill(id);
        reap();
    }

    UINT add(UINT delayMs, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
    {
        reap();
        auto timer = std::make_shared<Timer>();
        timer->delayMs = delayMs;
        timer->flags = flags;
        timer->callback = callback;
        timer->user = user;
        std::lock_guard lock(mutex_);
        do
            timer->id = ++lastId_;
        while (timer->id == 0 || timers_.count(timer->id));
        timers_.emplace(timer->id, timer);
        timer->thread = std::thread([this, timer] { run(timer); });
        return timer->id;
    }

    MMRESULT kill(UINT id)
    {
        std::shared_ptr<Timer> timer;
        {
            std::lock_guard lock(mutex_);
            auto it = timers_.find(id);
            if (it == timers_.end())
                return MMSYSERR_INVALPARAM;
            timer = it->second;
            timers_.erase(it);
            timer->killed = true;
            timer->killerJoins = runningTimer != timer.get();
        }
        wake_.notify_all();
        if (timer->killerJoins)
            timer->thread.join();
        reap();
        return TIMERR_NOERROR;
    }

private:
    void run(const std::shared_ptr<Timer>& timer)
    {
        runningTimer = timer.get();
        const auto period = std::chrono::milliseconds(timer->delayMs);
        auto due = std::chrono::steady_clock::now() + period;
        std::unique_lock lock(mutex_);
        while (!timer->killed) {
            if (wake_.wait_until(lock, due, [&] { return timer->killed; }))
                break;
            lock.unlock();
            fire(*timer);
            lock.lock();
            if (!(timer->flags & TIME_PERIODIC))
                break;
            // A late tick does not bring a burst of catch-up ticks.
            const auto now = std::chrono::steady_clock::now();
            due += period;
            if (due < now)
                due = now;
        }
        if (!timer->killerJoins) {
            // Fired once, or killed by its own callback: nobody joins us now.
            timers_.erase(timer->id);
            finished_.push_back(timer);
        }
        runningTimer = nullptr;
    }

    static void fire(const Timer& timer)
    {
        if (timer.flags & TIME_CALLBACK_EVENT_SET)
            SetEvent(reinterpret_cast<HANDLE>(timer.callback));
        else
            timer.callback(timer.id, 0, timer.user, 0, 0);
    }

    // Joins the threads of timers that ended on their own.
    void reap()
    {
        std::vector<std::shared_ptr<Timer>> done;
        {
            std::lock_guard lock(mutex_);
            done.swap(finished_);
        }
        for (auto& timer : done)
            timer->thread.join();
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::map<UINT, std::shared_ptr<Timer>> timers_;
    std::vector<std::shared_ptr<Timer>> finished_;
    UINT lastId_ = 0;
};

TimerTable& timers()
{
    static TimerTable table;
    return table;
}

}  // namespace

MMRESULT timeSetEvent(UINT delayMs, UINT, LPTIMECALLBACK callback, DWORD_PTR user, UINT flags)
{
    if (delayMs < kPeriodMinMs || delayMs > kPeriodMaxMs || !callback || (flags & TIME_CALLBACK_EVENT_PULSE))
        return 0;
    return timers().add(delayMs, callback, user, flags);
}

MMRESULT timeKillEvent(UINT timerId) { return timers().kill(timerId); }

DWORD timeGetTime()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<DWORD>(uint64_t(now.tv_sec) * 1000 + uint64_t(now.tv_nsec) / 1000000);
}

MMRESULT timeGetDevCaps(LPTIMECAPS caps, UINT capsSize)
{
    if (!caps || capsSize < sizeof(TIMECAPS))
        return TIMERR_STRUCT;
    caps->wPeriodMin = kPeriodMinMs;
    caps->wPeriodMax = kPeriodMaxMs;
    return TIMERR_NOERROR;
}

// The timers here are as precise as the system allows; the period is only checked.
MMRESULT timeBeginPeriod(UINT periodMs)
{
    return periodMs >= kPeriodMinMs && periodMs <= kPeriodMaxMs ? TIMERR_NOERROR : TIMERR_NOCANDO;
}

MMRESULT timeEndPeriod(UINT periodMs) { return timeBeginPeriod(periodMs); }
