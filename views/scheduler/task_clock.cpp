#include "views/scheduler/task_clock.h"

#include "views/scheduler/scheduled_task.h"

#include "tasksched/fire_time.h"

#include <algorithm>

CTaskClock::CTaskClock(tasksched::CFileTaskStore* store, Runner run, QObject* parent, Clock clock)
    : QObject(parent),
      m_pStore(store),
      m_run(std::move(run)),
      m_clock(clock ? std::move(clock) : Clock([] { return time(nullptr); })),
      m_handledUntil(m_clock())
{
    m_timer.setSingleShot(true);
    connect(&m_timer, &QTimer::timeout, this, [this] { OnTimeout(); });
    Rearm();
}

void CTaskClock::Rearm()
{
    m_next = 0;
    m_nextIds.clear();
    for (const std::string& name : m_pStore->ItemNames()) {
        const int id = TaskIdFromName(name);
        tasksched::TASK_WORK_ITEM item;
        if (id == 0 || FAILED(m_pStore->Activate(name, &item)) || !item.trigger)
            continue;
        const std::optional<time_t> firing = tasksched::NextFireTime(*item.trigger, m_handledUntil);
        if (!firing || (m_next != 0 && *firing > m_next))
            continue;
        if (*firing != m_next)
            m_nextIds.clear();
        m_next = *firing;
        m_nextIds.push_back(id);
    }
    std::sort(m_nextIds.begin(), m_nextIds.end());
    const time_t now = m_clock();
    time_t wait = kLookAgainSeconds;
    if (m_next != 0)
        wait = std::clamp<time_t>(m_next - now, 0, kLookAgainSeconds);
    m_timer.start(static_cast<int>(wait * 1000));
}

void CTaskClock::OnTimeout()
{
    const time_t now = m_clock();
    if (m_next != 0 && now >= m_next) {
        const std::vector<int> due = m_nextIds;
        m_handledUntil = std::max(m_next, now);
        for (int id : due)
            m_run(id);
    } else if (m_next == 0 || now < m_handledUntil) {
        // Nothing due, or the clock went back: look from now.
        m_handledUntil = std::min(m_handledUntil, now);
    }
    Rearm();
}
