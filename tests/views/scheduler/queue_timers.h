// Clocks for the task queue's timers in tests: one the test moves by hand,
// and Qt timers that run a given number of times faster than asked.
#pragma once

#include "views/scheduler/task_manager.h"

#include <QElapsedTimer>
#include <QObject>

#include <functional>
#include <map>
#include <memory>

class QTimer;

namespace orvane::test {

// Timers on the test's own clock, and posted commands that wait for
// runPosted(), or for Qt's loop when postToQt is set.
class ManualTimers : public CTaskManager::ITimerHost {
public:
    CTaskManager* manager = nullptr;
    long long nowMs = 0;
    std::map<UINT, long long> due;
    int posted = 0;
    bool postToQt = false;
    // Called after each timer that fired, at its time.
    std::function<void()> afterEach;

    void SetTimer(UINT id, unsigned elapseMs) override { due[id] = nowMs + elapseMs; }
    void KillTimer(UINT id) override { due.erase(id); }
    void PostStartNextTask() override;
    long long NowMs() override { return nowMs; }

    // Moves the clock on, firing every timer that falls due on the way.
    void advanceMs(long long ms);
    void advanceMinutes(int minutes) { advanceMs(minutes * 60000LL); }
    void runPosted();

private:
    QObject m_context;  // calls still posted go with the timers
};

// The queue's timers on Qt's loop, nScale times faster than asked; what was
// asked is kept.
class ScaledTimers : public CTaskManager::ITimerHost {
public:
    explicit ScaledTimers(unsigned nScale);
    ~ScaledTimers() override;
    void Bind(CTaskManager* pManager) { m_pManager = pManager; }

    void SetTimer(UINT nId, unsigned nElapseMs) override;
    void KillTimer(UINT nId) override;
    void PostStartNextTask() override;
    long long NowMs() override { return m_clock.elapsed() * m_nScale; }

    // The first time asked of each timer, in milliseconds.
    std::map<UINT, unsigned> requested;

private:
    QObject m_context;  // calls still posted go with the timers
    QElapsedTimer m_clock;
    unsigned m_nScale;
    CTaskManager* m_pManager = nullptr;
    std::map<UINT, std::unique_ptr<QTimer>> m_timers;
};

}  // namespace orvane::test
