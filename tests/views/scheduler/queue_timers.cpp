/*
 * Drives a task manager's timers and its posted start command in two ways. ManualTimers fires what
 * is due when the test moves the clock; ScaledTimers hands shortened waits to Qt's loop.
 */
#include "queue_timers.h"

#include <QTimer>

namespace orvane::test {

void ManualTimers::advanceMs(long long ms)
{
    const long long until = nowMs + ms;
    for (;;) {
        // The search starts afresh each round because OnTimer may set or kill timers. From 0 to
        // 1000, a timer due at 300 that sets another for 200 has that one fire at 500. The fired
        // entry stays in due, so OnTimer must kill it or set it later.
        auto next = due.end();
        for (auto it = due.begin(); it != due.end(); ++it) {
            if (it->second <= until && (next == due.end() || it->second < next->second))
                next = it;
        }
        if (next == due.end())
            break;
        nowMs = next->second;
        const UINT id = next->first;
        manager->OnTimer(id);
        if (afterEach)
            afterEach();
    }
    nowMs = until;
}

void ManualTimers::PostStartNextTask()
{
    if (!postToQt) {
        ++posted;
        return;
    }
    QMetaObject::invokeMethod(
        &m_context, [this] { manager->OnStartNextTask(); }, Qt::QueuedConnection);
}

void ManualTimers::runPosted()
{
    // A command posted during the call raises the count and runs in this loop too.
    for (; posted > 0; --posted)
        manager->OnStartNextTask();
}

ScaledTimers::ScaledTimers(unsigned nScale) : m_nScale(nScale) { m_clock.start(); }

ScaledTimers::~ScaledTimers() = default;

void ScaledTimers::SetTimer(UINT nId, unsigned nElapseMs)
{
    requested.emplace(nId, nElapseMs);  // the first ask; later ones may be what is left of it
    auto& timer = m_timers[nId];
    if (!timer) {
        timer = std::make_unique<QTimer>();
        timer->setSingleShot(true);
        timer->setTimerType(Qt::PreciseTimer);
        QObject::connect(timer.get(), &QTimer::timeout, [this, nId] { m_pManager->OnTimer(nId); });
    }
    // Rounded up, so a short wait never becomes zero: 1000 ms at scale 60 gives 17.
    timer->start(static_cast<int>((nElapseMs + m_nScale - 1) / m_nScale));
}

void ScaledTimers::KillTimer(UINT nId) { m_timers.erase(nId); }

void ScaledTimers::PostStartNextTask()
{
    QMetaObject::invokeMethod(
        &m_context, [this] { m_pManager->OnStartNextTask(); }, Qt::QueuedConnection);
}

}  // namespace orvane::test
