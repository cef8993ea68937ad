/*
 * Turns a schedule entry into a task trigger and derives its next run and state from it.
 * GetNextRunTime passes the start and end through ToSystemTime into MakeTaskTrigger and asks
 * tasksched for the next firing; UpdateState stores that in NEXTRUN and picks STATE from it, the
 * dates and the last result. Times are local wall times with minute precision, converted to
 * instants only for the search. The text functions map the stored numbers to words for display.
 */
#include "views/scheduler/schedule_entry.h"

#include "tasksched/fire_time.h"

SYSTEMTIME ToSystemTime(const COleDateTime& date)
{
    // All zero at first, so an invalid date comes out as year 0, which MakeTaskTrigger reads as no
    // end date. Seconds are left at zero for valid dates as well.
    SYSTEMTIME time{};
    if (!date.IsValid())
        return time;
    time.wYear = static_cast<WORD>(date.GetYear());
    time.wMonth = static_cast<WORD>(date.GetMonth());
    time.wDay = static_cast<WORD>(date.GetDay());
    time.wHour = static_cast<WORD>(date.GetHour());
    time.wMinute = static_cast<WORD>(date.GetMinute());
    return time;
}

// The data words are unpacked by kind. A weekly dwData1 of 0x00220002 means every 2 weeks (low
// word) on bits 1 and 5 (high word), Monday and Friday. A monthly dwData2 of 0x4000 has bit 14
// set, the 15th. A once trigger ignores both words.
TASK_TRIGGER MakeTaskTrigger(const SYSTEMTIME& start, const SYSTEMTIME& end, int nKind, DWORD dwData1, DWORD dwData2)
{
    TASK_TRIGGER trigger{};
    trigger.cbTriggerSize = sizeof(TASK_TRIGGER);
    trigger.wBeginYear = start.wYear;
    trigger.wBeginMonth = start.wMonth;
    trigger.wBeginDay = start.wDay;
    trigger.wStartHour = start.wHour;
    trigger.wStartMinute = start.wMinute;
    if (end.wYear != 0) {
        trigger.rgFlags = TASK_TRIGGER_FLAG_HAS_END_DATE;
        trigger.wEndYear = end.wYear;
        trigger.wEndMonth = end.wMonth;
        trigger.wEndDay = end.wDay;
    }
    switch (nKind) {
    case TRIGGER_DAILY:
        trigger.TriggerType = TASK_TIME_TRIGGER_DAILY;
        trigger.Type.Daily.DaysInterval = static_cast<WORD>(dwData1 & 0xFFFF);
        break;
    case TRIGGER_WEEKLY:
        trigger.TriggerType = TASK_TIME_TRIGGER_WEEKLY;
        trigger.Type.Weekly.WeeksInterval = static_cast<WORD>(dwData1 & 0xFFFF);
        trigger.Type.Weekly.rgfDaysOfTheWeek = static_cast<WORD>(dwData1 >> 16);
        break;
    case TRIGGER_MONTHLY:
        trigger.TriggerType = TASK_TIME_TRIGGER_MONTHLYDATE;
        trigger.Type.MonthlyDate.rgfDays = dwData2;
        trigger.Type.MonthlyDate.rgfMonths = static_cast<WORD>(dwData1 >> 16);
        break;
    default: trigger.TriggerType = TASK_TIME_TRIGGER_ONCE; break;
    }
    return trigger;
}

const char* GetActionText(int nAction)
{
    switch (nAction) {
    case ACTION_RECORD: return "Record";
    case ACTION_PLAY: return "Play";
    case ACTION_PLAY_RECORD: return "Play & Record";
    default: return "";
    }
}

const char* GetStateText(int nState)
{
    // Indexed by ENTRY_STATE, so the order must follow the enum, and a new last state needs a text
    // here and a new upper bound below.
    static const char* const texts[] = {"Scheduled", "Expired", "Inactive", "Running", "Finished"};
    return nState >= 0 && nState <= ENTRY_FINISHED ? texts[nState] : "";
}

