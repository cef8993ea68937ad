#include "views/scheduler/task_manager.h"

#include "views/scheduler/scheduled_task.h"
#include "views/scheduler/task_clock.h"

#include "app/app_messages.h"
#include "app/dunmere_app.h"
#include "win32/debug.h"

#include <QTimer>
#include <QWidget>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>

namespace {

constexpr long long kMsPerMinute = 60000;

int activitiesOf(int nAction)
{
    switch (nAction) {
    case ACTION_RECORD: return CTaskManager::kRecordActivity;
    case ACTION_PLAY: return CTaskManager::kPlayActivity;
    case ACTION_PLAY_RECORD: return CTaskManager::kPlayActivity | CTaskManager::kRecordActivity;
    default: return 0;
    }
}

// What the requests that take part in the station's run ask for together.
int wantedActivities(const QUEUED_TASK& task)
{
    int wanted = 0;
    for (const TASK_REQUEST& request : task.requests)
        if (!request.bDeferred)
            wanted |= activitiesOf(request.nAction);
    return wanted;
}

// The action of every request together; the first one's when none asks for anything.
int combinedAction(const QUEUED_TASK& task)
{
    int activities = 0;
    for (const TASK_REQUEST& request : task.requests)
        activities |= activitiesOf(request.nAction);
    switch (activities) {
    case CTaskManager::kRecordActivity: return ACTION_RECORD;
    case CTaskManager::kPlayActivity: return ACTION_PLAY;
    case CTaskManager::kPlayActivity | CTaskManager::kRecordActivity: return ACTION_PLAY_RECORD;
    default: return task.requests.empty() ? task.nAction : task.requests.front().nAction;
    }
}

int rowActivities(IStationList& stations, int nRow)
{
    if (nRow < 0)
        return 0;
    return (stations.IsPlaying(nRow) ? CTaskManager::kPlayActivity : 0) |
        (stations.IsRecording(nRow) ? CTaskManager::kRecordActivity : 0);
}

// A scheduled run takes part in the station's run, or waits for it.
bool servesScheduledRun(const QUEUED_TASK& task)
{
    return std::any_of(task.requests.begin(), task.requests.end(),
                       [](const TASK_REQUEST& request) { return request.bScheduled && !request.bDeferred; });
}

std::string runName(const TASK_REQUEST& request)
{
    return request.pObserver ? request.pObserver->GetRunName(request.nRunId) : std::string();
}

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
    long long NowMs() override
    {
        return std::chrono::duration_cast<std::chrono::milliseconds>(
                   std::chrono::steady_clock::now().time_since_epoch())
            .count();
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

void CTaskManager::Report(const Reports& reports)
{
    for (const RunReport& report : reports) {
        if (!report.pObserver)
            continue;
        if (report.bStarted)
            report.pObserver->OnRunStarted(report.nRunId);
        else
            report.pObserver->OnRunEnded(report.nRunId, report.how);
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

void CTaskManager::RemoveTask(TaskList::iterator it, Reports& reports)
{
    m_pTimers->KillTimer((*it)->nLocationId);
    for (const TASK_REQUEST& request : (*it)->requests)
        reports.push_back({request.pObserver, request.nRunId, false, RUN_END::Dropped});
    m_lstTasks.erase(it);
}

void CTaskManager::ArmTimer(QUEUED_TASK& task)
{
    std::optional<long long> earliest = task.stopDueMs;
    for (const TASK_REQUEST& request : task.requests)
        if (request.endMs && (!earliest || *request.endMs < *earliest))
            earliest = request.endMs;
    task.timerDueMs = earliest;
    if (!earliest) {
        m_pTimers->KillTimer(task.nLocationId);
        return;
    }
    const long long remainingMs = std::max(0LL, *earliest - m_pTimers->NowMs());
    m_pTimers->SetTimer(task.nLocationId, static_cast<unsigned>(std::min<long long>(remainingMs, UINT32_MAX)));
}

int CTaskManager::AddTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon)
{
    TASK_REQUEST request;
    request.nAction = nAction;
    return AddRequest(nLocationId, request, pLogon);
}

int CTaskManager::AddTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon)
{
    return AddRun(nLocationId, nAction, std::max(nMinutes, 0), pLogon, nullptr, 0);
}

std::string CTaskManager::StationText(UINT nLocationId)
{
    LOCATION_ENTRY entry;
    if (m_pLocationList && m_pLocationList->GetLocation(nLocationId, &entry)) {
        if (!entry.Description.empty())
            return entry.Description;
        if (!entry.URL.empty())
            return entry.URL;
    }
    return "station " + std::to_string(nLocationId);
}

std::string CTaskManager::RequestText(const QUEUED_TASK& task, const TASK_REQUEST& request)
{
    const std::string name = runName(request);
    return task.strStation + (name.empty() ? std::string() : " (scheduled task " + name + ")");
}

int CTaskManager::AddRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon,
                         ITaskRunObserver* pObserver, int nRunId)
{
    TASK_REQUEST request;
    request.nAction = nAction;
    // The time counts from now: waiting in the queue uses it up.
    if (nMinutes >= 0)
        request.endMs = m_pTimers->NowMs() + nMinutes * kMsPerMinute;
    request.pObserver = pObserver;
    request.nRunId = nRunId;
    request.bScheduled = true;
    return AddRequest(nLocationId, request, pLogon);
}

void CTaskManager::ForgetRunObserver(ITaskRunObserver* pObserver)
{
    for (const auto& task : m_lstTasks)
        for (TASK_REQUEST& request : task->requests)
            if (request.pObserver == pObserver)
                request.pObserver = nullptr;
}

int CTaskManager::AddRequest(UINT nLocationId, TASK_REQUEST request, const LOGON_INFO* pLogon)
{
    if (!m_pLocationList)
        return 0;
    const int row = m_pLocationList->FindById(static_cast<long>(nLocationId));
    if (row < 0) {
        // Nothing could ever start it or report its end: it would block the
        // queue. A run's caller says which entry did not run.
        if (!request.pObserver)
            Log("Station " + std::to_string(nLocationId) + " is not in the station list; nothing was queued",
                LOG_ERROR);
        return 0;
    }
    // While the queue starts a station, the station list queues a Play of it
    // when another station still runs or goes down: that request is the
    // queue's own, and the station starts once the other one has stopped.
    if (nLocationId == m_nStartingStation && !request.bScheduled)
        return 1;
    Reports reports;
    if (QUEUED_TASK* task = FindTask(nLocationId)) {
        // The station's run is shared. A run that is going down takes no
        // more starts: the request waits for the station's stop and starts
        // it again.
        const bool running = rowActivities(*m_pLocationList, row) != 0;
        request.bDeferred = task->bStarted && !running;
        if (!task->pLogon && pLogon)
            task->pLogon = std::make_unique<LOGON_INFO>(*pLogon);
        task->requests.push_back(request);
        task->nAction = combinedAction(*task);
        ArmTimer(*task);
        if (task->bStarted && running)
            StartActivities(*task, reports);
        Report(reports);
        MakeWayForScheduledRun();
        return 1;
    }
    if (m_lstTasks.size() >= kMaxTasks) {
        char trace[80];
        std::snprintf(trace, sizeof trace, "Max task count(%d) reached, replacing last task",
                      static_cast<int>(kMaxTasks));
        OutputDebugString(trace);
        const QUEUED_TASK& replaced = *m_lstTasks.back();
        Log("The waiting request for " +
                (replaced.requests.empty() ? replaced.strStation : RequestText(replaced, replaced.requests.front())) +
                " was replaced by one for " + StationText(nLocationId),
            LOG_NOTE);
        RemoveTask(std::prev(m_lstTasks.end()), reports);
    }
    auto task = std::make_unique<QUEUED_TASK>();
    task->nLocationId = nLocationId;
    task->strStation = StationText(nLocationId);
    task->nAction = request.nAction;
    if (pLogon)
        task->pLogon = std::make_unique<LOGON_INFO>(*pLogon);
    task->requests.push_back(request);
    QUEUED_TASK& added = *task;
    m_lstTasks.push_back(std::move(task));
    ArmTimer(added);
    Report(reports);
    if (m_pLocationList->CanPlay() && m_pLocationList->CanRecord(row))
        OnStartNextTask();
    else
        MakeWayForScheduledRun();
    return 1;
}

BOOL CTaskManager::GetQueuedTasks(std::list<int>& locationIds)
{
    for (const auto& task : m_lstTasks)
        locationIds.push_back(static_cast<int>(task->nLocationId));
    return TRUE;
}

int CTaskManager::MarkServedRequests(QUEUED_TASK& task, Reports& reports)
{
    const int running = rowActivities(*m_pLocationList, m_pLocationList->FindById(static_cast<long>(task.nLocationId)));
    for (TASK_REQUEST& request : task.requests) {
        if (!request.bStarted && !request.bDeferred && (activitiesOf(request.nAction) & running) != 0) {
            request.bStarted = true;
            reports.push_back({request.pObserver, request.nRunId, true, {}});
        }
    }
    return running;
}

void CTaskManager::StartActivities(QUEUED_TASK& task, Reports& reports)
{
    const long station = static_cast<long>(task.nLocationId);
    const int running = MarkServedRequests(task, reports);
    const int missing = wantedActivities(task) & ~running;
    task.nQueueActivities |= missing;
    const LOGON_INFO* logon = task.pLogon.get();
    // With both, the login pair goes with the play call only.
    if (missing == (kPlayActivity | kRecordActivity)) {
        m_pLocationList->RecordLocation(station, nullptr);
        m_pLocationList->PlayLocation(station, logon);
    } else if (missing == kRecordActivity) {
        m_pLocationList->RecordLocation(station, logon);
    } else if (missing == kPlayActivity) {
        m_pLocationList->PlayLocation(station, logon);
    }
}

void CTaskManager::OnStartNextTask()
{
    if (!m_pLocationList)
        return;
    Reports reports;
    // A station removed from the list while its request waited never starts
    // and never stops: drop it so it does not block the ones behind it.
    while (!m_lstTasks.empty() && m_pLocationList->FindById(static_cast<long>(m_lstTasks.front()->nLocationId)) < 0) {
        const QUEUED_TASK& gone = *m_lstTasks.front();
        Log((gone.requests.empty() ? gone.strStation : RequestText(gone, gone.requests.front())) +
                " is no longer in the station list; its request was dropped",
            LOG_ERROR);
        RemoveTask(m_lstTasks.begin(), reports);
    }
    if (m_lstTasks.empty()) {
        Report(reports);
        return;
    }
    QUEUED_TASK& task = *m_lstTasks.front();
    // A scheduled run does not start over another station that runs: the
    // station list would stop it only after asking the user about its
    // recording. The station makes way instead, or the run waits behind it,
    // and starts on its stop report.
    const UINT active = m_pLocationList->GetLocationId(kActiveRow);
    if (!task.bStarted && servesScheduledRun(task) && active != 0 && active != task.nLocationId) {
        Report(reports);
        MakeWayForScheduledRun();
        return;
    }
    task.bStarted = true;
    m_nStartingStation = task.nLocationId;
    StartActivities(task, reports);
    m_nStartingStation = 0;
    Report(reports);
    // A start the station list refused at once (an address it will not
    // take, a manager that failed) brings no stop report: end the run here,
    // or it would hold the queue for ever. A list that is busy again has
    // queued the request anew instead.
    const long station = static_cast<long>(task.nLocationId);
    if (rowActivities(*m_pLocationList, m_pLocationList->FindById(station)) == 0 && m_pLocationList->CanPlay())
        OnLocationStopped(station, TRUE);
    MakeWayForScheduledRun();
}

void CTaskManager::MakeWayForScheduledRun()
{
    if (!m_pLocationList)
        return;
    const auto waiting = std::find_if(m_lstTasks.begin(), m_lstTasks.end(),
                                      [](const auto& task) { return !task->bStarted && servesScheduledRun(*task); });
    if (waiting == m_lstTasks.end())
        return;
    const QUEUED_TASK& run = **waiting;
    const UINT runStation = run.nLocationId;
    const auto scheduled = std::find_if(run.requests.begin(), run.requests.end(),
                                        [](const TASK_REQUEST& request) { return request.bScheduled; });
    std::string name = runName(*scheduled);
    if (name.empty())
        name = run.strStation;
    const std::string reason = " for the scheduled task " + name;

    // A Play by hand that would start before it would only be stopped again.
    Reports reports;
    for (auto it = m_lstTasks.begin(); it != waiting;) {
        const auto next = std::next(it);
        if (!(*it)->bStarted && !servesScheduledRun(**it)) {
            Log("Stopped " + (*it)->strStation + reason, LOG_NOTE);
            RemoveTask(it, reports);
        }
        it = next;
    }
    Report(reports);

    // A station the queue runs for a scheduled run, or is about to stop, is
    // waited for; one the user runs (by hand, or a Play the queue started
    // for the user) never ends by itself, so it is stopped as on any Stop.
    const UINT active = m_pLocationList->GetLocationId(kActiveRow);
    if (active == 0 || active == runStation)
        return;
    if (const QUEUED_TASK* own = FindTask(active); own && own->bStarted && (servesScheduledRun(*own) || own->stopDueMs))
        return;
    Log("Stopped " + StationText(active) + reason, LOG_NOTE);
    m_pLocationList->StopRecordLocation(static_cast<long>(active));
    m_pLocationList->StopPlayLocation(static_cast<long>(active));
}

void CTaskManager::OnTimer(UINT nIDEvent)
{
    auto it = std::find_if(m_lstTasks.begin(), m_lstTasks.end(),
                           [nIDEvent](const auto& task) { return task->nLocationId == nIDEvent; });
    if (it == m_lstTasks.end())
        return;  // a timer whose request is gone
    QUEUED_TASK& task = **it;
    m_pTimers->KillTimer(nIDEvent);
    if (!task.timerDueMs)
        return;
    if (m_pTimers->NowMs() < *task.timerDueMs) {
        ArmTimer(task);  // a timer cut short (the longest it takes) goes on
        return;
    }
    const long long due = *task.timerDueMs;
    Reports reports;
    for (auto request = task.requests.begin(); request != task.requests.end();) {
        if (!request->endMs || *request->endMs > due) {
            ++request;
            continue;
        }
        const bool reached = task.bStarted && !request->bDeferred;
        if (!reached) {
            // Its time ended while it waited: starting it now would run it without a limit.
            Log("The request for " + RequestText(task, *request) + " waited past its duration and was dropped",
                LOG_NOTE);
        }
        reports.push_back({request->pObserver, request->nRunId, false, reached ? RUN_END::TimeOver : RUN_END::Dropped});
        request = task.requests.erase(request);
    }
    if (!task.bStarted && task.requests.empty()) {
        m_lstTasks.erase(it);
        Report(reports);
        return;
    }
    // What the queue started and no request holds any more is stopped once
    // the grace is over; the station leaves the queue when the station list
    // reports its stop.
    int stop = 0;
    if (task.bStarted) {
        const int unheld = task.nQueueActivities & ~wantedActivities(task);
        if (task.stopDueMs && *task.stopDueMs <= due) {
            stop = unheld;
            task.stopDueMs.reset();
        } else if (unheld != 0 && !task.stopDueMs) {
            task.stopDueMs = due + kStopGraceMs;
        }
        task.nQueueActivities &= ~stop;
    }
    ArmTimer(task);
    Report(reports);
    const long station = static_cast<long>(nIDEvent);
    if (stop & kPlayActivity)
        m_pLocationList->StopPlayLocation(station);
    if (stop & kRecordActivity)
        m_pLocationList->StopRecordLocation(station);
    // What goes on now is the user's alone, and a run may wait for it.
    MakeWayForScheduledRun();
}

void CTaskManager::OnStationStarted(long nStationId)
{
    QUEUED_TASK* task = FindTask(static_cast<UINT>(nStationId));
    if (!task || !task->bStarted)
        return;
    Reports reports;
    MarkServedRequests(*task, reports);
    Report(reports);
}

void CTaskManager::OnPlayStarted(long nStationId) { OnStationStarted(nStationId); }

void CTaskManager::OnRecordStarted(long nStationId) { OnStationStarted(nStationId); }

void CTaskManager::OnLocationStopped(long nStationId, BOOL)
{
    Reports reports;
    auto it = std::find_if(m_lstTasks.begin(), m_lstTasks.end(), [nStationId](const auto& task) {
        return static_cast<long>(task->nLocationId) == nStationId;
    });
    if (it != m_lstTasks.end()) {
        QUEUED_TASK& task = **it;
        std::vector<TASK_REQUEST> deferred;
        for (TASK_REQUEST& request : task.requests) {
            if (request.bDeferred)
                deferred.push_back(request);
            else
                reports.push_back({request.pObserver, request.nRunId, false,
                                   task.bStarted ? RUN_END::StationStopped : RUN_END::Dropped});
        }
        std::unique_ptr<LOGON_INFO> logon = std::move(task.pLogon);
        const UINT station = task.nLocationId;
        std::string stationText = std::move(task.strStation);
        m_pTimers->KillTimer(station);
        m_lstTasks.erase(it);
        if (!deferred.empty()) {
            // Requests that came while the station went down start it anew.
            auto again = std::make_unique<QUEUED_TASK>();
            again->nLocationId = station;
            again->strStation = std::move(stationText);
            again->pLogon = std::move(logon);
            for (TASK_REQUEST& request : deferred) {
                request.bDeferred = false;
                again->requests.push_back(request);
            }
            again->nAction = combinedAction(*again);
            QUEUED_TASK& added = *again;
            m_lstTasks.push_back(std::move(again));
            ArmTimer(added);
        }
    }
    if (!m_lstTasks.empty())
        m_pTimers->PostStartNextTask();
    Report(reports);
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
