#include "views/scheduler/task_manager.h"

#include "views/scheduler/scheduled_task.h"
#include "views/scheduler/task_clock.h"

#include "app/app_messages.h"
#include "app/dunmere_app.h"
#include "win32/debug.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <cstdint>
#include <cstdio>

namespace {

constexpr unsigned kMsPerMinute = 60000;

}  // namespace

// Single-shot Qt timers by id, and a queued call for the posted command.
class CTaskManager::QtTimerHost : public ITimerHost {
public:
    explicit QtTimerHost(CTaskManager* owner) : m_owner(owner) {}

    void SetTimer(UINT nId, unsigned nElapseMs) override
    {
        auto& timer = m_timers[nId];
        if (!timer) {
            timer = std::make_unique<QTimer>(m_owner);
            timer->setSingleShot(true);
            // A coarse timer may end a long duration minutes early (it keeps only to 5%).
            timer->setTimerType(Qt::PreciseTimer);
            QObject::connect(timer.get(), &QTimer::timeout, m_owner, [owner = m_owner, nId] { owner->OnTimer(nId); });
        }
        timer->start(static_cast<int>(std::min<unsigned>(nElapseMs, INT32_MAX)));
    }
    void KillTimer(UINT nId) override { m_timers.erase(nId); }
    void PostStartNextTask() override
    {
        QMetaObject::invokeMethod(
            m_owner, [owner = m_owner] { owner->OnStartNextTask(); }, Qt::QueuedConnection);
    }

private:
    CTaskManager* m_owner;
    std::map<UINT, std::unique_ptr<QTimer>> m_timers;
};

CTaskManager::CTaskManager(IStationList* pLocationList, QObject* pParent, ITimerHost* pTimers, LogSink log)
    : QObject(pParent),
      m_pLocationList(pLocationList),
      m_pOwnTimers(pTimers ? nullptr : std::make_unique<QtTimerHost>(this)),
      m_pTimers(pTimers ? pTimers : m_pOwnTimers.get()),
      m_log(std::move(log))
{
}

CTaskManager::~CTaskManager()
{
    for (const auto& task : m_lstTasks)
        m_pTimers->KillTimer(task->nLocationId);
}

void CTaskManager::Log(const std::string& text, int nKind)
{
    OutputDebugString(text.c_str());
    if (m_log) {
        m_log(text, nKind);
    } else if (CDunmereApp* app = GetDunmereApp()) {
        app->GetMainDirector()->AddLogEntry(text, nKind);
    }
}

QUEUED_TASK* CTaskManager::FindTask(UINT nLocationId)
{
    for (const auto& task : m_lstTasks) {
        if (task->nLocationId == nLocationId)
            return task.get();
    }
    return nullptr;
}

void CTaskManager::RemoveTask(std::list<std::unique_ptr<QUEUED_TASK>>::iterator it)
{
    m_pTimers->KillTimer((*it)->nLocationId);
    m_lstTasks.erase(it);
}

int CTaskManager::AddTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon)
{
    if (!m_pLocationList)
        return 0;
    if (FindTask(nLocationId))
        return 1;
    const int row = m_pLocationList->FindById(static_cast<long>(nLocationId));
    if (row < 0) {
        // Nothing could ever start it or report its end: it would block the queue.
        Log("Station " + std::to_string(nLocationId) + " is not in the station list; nothing was queued", LOG_ERROR);
        m_pTimers->KillTimer(nLocationId);
        return 0;
    }
    if (m_lstTasks.size() >= kMaxTasks) {
        char trace[80];
        std::snprintf(trace, sizeof trace, "Max task count(%d) reached, replacing last task",
                      static_cast<int>(kMaxTasks));
        OutputDebugString(trace);
        Log("The waiting request for station " + std::to_string(m_lstTasks.back()->nLocationId) +
                " was replaced by one for station " + std::to_string(nLocationId),
            LOG_NOTE);
        RemoveTask(std::prev(m_lstTasks.end()));
    }
    auto task = std::make_unique<QUEUED_TASK>();
    task->nLocationId = nLocationId;
    task->nAction = nAction;
    if (pLogon)
        task->pLogon = std::make_unique<LOGON_INFO>(*pLogon);
    m_lstTasks.push_back(std::move(task));
    if (m_pLocationList->CanPlay() && m_pLocationList->CanRecord(row))
        OnStartNextTask();
    return 1;
}