const char* GetShutdownText(int nKind)
{
    static const char* const texts[] = {"Power Off", "Restart", "Suspend", "Hibernate", "Log off"};
    // SHUTDOWN_NONE lies past the bound and gives an empty text.
    return nKind >= 0 && nKind <= SHUTDOWN_LOGOFF ? texts[nKind] : "";
}

CScheduleEntry& CScheduleEntry::operator=(const CScheduleEntry& other)
{
    if (this == &other)
        return *this;
    // The base assignment below overwrites every field, so this entry's own name is set aside and
    // put back afterwards. The copy constructor, by contrast, takes the name, STATE and NEXTRUN as
    // well.
    std::string name = std::move(NAME);
    SCHEDULE_ENTRY::operator=(other);
    NAME = std::move(name);
    NEXTRUN = GetNextRunTime();
    return *this;
}

COleDateTime CScheduleEntry::GetNextRunTime(const COleDateTime& now) const
{
    if (!STARTDATE.IsValid() || TRIGGER < TRIGGER_ONCE || TRIGGER > TRIGGER_MONTHLY)
        return COleDateTime::Null();
    // A once trigger has no later firing, so its past start is returned instead of a null date. A
    // valid result therefore does not mean that a run is still to come; UpdateState checks the
    // start itself.
    if (TRIGGER == TRIGGER_ONCE && STARTDATE <= now)
        return STARTDATE;
    const TASK_TRIGGER trigger =
        MakeTaskTrigger(ToSystemTime(STARTDATE), ToSystemTime(ENDDATE), TRIGGER, TRIGGERDATA1, TRIGGERDATA2);
    // A run due in this very second is still the next one.
    const time_t instant = tasksched::WallTimeToInstant(
                               {now.GetYear(), now.GetMonth(), now.GetDay(), now.GetHour(), now.GetMinute()}) +
        now.GetSecond();
    // The search begins one second early: at 10:00:00 it asks from 09:59:59, so a run due at 10:00
    // is found.
    const std::optional<time_t> next = tasksched::NextFireTime(trigger, instant - 1);
    if (!next)
        return COleDateTime::Null();
    const tasksched::WallTime wall = tasksched::InstantToWallTime(*next);
    return COleDateTime(wall.year, wall.month, wall.day, wall.hour, wall.minute, 0);
}

// A once-entry run in the very second it starts is over all the same.
bool CScheduleEntry::RanSinceStart() const
{
    // Success alone is not enough: an entry that ran on 1 March and was then moved to 5 March has
    // not run since its new start, and stays scheduled until then.
    return SUCCEEDED && EXECUTEDATE.IsValid() && !(EXECUTEDATE < STARTDATE);
}

void CScheduleEntry::UpdateState(const COleDateTime& now)
{
    // A running entry keeps both STATE and NEXTRUN; it leaves this state only when STATE is set
    // from outside, as SetState does.
    if (STATE == ENTRY_RUNNING)
        return;
    NEXTRUN = GetNextRunTime(now);
    if (!STARTDATE.IsValid()) {
        // Tested first, because without a valid start NEXTRUN is null too and the entry would
        // otherwise count as expired or finished.
        STATE = ENTRY_INACTIVE;
    } else if ((TRIGGER == TRIGGER_ONCE && (STARTDATE < now || RanSinceStart())) || !NEXTRUN.IsValid() ||
               (ENDDATE.IsValid() && now.GetDatePart() > ENDDATE.GetDatePart())) {
        // Reached when no run is left: a once-entry past its start or already run, no next firing,
        // or a day after the end date. Only dates are compared for the end, so an end of 10 March
        // 00:00 is not over at 18:00 that day. The last result then tells finished from expired.
        STATE = SUCCEEDED ? ENTRY_FINISHED : ENTRY_EXPIRED;
    } else {
        STATE = ENTRY_SCHEDULED;
    }
}
