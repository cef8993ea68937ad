#include "views/scheduler/schedule_entry.h"

namespace {

// Jumps a search that starts far in the past close to now: whole steps of
// stepDays that end before now are skipped, keeping one in hand.
long stepsToSkip(const COleDateTime& from, const COleDateTime& now, long stepDays)
{
    const double gap = static_cast<double>(now.GetDatePart()) - static_cast<double>(from.GetDatePart());
    const long steps = static_cast<long>(gap / static_cast<double>(stepDays)) - 1;
    return steps > 0 ? steps : 0;
}

bool isLeapYear(int year) { return COleDateTime(year, 2, 29, 0, 0, 0).IsValid(); }

}  // namespace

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
    static const char* const texts[] = {"Scheduled", "Expired", "Inactive", "Running", "Finished"};
    return nState >= 0 && nState <= ENTRY_FINISHED ? texts[nState] : "";
}

const char* GetShutdownText(int nKind)
{
    static const char* const texts[] = {"Power Off", "Restart", "Suspend", "Hibernate", "Log off"};
    return nKind >= 0 && nKind <= SHUTDOWN_LOGOFF ? texts[nKind] : "";
}

CScheduleEntry& CScheduleEntry::operator=(const CScheduleEntry& other)
{
    if (this == &other)
        return *this;
    std::string name = std::move(NAME);
    SCHEDULE_ENTRY::operator=(other);
    NAME = std::move(name);
    NEXTRUN = GetNextRunTime();
    return *this;
}

COleDateTime CScheduleEntry::GetNextRunTime(const COleDateTime& now) const
{
    COleDateTime result = COleDateTime::Null();
    if (!STARTDATE.IsValid())
        return result;
    if (STARTDATE > now) {
        result = STARTDATE;
    } else {
        switch (TRIGGER) {
        case TRIGGER_ONCE: result = STARTDATE; break;
        case TRIGGER_DAILY: {
            // An interval of 0 would never reach now: no next run.
            const long interval = static_cast<long>(TRIGGERDATA1);
            if (interval <= 0)
                break;
            COleDateTime value =
                STARTDATE + COleDateTimeSpan(stepsToSkip(STARTDATE, now, interval) * interval, 0, 0, 0);
            while (value < now)
                value += COleDateTimeSpan(interval, 0, 0, 0);
            result = value;
            break;
        }
        case TRIGGER_WEEKLY: {
            const long weeks = static_cast<long>(TRIGGERDATA1 & 0xFFFF);
            const unsigned days = TRIGGERDATA1 >> 16;
            if ((days & 0x7F) == 0 || weeks <= 0)
                break;
            COleDateTime base = STARTDATE - COleDateTimeSpan(STARTDATE.GetDayOfWeek() - 1, 0, 0, 0);
            const long period = 7 * weeks;
            base += COleDateTimeSpan(stepsToSkip(base, now, period) * period, 0, 0, 0);
            for (bool found = false; !found; base += COleDateTimeSpan(period, 0, 0, 0)) {
                for (int i = 0; i < 7 && !found; ++i) {
                    const COleDateTime candidate = base + COleDateTimeSpan(i, 0, 0, 0);
                    if ((days & (1u << i)) && candidate > now) {
                        result = candidate;
                        found = true;
                    }
                }
            }
            break;
        }
        case TRIGGER_MONTHLY: {
            const unsigned months = TRIGGERDATA1 >> 16;
            int day = 0;
            for (int bit = 31; bit >= 0 && day == 0; --bit) {
                if (TRIGGERDATA2 & (1u << bit))
                    day = bit + 1;
            }
            // Without a day the offset would reach back into the month before.
            if ((months & 0xFFF) == 0 || day == 0)
                break;
            static const int lengths[12] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
            for (int year = now.GetYear(); result.GetStatus() == COleDateTime::null; ++year) {
                COleDateTime candidate(year, 1, 1, STARTDATE.GetHour(), STARTDATE.GetMinute(), 0);
                for (int month = 1; month <= 12; ++month) {
                    const COleDateTime run = candidate + COleDateTimeSpan(day - 1, 0, 0, 0);
                    if ((months & (1u << (month - 1))) && run > now) {
                        result = run;
                        break;
                    }
                    const int length = month == 2 && isLeapYear(year) ? 29 : lengths[month - 1];
                    candidate += COleDateTimeSpan(length, 0, 0, 0);
                }
            }
            break;
        }
        default: break;
        }
    }
    // The end day counts whole.
    if (ENDDATE.IsValid() && result.IsValid() && ENDDATE.GetDatePart() < result.GetDatePart())
        result = COleDateTime::Null();
    return result;
}

void CScheduleEntry::UpdateState(const COleDateTime& now)
{
    if (STATE == ENTRY_RUNNING)
        return;
    NEXTRUN = GetNextRunTime(now);
    if (!STARTDATE.IsValid()) {
        STATE = ENTRY_INACTIVE;
    } else if ((TRIGGER == TRIGGER_ONCE && STARTDATE < now) || !NEXTRUN.IsValid() ||
               (ENDDATE.IsValid() && now.GetDatePart() > ENDDATE.GetDatePart())) {
        STATE = SUCCEEDED ? ENTRY_FINISHED : ENTRY_EXPIRED;
    } else {
        STATE = ENTRY_SCHEDULED;
    }
}
