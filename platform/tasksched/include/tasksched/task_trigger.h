// The trigger of a scheduled work item, laid out as the Task Scheduler's
// TASK_TRIGGER, with its type, flag and result codes. Plain data.
#pragma once

#include "com/types.h"

#define OTASKSCHED_API __attribute__((visibility("default")))

// The int base type lets any number read from an item file be cast to this enum, even one that
// names no member. IsValidTrigger can accept the values 0 to 3 and refuses the rest, so those get
// no firing time.
typedef enum _TASK_TRIGGER_TYPE : int {
    TASK_TIME_TRIGGER_ONCE = 0,
    TASK_TIME_TRIGGER_DAILY = 1,
    TASK_TIME_TRIGGER_WEEKLY = 2,
    TASK_TIME_TRIGGER_MONTHLYDATE = 3,
    TASK_TIME_TRIGGER_MONTHLYDOW = 4,
    TASK_EVENT_TRIGGER_ON_IDLE = 5,
    TASK_EVENT_TRIGGER_AT_SYSTEMSTART = 6,
    TASK_EVENT_TRIGGER_AT_LOGON = 7,
} TASK_TRIGGER_TYPE;

typedef struct _DAILY {
    WORD DaysInterval;
} DAILY;

typedef struct _WEEKLY {
    // Counted from the Sunday on or before the begin date, not from the begin date itself; 0 is
    // refused.
    WORD WeeksInterval;
    WORD rgfDaysOfTheWeek;  // TASK_SUNDAY ... TASK_SATURDAY
} WEEKLY;

typedef struct _MONTHLYDATE {
    DWORD rgfDays;  // bit d - 1 for day d
    WORD rgfMonths;  // TASK_JANUARY ... TASK_DECEMBER
} MONTHLYDATE;

typedef struct _MONTHLYDOW {
    WORD wWhichWeek;
    WORD rgfDaysOfTheWeek;
    WORD rgfMonths;
} MONTHLYDOW;

// TriggerType tells which member holds the data; a one-time trigger uses none of them.
typedef union _TRIGGER_TYPE_UNION {
    DAILY Daily;
    WEEKLY Weekly;
    MONTHLYDATE MonthlyDate;
    MONTHLYDOW MonthlyDOW;
} TRIGGER_TYPE_UNION;

typedef struct _TASK_TRIGGER {
    WORD cbTriggerSize;
    WORD Reserved1;
    WORD wBeginYear;
    WORD wBeginMonth;
    WORD wBeginDay;
    WORD wEndYear;
    WORD wEndMonth;
    WORD wEndDay;
    WORD wStartHour;
    WORD wStartMinute;
    DWORD MinutesDuration;
    DWORD MinutesInterval;
    DWORD rgFlags;
    TASK_TRIGGER_TYPE TriggerType;
    TRIGGER_TYPE_UNION Type;
    WORD Reserved2;
    WORD wRandomMinutesInterval;
} TASK_TRIGGER, *PTASK_TRIGGER;

// Ten WORDs take 20 bytes, three DWORDs 12, the enum 4, the union 8 (a DWORD, a WORD and padding)
// and the last two WORDs 4, which makes 48.
static_assert(sizeof(TASK_TRIGGER) == 48, "TASK_TRIGGER keeps its 48 bytes");

#define TASK_TRIGGER_FLAG_HAS_END_DATE 0x1u
#define TASK_TRIGGER_FLAG_KILL_AT_DURATION_END 0x2u
#define TASK_TRIGGER_FLAG_DISABLED 0x4u

// NextFireTime tests 1 << weekday with Sunday as 0, so these bits must keep this order.
#define TASK_SUNDAY 0x1u
#define TASK_MONDAY 0x2u
#define TASK_TUESDAY 0x4u
#define TASK_WEDNESDAY 0x8u
#define TASK_THURSDAY 0x10u
#define TASK_FRIDAY 0x20u
#define TASK_SATURDAY 0x40u

// Month m is bit m - 1, so December is 1 << 11 = 0x800.
#define TASK_JANUARY 0x1u
#define TASK_DECEMBER 0x800u

// Work item flags.
#define TASK_FLAG_INTERACTIVE 0x1u
#define TASK_FLAG_DONT_START_IF_ON_BATTERIES 0x40u
#define TASK_FLAG_KILL_IF_GOING_ON_BATTERIES 0x80u

#define SCHED_E_TRIGGER_NOT_FOUND OCOM_HR(0x80041309u)
#define SCHED_E_ACCOUNT_INFORMATION_NOT_SET OCOM_HR(0x8004130Fu)
#define SCHED_E_NO_SECURITY_SERVICES OCOM_HR(0x80041312u)
