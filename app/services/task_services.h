// What the shell asks of the scheduler: the queue of play and record
// requests (the task manager the director creates and owns) and the
// scheduler view in PANE_SCHEDULER. UI thread only.
#pragma once

#include "app/services/station_services.h"

#include "win32/types.h"

#include <functional>
#include <list>
#include <optional>
#include <string>

// What a request or a schedule entry does.
enum SCHEDULE_ACTION : int {
    ACTION_RECORD = 0,
    ACTION_PLAY = 1,
    ACTION_PLAY_RECORD = 2,
};

// Said when a task number has no schedule entry.
inline std::string NoScheduledTaskText(int nTaskId) { return "There is no scheduled task " + std::to_string(nTaskId); }

// Whether the user's task file holds the entry with that number; empty when
// the file is there but cannot tell. A start for a task asks it before it
// runs the task or hands it over.
using TaskLookup = std::function<std::optional<bool>(int nTaskId)>;

// Sent to the scheduler view: opens a new schedule entry for a station.
// wParam: the station id; lParam: 0.
inline constexpr UINT WM_SCHEDULE_LOCATION = 0x900;

// How a run queued with ITaskQueue::AddRun ended.
enum class RUN_END : int {
    StationStopped,  // its station stopped: at its end, by hand, or failing
    TimeOver,  // its time is over; its station stops, or goes on for another request or the user
    Dropped,  // it never reached its station: replaced, out of time while it waited, or the station is gone
};

// Told by the task queue what became of the runs queued with AddRun. UI thread.
class ITaskRunObserver {
public:
    // The station does what the run asked for: it started, or already did.
    virtual void OnRunStarted(int nRunId) = 0;
    // The last word on the run.
    virtual void OnRunEnded(int nRunId, RUN_END how) = 0;
    // How the log names the run: its entry's name, or its station's address.
    virtual std::string GetRunName(int nRunId) = 0;

protected:
    ~ITaskRunObserver() = default;
};

// The queue of play and record requests: at most two stations wait, the
// front one runs once the station list is idle. Requests for a station that
// is queued already share its run: each activity (play, record) goes on
// until the last request that asked for it ends, and what the user runs by
// hand is never stopped by a request's end. A scheduled run (AddTimedTask,
// AddRun) does not wait for another station the user runs by hand: that
// one is stopped; it waits only behind a station the queue runs for a
// scheduled run.
class ITaskQueue {
public:
    // 0 without a station list or for a station that is not in it; 1
    // otherwise. pLogon is copied; the caller keeps its own.
    virtual int AddTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon) = 0;
    // As AddTask; the request ends nMinutes after it was queued.
    virtual int AddTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon) = 0;
    // As AddTimedTask (nMinutes -1: no limit) for a run that pObserver is
    // told of under nRunId.
    virtual int AddRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon,
                       ITaskRunObserver* pObserver, int nRunId) = 0;
    // pObserver is told nothing more.
    virtual void ForgetRunObserver(ITaskRunObserver* pObserver) = 0;
    // Appends the station ids of the queued requests, front first; TRUE.
    virtual BOOL GetQueuedTasks(std::list<int>& locationIds) = 0;
    // The queue's observer of station runs, registered with the station list.
    virtual ITaskObserver* GetTaskObserver() = 0;

protected:
    ~ITaskQueue() = default;
};

// The scheduler view as the shell reaches it.
class IScheduleView {
public:
    // Runs the schedule entry with that number (nothing for 0 or an unknown one).
    virtual void ExecuteTask(int nTaskId) = 0;
    // Opens a new schedule entry preset to the station (WM_SCHEDULE_LOCATION).
    virtual void ScheduleLocation(UINT nStationId) = 0;
    // The view's observer of station runs, registered after the task queue's.
    virtual ITaskObserver* GetTaskObserver() = 0;

protected:
    ~IScheduleView() = default;
};
