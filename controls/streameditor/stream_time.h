// What the parts of the stream editor control share about time: the text of
// a time and the tick plan of the time bar. Pure functions, any thread.
#pragma once

#include <cstdint>
#include <string>

namespace streameditor {

// "mm:ss", or "h:mm:ss" once seconds or totalSeconds reach an hour;
// negative seconds read as zero.
std::string FormatStreamTime(int64_t seconds, int64_t totalSeconds);

// A tick interval of n snapped to 1, 2, 5, 10, 20, 30, 40, 50 or 60
// (n above 60 stays).
int64_t SnapTickStep(int64_t n);

// How the time bar labels a total on a width: label width in pixels and
// the interval of labelled ticks in seconds.
struct TickPlan {
    int labelWidth = 0;
    int64_t intervalSeconds = 0;
};
// A bar narrower than two labels still gets one slot.
TickPlan PlanTicks(int64_t totalSeconds, int width);

}  // namespace streameditor
