// The play position of a sink without a sound card: bytes count as heard at
// the format's rate from the moment they are written, a starved sink waits
// for new data instead of running ahead, and a pause stops the clock. Used by
// the null and wav backends; not thread-safe (the device serialises calls).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace oaudio {

class PacedClock {
public:
    // fast: every byte counts as heard the moment it is written.
    PacedClock(uint32_t sampleRate, uint32_t frameBytes, bool fast);

    size_t writable();
    void wrote(size_t bytes);
    uint64_t played();
    void pause(bool paused);
    void flush();

private:
    using Clock = std::chrono::steady_clock;
    // Bytes the sink holds ahead of the listener, like a sound card's buffer.
    static constexpr uint32_t kLeadMs = 200;

    uint64_t playedAt(Clock::time_point now) const;

    const uint32_t sampleRate_;
    const uint32_t frameBytes_;
    const bool fast_;
    uint64_t written_ = 0;
    // The clock runs from (anchorTime_, anchorBytes_) while not paused.
    Clock::time_point anchorTime_;
    uint64_t anchorBytes_ = 0;
    bool paused_ = false;
};

}  // namespace oaudio
