/*
 * Works on whole seconds and keeps no state, so a result depends on the arguments alone. PlanTicks
 * divides the total by the number of labels that fit, then has SnapTickStep round that step,
 * counted in its largest non-zero unit, to a figure that reads well. FormatStreamTime supplies the
 * text for one time.
 */
#include "controls/streameditor/stream_time.h"

#include <algorithm>
#include <cstdio>

namespace streameditor {
namespace {

constexpr int64_t kHour = 3600;
constexpr int kShortLabelWidth = 28;
constexpr int kLongLabelWidth = 33;

}  // namespace

std::string FormatStreamTime(int64_t seconds, int64_t totalSeconds)
{
    // The total counts too, so times below an hour on a long bar get the same form as the later
    // ones.
    const bool withHours = seconds >= kHour || totalSeconds >= kHour;
    seconds = std::max<int64_t>(seconds, 0);
    const int64_t hours = seconds / kHour;
    const int64_t minutes = seconds / 60 - 60 * hours;
    char text[48];
    if (withHours)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", static_cast<long long>(hours),
                      static_cast<long long>(minutes), static_cast<long long>(seconds % 60));
    else
        std::snprintf(text, sizeof text, "%02lld:%02lld", static_cast<long long>(minutes),
                      static_cast<long long>(seconds % 60));
    return text;
}

int64_t SnapTickStep(int64_t n)
{
    if (n <= 2)
        return n;
    for (int64_t snap : {5, 10, 20, 30, 40, 50, 60}) {
        if (n <= snap)
            return snap;
    }
    return n;
}

TickPlan PlanTicks(int64_t totalSeconds, int width)
{
    TickPlan plan;
    plan.labelWidth = totalSeconds <= kHour ? kShortLabelWidth : kLongLabelWidth;
    // A label is given twice its width: 560 pixels with 28-pixel labels make 10 slots.
    const int64_t slots = std::max<int64_t>(width / (2 * plan.labelWidth), 1);
    const int64_t step = totalSeconds / slots;
    const int64_t hours = step / kHour;
    const int64_t minutes = step / 60 - 60 * hours;
    const int64_t seconds = step % 60;
    int64_t interval = 0;
    // A remainder rounds the unit up before snapping. 1000 seconds in 10 slots give a step of 100,
    // which is 1 minute 40, so 2 minutes.
    if (hours > 0)
        interval = SnapTickStep(minutes > 0 ? hours + 1 : hours) * kHour;
    else if (minutes > 0)
        interval = SnapTickStep(seconds > 0 ? minutes + 1 : minutes) * 60;
    else
        interval = SnapTickStep(step);
    plan.intervalSeconds = std::max<int64_t>(interval, 1);
    return plan;
}

}  // namespace streameditor
