/*
 * Estimates how much of the written audio has been heard from elapsed steady time alone, counting
 * from an anchor of time and bytes that moves on pause, resume, flush and restart after
 * starvation.
 */
#include "paced_clock.h"

#include <algorithm>

namespace oaudio {

PacedClock::PacedClock(uint32_t sampleRate, uint32_t frameBytes, bool fast)
    : sampleRate_(sampleRate), frameBytes_(frameBytes), fast_(fast), anchorTime_(Clock::now())
{
}

uint64_t PacedClock::playedAt(Clock::time_point now) const
{
    if (fast_)
        return written_;
    if (paused_)
        return anchorBytes_;
    const auto elapsedNs = std::chrono::duration_cast<std::chrono::nanoseconds>(now - anchorTime_).count();
    // Whole frames only, and a time before the anchor counts as zero: at 44100 Hz, 10 ms gives 441
    // frames, or 1764 bytes with 4-byte frames.
    const uint64_t frames = static_cast<uint64_t>(std::max<int64_t>(elapsedNs, 0)) * sampleRate_ / 1000000000u;
    return std::min(written_, anchorBytes_ + frames * frameBytes_);
}

size_t PacedClock::writable()
{
    if (fast_)
        return SIZE_MAX / 2;
    const uint64_t lead = uint64_t(sampleRate_) * kLeadMs / 1000 * frameBytes_;
    const uint64_t held = written_ - playedAt(Clock::now());
    return held >= lead ? 0 : static_cast<size_t>(lead - held);
}

void PacedClock::wrote(size_t bytes)
{
    const auto now = Clock::now();
    const uint64_t heard = playedAt(now);
    // A starved sink starts its clock again with the new data.
    if (heard == written_ && !paused_) {
        anchorTime_ = now;
        anchorBytes_ = heard;
    }
    written_ += bytes;
}

uint64_t PacedClock::played() { return playedAt(Clock::now()); }

void PacedClock::pause(bool paused)
{
    if (paused == paused_)
        return;
    const auto now = Clock::now();
    // Taken before paused_ and anchorTime_ change, because playedAt reads both; a resume thus
    // continues from the frozen position without counting the paused time.
    anchorBytes_ = playedAt(now);
    anchorTime_ = now;
    paused_ = paused;
}

void PacedClock::flush()
{
    written_ = 0;
    anchorBytes_ = 0;
    anchorTime_ = Clock::now();
}

}  // namespace oaudio
