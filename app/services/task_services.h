// What the shell asks of the scheduler: the queue of play and record
// requests (the task manager the director creates and owns) and the
// scheduler view in PANE_SCHEDULER. UI thread only.
#pragma once

#include "app/services/station_services.h"

#include "win32/types.h"

#include <list>

// What a request or a schedule entry does.
enum SCHEDULE_ACTION : int {
    ACTION_RECORD = 0,
    ACTION_PLAY = 1,
    ACTION_PLAY_RECORD = 2,
};

// Sent to the scheduler view: opens a new schedule entry for a station.
// wParam: the station id; lParam: 0.
inline constexpr UINT WM_SCHEDULE_LOCATION = 0x900;

// The queue of play and record requests: at most two wait, one per station;
// the front one runs once the station list is idle.
class ITaskQueue {
public:
    // 0 without a station list; 1 otherwise, also when the station is queued
    // already. pLogon is copied; the caller keeps its own.
    virtual int AddTask(UINT nLocationId, int nAction, const LOGON_INFO* pLogon) = 0;
    // As AddTask; the station is stopped after nMinutes.
    virtual int AddTimedTask(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon) = 0;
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
