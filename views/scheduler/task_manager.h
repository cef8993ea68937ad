// The queue of play and record requests: the station list and the scheduler
// queue a request here (through the director) while another station runs;
// the front station starts as soon as the station list is idle and leaves
// the queue when the station list reports that it stopped, and the next one
// starts on a later turn of the message loop. Requests for a station that is
// queued already join its run: each asks for play, record or both, for a
// time counted from the moment it was queued or without a limit, and an
// activity is stopped a few seconds after the last request that asked for
// it is over. What the user runs by hand (started before or beside the
// queue's start) is never stopped by a request's end. A request whose time
// ends while it still waits is dropped. At most two stations wait. Created
// by the director with the station list; UI thread only.
#pragma once

#include "app/services/station_services.h"
#include "app/services/task_services.h"

#include <QObject>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QTimer;

// One request of a station's run: what it asked for and until when.
struct TASK_REQUEST {
    int nAction = ACTION_PLAY;
    std::optional<long long> endMs;  // on the timer host's clock; none: until the station stops
    ITaskRunObserver* pObserver = nullptr;  // told what becomes of it, or null
    int nRunId = 0;
    bool bStarted = false;  // its station does what it asked
    bool bDeferred = false;  // it came while its station was going down: it waits for the next run
    bool bScheduled = false;  // a scheduled run's (AddTimedTask, AddRun), not a Play by hand
};

// One queued station.
struct QUEUED_TASK {
    UINT nLocationId = 0;  // also the id of its duration timer
    std::string strStation;  // how the log names it, taken when it was queued
    int nAction = ACTION_PLAY;  // every request's action together
    std::unique_ptr<LOGON_INFO> pLogon;  // the first copy given, or null
    bool bStarted = false;  // handed to the station list
    std::vector<TASK_REQUEST> requests;
    int nQueueActivities = 0;  // what the queue started itself (kPlayActivity, kRecordActivity)
    std::optional<long long> stopDueMs;  // when what no request holds any more is stopped
    std::optional<long long> timerDueMs;  // the end or stop its timer is set for
};

class CTaskManager : public QObject, public ITaskQueue, public ITaskObserver {
    Q_OBJECT
public:
    static constexpr UINT ID_START_NEXT_TASK = 80;
    static constexpr size_t kMaxTasks = 2;
    // What a station does, as bits.
    static constexpr int kPlayActivity = 1;
    static constexpr int kRecordActivity = 2;
    // An activity whose last request ended is stopped this much later: a
    // request handed over just as the last one ends (a timer's run of the
    // next entry comes up to a few seconds late) finds it still running.
    static constexpr long long kStopGraceMs = 5000;

    // The manager's timers and its posted start command; the default runs
    // them on Qt's event loop, tests on a clock of their own.
    class ITimerHost {
    public:
        virtual ~ITimerHost() = default;
        // A timer that calls OnTimer(nId) after nElapseMs; setting it again restarts it.
        virtual void SetTimer(UINT nId, unsigned nElapseMs) = 0;
        virtual void KillTimer(UINT nId) = 0;
        // OnStartNextTask on a later turn of the loop.
        virtual void PostStartNextTask() = 0;
        // Milliseconds on a steady clock.
        virtual long long NowMs() = 0;
    };
    // Where the manager's log lines go (text, LOG_KIND); by default the
    // director's program log.
    using LogSink = std::function<void(const std::string& text, int nKind)>;

    // pLocationList: borrowed, may be null (then nothing is queued).
    // pTimers: borrowed; null for Qt timers.
    explicit CTaskManager(IStationList* pLocationList, QObject* pParent = nullptr, ITimerHost* pTimers = nullptr,
                          LogSink log = nullptr);
    ~CTaskManager() override;

    int AddTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon) override;
    int AddTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon) override;
    int AddRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon, ITaskRunObserver* pObserver,
               int nRunId) override;
    void ForgetRunObserver(ITaskRunObserver* pObserver) override;
    BOOL GetQueuedTasks(std::list<int>& locationIds) override;
    ITaskObserver* GetTaskObserver() override { return this; }
    QUEUED_TASK* FindTask(UINT nLocationId);

    // Command 80: starts the front station.
    void OnStartNextTask();
    // The station's earliest request end is due.
    void OnTimer(UINT nIDEvent);

    void OnPlayStarted(long nStationId) override;
    void OnRecordStarted(long nStationId) override;
    void OnLocationStopped(long nStationId, BOOL bFailed) override;

    // A line for the program log (and the trace).
    void Log(const std::string& text, int nKind);

private:
    class QtTimerHost;
    using TaskList = std::list<std::unique_ptr<QUEUED_TASK>>;
    // A report for a run observer, made once the queue is consistent.
    struct RunReport {
        ITaskRunObserver* pObserver;
        int nRunId;
        bool bStarted;  // a start, else an end
        RUN_END how;
    };
    using Reports = std::vector<RunReport>;

    int AddRequest(UINT nLocationId, TASK_REQUEST request, const LOGON_INFO* pLogon);
    // The station's description, or its address when it has none.
    std::string StationText(UINT nLocationId);
    // The station and, for a run, its name, for the log.
    static std::string RequestText(const QUEUED_TASK& task, const TASK_REQUEST& request);
    // A scheduled run waits in the queue: a station run by hand is stopped
    // for it, and Plays by hand that would start before it are dropped.
    void MakeWayForScheduledRun();
    // Requests the station now serves (it does some of what they asked)
    // have started. What the station does.
    int MarkServedRequests(QUEUED_TASK& task, Reports& reports);
    // Asks the station list for the activities the station's requests want
    // and it does not do yet; requests it already serves have started.
    void StartActivities(QUEUED_TASK& task, Reports& reports);
    // Sets the station's timer to its earliest request end, or kills it.
    void ArmTimer(QUEUED_TASK& task);
    // Takes the station out of the queue; its requests are dropped.
    void RemoveTask(TaskList::iterator it, Reports& reports);
    static void Report(const Reports& reports);
    // The station reported a start: the requests it now serves have started.
    void OnStationStarted(long nStationId);

    IStationList* m_pLocationList;
    TaskList m_lstTasks;
    std::unique_ptr<ITimerHost> m_pOwnTimers;
    ITimerHost* m_pTimers;
    LogSink m_log;
    // The station the queue is starting: a Play of it that the station list
    // queues meanwhile is the queue's own.
    UINT m_nStartingStation = 0;
};

// The director's factory of the task queue: a manager for the station list,
// a child object of the main frame. As the scheduler's first part to exist
// it also arms the stored tasks; where no user manager runs it logs that
// they run only while the program is open, and runs them itself then.
QObject* CreateTaskManager(IStationList* pStations, IScheduleView* pScheduler, QWidget* pFrame);
