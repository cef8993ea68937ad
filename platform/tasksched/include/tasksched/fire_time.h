// When a trigger fires, exactly as the Task Scheduler runs it: the first
// ticked weekday or month day on or after the begin date, a month day that
// a month lacks is skipped, the end date counts whole. Times are local wall
// times: on the day the clocks go forward a start inside the skipped hour
// fires as far after the change as it was meant to be after the hour began
// (02:30 becomes 03:30), and on the day they go back a start inside the
// repeated hour fires at its first occurrence. Any thread.
#pragma once

#include "tasksched/task_trigger.h"

#include <ctime>
#include <optional>

namespace tasksched {

struct WallTime {
    int year = 0;
    int month = 0;  // 1..12
    int day = 0;  // 1..31
    int hour = 0;
    int minute = 0;

    auto operator<=>(const WallTime&) const = default;
};

// The instant of a local wall time under the rule above (TZ as the process has it).
OTASKSCHED_API time_t WallTimeToInstant(const WallTime& wall);
OTASKSCHED_API WallTime InstantToWallTime(time_t instant);

// False for a trigger the scheduler would refuse: a date or time out of
// range, a type other than once, daily, weekly and monthly by date, an
// interval of 0, no ticked weekday, month or day.
OTASKSCHED_API bool IsValidTrigger(const TASK_TRIGGER& trigger);
// The first firing strictly after the instant; none when the trigger is
// invalid, has ended or can never fire (day 30 of February only).
OTASKSCHED_API std::optional<time_t> NextFireTime(const TASK_TRIGGER& trigger, time_t after);

}  // namespace tasksched
