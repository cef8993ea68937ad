#include "views/scheduler/task_clock.h"

#include "views/scheduler/scheduled_task.h"

#include "tasksched/fire_time.h"
#include "win32/debug.h"

#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>

#include <sys/timerfd.h>
#include <unistd.h>

CTaskClock::CTaskClock(tasksched::CFileTaskStore* store, Runner run, QObject* parent, Clock clock)
    : QObject(parent),
      m_pStore(store),
      m_run(std::move(run)),
      m_bSystemClock(!clock),
      m_clock(clock ? std::move(clock) : Clock([] { return time(nullptr); })),
      m_timer(timerfd_create(CLOCK_REALTIME, TFD_NONBLOCK | TFD_CLOEXEC)),
      m_handledUntil(m_clock())
{
    if (m_timer) {
        m_pNotifier = std::make_unique<QSocketNotifier>(m_timer.get(), QSocketNotifier::Read);
        connect(m_pNotifier.get(), &QSocketNotifier::activated, this, [this] { OnTimerReady(); });
    } else {
        OutputDebugString((std::string("CTaskClock: no wall clock timer: ") + std::strerror(errno)).c_str());
    }
    Rearm();
}

CTaskClock::~CTaskClock() = default;

void CTaskClock::ForEachFiring(const std::function<void(int nTaskId, time_t firing)>& visit) const
{
    for (const std::string& name : m_pStore->ItemNames()) {
        const int id = TaskIdFromName(name);
        tasksched::TASK_WORK_ITEM item;
        if (id == 0 || FAILED(m_pStore->Activate(name, &item)) || !item.trigger)
            continue;
        if (const std::optional<time_t> firing = tasksched::NextFireTime(*item.trigger, m_handledUntil))
            visit(id, *firing);
    }
}

void CTaskClock::Rearm()
{
    m_next = 0;
    m_nextIds.clear();
    ForEachFiring([this](int id, time_t firing) {
        if (m_next != 0 && firing > m_next)
            return;
        if (firing != m_next)
            m_nextIds.clear();
        m_next = firing;
        m_nextIds.push_back(id);
    });
    std::sort(m_nextIds.begin(), m_nextIds.end());
    WakeAt(m_next);
}

void CTaskClock::WakeAt(time_t when)
{
    if (!m_timer)
        return;
    itimerspec spec{};
    if (when != 0) {
        // Another clock's time on the system clock, at the pace they share.
        const time_t at = m_bSystemClock ? when : when - (m_clock() - time(nullptr));
        spec.it_value.tv_sec = std::max<time_t>(at, 1);  // 0 would disarm
    }
    if (timerfd_settime(m_timer.get(), TFD_TIMER_ABSTIME | TFD_TIMER_CANCEL_ON_SET, &spec, nullptr) != 0)
        OutputDebugString((std::string("CTaskClock: cannot set the timer: ") + std::strerror(errno)).c_str());
}

void CTaskClock::OnTimerReady()
{
    uint64_t expirations = 0;
    if (read(m_timer.get(), &expirations, sizeof expirations) < 0 && errno == EAGAIN)
        return;
    // Elapsed, or cancelled by a change of the clock (ECANCELED): both look again.
    OnTimeout();
}

void CTaskClock::OnClockChanged() { OnTimeout(); }

void CTaskClock::OnTimeout()
{
    // A clock set back looks from its new time.
    m_handledUntil = std::min(m_handledUntil, m_clock());
    RunDue();
    Rearm();
}

void CTaskClock::RunDue()
{
    const time_t now = m_clock();
    if (m_next == 0 || now < m_next)
        return;
    // Every task with a firing since the last one handled runs, once
    // however many it missed.
    std::vector<int> due;
    ForEachFiring([&](int id, time_t firing) {
        if (firing <= now)
            due.push_back(id);
    });
    std::sort(due.begin(), due.end());
    m_handledUntil = now;
    m_next = 0;
    m_nextIds.clear();
    for (int id : due)
        m_run(id);
}

void CTaskClock::OnStoreChanged()
{
    // Changes come one task at a time (a removal of many, a load): the
    // store is read once for all of them.
    if (m_bChangePosted)
        return;
    m_bChangePosted = true;
    QTimer::singleShot(0, this, [this] { ReadChangedStore(); });
}

void CTaskClock::ReadChangedStore()
{
    m_bChangePosted = false;
    const time_t now = m_clock();
    std::vector<int> due;
    if (m_next != 0 && m_next <= now)
        due = m_nextIds;
    m_handledUntil = std::max(m_handledUntil, now);
    Rearm();
    for (int id : due)
        m_run(id);
}
