// A schedule entry: the station, action and trigger of a scheduled run and
// what to do around it (SCHEDULE_ENTRY, kept in tasks.xml and the task
// store), with its shown state and next run (CScheduleEntry). The scheduler
// view keeps one per row; the entry dialog edits a copy. UI thread.
//
// The next run shown is the firing of the task store's trigger that arms
// the entry (one rule for both): a local wall time, a month day that a
// month lacks skipped, the end day counted whole whatever time of day the
// end date carries.
#pragma once

#include "views/scheduler/ole_date_time.h"
#include "app/services/task_services.h"

#include "tasksched/task_trigger.h"
#include "win32/types.h"

#include <string>

enum ENTRY_STATE : int {
    ENTRY_SCHEDULED = 0,
    ENTRY_EXPIRED = 1,
    ENTRY_INACTIVE = 2,
    ENTRY_RUNNING = 3,
    ENTRY_FINISHED = 4,
};

// The task store's trigger type plus one.
enum TRIGGER_KIND : int {
    TRIGGER_ONCE = 1,
    TRIGGER_DAILY = 2,
    TRIGGER_WEEKLY = 3,
    TRIGGER_MONTHLY = 4,
};

enum SHUTDOWN_KIND : int {
    SHUTDOWN_POWEROFF = 0,
    SHUTDOWN_RESTART = 1,
    SHUTDOWN_SUSPEND = 2,
    SHUTDOWN_HIBERNATE = 3,
    SHUTDOWN_LOGOFF = 4,
    SHUTDOWN_NONE = 5,
};

// "Record", "Play", "Play & Record"; empty for another value.
const char* GetActionText(int nAction);
// "Scheduled", "Expired", "Inactive", "Running", "Finished".
const char* GetStateText(int nState);
// "Power Off", "Restart", "Suspend", "Hibernate", "Log off".
const char* GetShutdownText(int nKind);

// The task store's trigger of a start (year 0: none), an end date (year 0:
// none), a TRIGGER_KIND (another value: once) and its words.
TASK_TRIGGER MakeTaskTrigger(const SYSTEMTIME& start, const SYSTEMTIME& end, int nKind, DWORD dwData1, DWORD dwData2);
// The date and the hour and minute of a valid date; year 0 for another.
SYSTEMTIME ToSystemTime(const COleDateTime& date);

struct SCHEDULE_ENTRY {
    int ID = 0;
    int IDLOCATION = 0;
    std::string NAME;
    int TRIGGER = 0;
    int ACTION = 0;
    // Daily: the interval. Weekly: low word the interval in weeks, high word
    // the weekdays (bit 0 Sunday). Monthly: high word the months (bit 0 January).
    unsigned TRIGGERDATA1 = 0;
    // Monthly: bit d - 1 for day d.
    unsigned TRIGGERDATA2 = 0;
    int PARAMACTION = 0;
    int DURATION = 0;  // minutes, -1 none
    int SUCCEEDED = 0;
    COleDateTime EXECUTEDATE = COleDateTime::Null();
    COleDateTime SCHEDULEDATE = COleDateTime::Null();
    COleDateTime STARTDATE = COleDateTime::Null();
    COleDateTime ENDDATE = COleDateTime::Null();
    int DIALUP = 0;
    int HANGUP = 0;
    int SHUTDOWN = SHUTDOWN_NONE;
    int SHUTDOWNDELAY = 30;  // seconds
    int REDIALATTEMPTS = 99;
    std::string CONNECTION;
    int AUTHORISATION = 0;
    std::string LOGIN;
    std::string PASSWORD;  // in memory only; protected in tasks.xml
};

class CScheduleEntry : public SCHEDULE_ENTRY {
public:
    CScheduleEntry() = default;
    CScheduleEntry(const CScheduleEntry&) = default;
    // Copies every stored field but NAME, keeps STATE and computes NEXTRUN.
    CScheduleEntry& operator=(const CScheduleEntry& other);

    // The first firing from now on (a once-entry's start when it is past),
    // or a null date.
    COleDateTime GetNextRunTime() const { return GetNextRunTime(COleDateTime::GetCurrentTime()); }
    COleDateTime GetNextRunTime(const COleDateTime& now) const;
    // NEXTRUN and STATE anew, except while running.
    void UpdateState() { UpdateState(COleDateTime::GetCurrentTime()); }
    void UpdateState(const COleDateTime& now);
    int GetState() const { return STATE; }
    void SetState(int nState) { STATE = nState; }

    int STATE = ENTRY_INACTIVE;
    COleDateTime NEXTRUN = COleDateTime::Null();

private:
    bool RanSinceStart() const;
};
