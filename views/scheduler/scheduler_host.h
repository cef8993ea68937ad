// What the scheduler view, its dialogs and its runs need of the rest of the
// program: the log, the stations, the queue of play and record requests,
// message boxes, the dial-up service and the power control. The program's
// host reaches them through the director; tests give their own. UI thread.
#pragma once

#include "app/services/station_services.h"
#include "app/services/task_services.h"
#include "app/services/view_factories.h"

#include "power/power_control.h"
#include "ras/ras.h"
#include "win32/types.h"

#include <list>
#include <string>

class QWidget;

// Message box buttons and icons, and the answers.
enum : UINT {
    MB_OK = 0x0,
    MB_YESNO = 0x4,
    MB_ICONERROR = 0x10,
    MB_ICONQUESTION = 0x20,
};
inline constexpr int IDYES = 6;
inline constexpr int IDNO = 7;

class ISchedulerHost {
public:
    // nKind: LOG_ERROR, LOG_INFO...
    virtual void AddLogEntry(const std::string& text, int nKind, BOOL bShowLog) = 0;
    // One new entry per station, in the station list's order; the caller deletes them.
    virtual int GetAllLocations(std::list<LOCATION_ENTRY*>& locations) = 0;
    // A run of the task queue (ITaskQueue::AddRun); 0 when nothing was queued.
    virtual int QueueRun(UINT nLocationId, int nAction, int nMinutes, const LOGON_INFO* pLogon,
                         ITaskRunObserver* pObserver, int nRunId) = 0;
    // The queue tells pObserver nothing more.
    virtual void ForgetRuns(ITaskRunObserver* pObserver) = 0;
    // Whether the station list's row (kActiveRow: the active one) records.
    virtual BOOL IsRecording(int nRow) = 0;
    // A modal message box; IDOK, IDYES or IDNO.
    virtual int MessageBox(QWidget* pParent, const std::string& text, UINT nType) = 0;
    virtual ras::IRasService* GetRasService() = 0;
    // Null for the login manager's.
    virtual power::IPowerControl* GetPowerControl() = 0;

protected:
    ~ISchedulerHost() = default;
};

// The program's host, over the director.
ISchedulerHost& GetProgramSchedulerHost();