int CTaskManager::AddTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon)
{
    if (FindTask(nLocationId))
        return 1;
    // The time counts from now: waiting in the queue uses it up.
    m_pTimers->SetTimer(nLocationId, static_cast<unsigned>(std::max(nMinutes, 0)) * kMsPerMinute);
    const int result = AddTask(nLocationId, nAction, pLogon);
    if (!FindTask(nLocationId))
        m_pTimers->KillTimer(nLocationId);
    return result;
}

BOOL CTaskManager::GetQueuedTasks(std::list<int>& locationIds)
{
    for (const auto& task : m_lstTasks)
        locationIds.push_back(static_cast<int>(task->nLocationId));
    return TRUE;
}

void CTaskManager::OnStartNextTask()
{
    if (!m_pLocationList)
        return;
    // A station removed from the list while its request waited never starts
    // and never stops: drop it so it does not block the ones behind it.
    while (!m_lstTasks.empty() && m_pLocationList->FindById(static_cast<long>(m_lstTasks.front()->nLocationId)) < 0) {
        Log("Station " + std::to_string(m_lstTasks.front()->nLocationId) +
                " is no longer in the station list; its request was dropped",
            LOG_ERROR);
        RemoveTask(m_lstTasks.begin());
    }
    if (m_lstTasks.empty())
        return;
    QUEUED_TASK* task = m_lstTasks.front().get();
    const long station = static_cast<long>(task->nLocationId);
    task->bStarted = true;
    switch (task->nAction) {
    case ACTION_RECORD: m_pLocationList->RecordLocation(station, task->pLogon.get()); break;
    case ACTION_PLAY: m_pLocationList->PlayLocation(station, task->pLogon.get()); break;
    case ACTION_PLAY_RECORD:
        m_pLocationList->RecordLocation(station, nullptr);
        m_pLocationList->PlayLocation(station, task->pLogon.get());
        break;
    default: break;
    }
}

void CTaskManager::OnTimer(UINT nIDEvent)
{
    for (auto it = m_lstTasks.begin(); it != m_lstTasks.end(); ++it) {
        if ((*it)->nLocationId != nIDEvent)
            continue;
        m_pTimers->KillTimer(nIDEvent);
        if (!(*it)->bStarted) {
            // Its time ended while it waited: starting it now would run it without a limit.
            Log("The request for station " + std::to_string(nIDEvent) + " waited past its duration and was dropped",
                LOG_NOTE);
            m_lstTasks.erase(it);
            return;
        }
        m_pLocationList->StopPlayLocation(static_cast<long>(nIDEvent));
        m_pLocationList->StopRecordLocation(static_cast<long>(nIDEvent));
        return;  // it leaves the queue when the station list reports the stop
    }
}

void CTaskManager::OnPlayStarted(long) {}

void CTaskManager::OnRecordStarted(long) {}

void CTaskManager::OnLocationStopped(long nStationId, BOOL)
{
    for (auto it = m_lstTasks.begin(); it != m_lstTasks.end(); ++it) {
        if (static_cast<long>((*it)->nLocationId) == nStationId) {
            RemoveTask(it);
            break;
        }
    }
    if (!m_lstTasks.empty())
        m_pTimers->PostStartNextTask();
}

QObject* CreateTaskManager(IStationList* pStations, IScheduleView*, QWidget* pFrame)
{
    auto* manager = new CTaskManager(pStations, pFrame);
    // What the arming could not do reaches the log; it is done off the UI thread.
    SetProgramTaskReporter(manager, [manager](const std::string& error) { manager->Log(error, LOG_ERROR); });
    QObject::connect(manager, &QObject::destroyed, [] { SetProgramTaskReporter(nullptr, nullptr); });
    const std::string note = ArmProgramTasks();
    if (!note.empty()) {
        manager->Log(note, LOG_NOTE);
        auto* clock = new CTaskClock(
            &GetProgramTaskStore(),
            [](int nTaskId) {
                if (CDunmereApp* app = GetDunmereApp())
                    app->GetMainDirector()->ExecuteTask(nTaskId);
            },
            manager);
        SetProgramTaskListener([clock] { clock->OnStoreChanged(); });
        QObject::connect(clock, &QObject::destroyed, [] { SetProgramTaskListener(nullptr); });
    }
    return manager;
}
