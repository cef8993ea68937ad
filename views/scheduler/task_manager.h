// The queue of play and record requests: the station list and the scheduler
// queue a request here (through the director) while another station runs;
// the front request starts as soon as the station list is idle and leaves
// the queue when the station list reports that its station stopped, and the
// next one starts on a later turn of the message loop. A timed request stops
// its station when its time, counted from the moment it was queued, is over;
// one whose time ends while it still waits is dropped. At most two requests
// wait, one per station. Created by the director with the station list; UI
// thread only.
#pragma once

#include "app/services/station_services.h"
#include "app/services/task_services.h"

#include <QObject>

#include <functional>
#include <list>
#include <map>
#include <memory>
#include <string>

class QTimer;

struct QUEUED_TASK {
    UINT nLocationId = 0;  // also the id of its duration timer
    int nAction = ACTION_PLAY;
    std::unique_ptr<LOGON_INFO> pLogon;  // the request's own copy, or null
    bool bStarted = false;
};

class CTaskManager : public QObject, public ITaskQueue, public ITaskObserver {
    Q_OBJECT
public:
    static constexpr UINT ID_START_NEXT_TASK = 80;
    static constexpr size_t kMaxTasks = 2;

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
    BOOL GetQueuedTasks(std::list<int>& locationIds) override;
    ITaskObserver* GetTaskObserver() override { return this; }
    QUEUED_TASK* FindTask(UINT nLocationId);

    // Command 80: starts the front request.
    void OnStartNextTask();
    // A request's duration is over.
    void OnTimer(UINT nIDEvent);

    void OnPlayStarted(long nStationId) override;
    void OnRecordStarted(long nStationId) override;
    void OnLocationStopped(long nStationId, BOOL bFailed) override;

    // A line for the program log (and the trace).
    void Log(const std::string& text, int nKind);

private:
    class QtTimerHost;

    void RemoveTask(std::list<std::unique_ptr<QUEUED_TASK>>::iterator it);

    IStationList* m_pLocationList;
    std::list<std::unique_ptr<QUEUED_TASK>> m_lstTasks;
    std::unique_ptr<ITimerHost> m_pOwnTimers;
    ITimerHost* m_pTimers;
    LogSink m_log;
};

// The director's factory of the task queue: a manager for the station list,
// a child object of the main frame. As the scheduler's first part to exist
// it also arms the stored tasks; where no user manager runs it logs that
// they run only while the program is open, and runs them itself then.
QObject* CreateTaskManager(IStationList* pStations, IScheduleView* pScheduler, QWidget* pFrame);
