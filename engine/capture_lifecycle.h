// The life of one capture as one explicit state, with one owner of it at a
// time and checked transitions:
//
//   Idle --Start--> Connecting --Opened--> Running --Dropped--> Reconnecting
//   Reconnecting --Opened--> Running    Reconnecting --Dropped--> Reconnecting
//   Connecting, Running, Reconnecting --Stop or Failed--> Stopping
//   Stopping --Ended--> Idle
//
// The owner is the thread that drives the capture: the starting thread while
// it connects, then the rip thread, which also reconnects. Only the owner
// moves the capture on, and only the owner ends it: a stop from another
// thread asks for the end (the owner sees Stopping, or its source closing,
// within its step) and waits until the capture is Idle again. A stop on the
// owner's own thread (from inside one of its postings) only asks.
// Any thread; the lock is never held while a caller's code runs, but for the
// short action a stop takes to interrupt the owner.
#pragma once

#include "win32/types.h"

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <optional>

namespace orvane::engine {

enum class CapturePhase : int { Idle, Connecting, Running, Reconnecting, Stopping };
enum class CaptureEvent : int { Start, Opened, Dropped, Failed, Stop, Ended };

// How a capture came to its end; it decides the order of the last notices.
enum class CaptureEnd : int {
    None,
    StopFromOutside,  // a stop from a thread that does not own the capture
    StopFromOwner,  // a stop from inside one of the owner's postings
    Failure,  // the capture could not go on
};

// The phase event leads to from phase, or none when it does not belong there.
std::optional<CapturePhase> capture_next_phase(CapturePhase phase, CaptureEvent event);
const char* capture_phase_name(CapturePhase phase);
const char* capture_event_name(CaptureEvent event);

class CaptureLifecycle {
public:
    enum class StopAnswer {
        NothingToStop,  // idle
        OwnerEnds,  // the caller owns the capture: it ends once the caller's step is over
        WaitForEnd,  // another thread ends it: wait with waitIdle
    };

    // Idle -> Connecting, owned by the calling thread. False when not idle.
    bool start();
    // The owner: Connecting or Reconnecting -> Running. Before the phase
    // changes, launch (when given) runs under the lock: it starts the thread
    // that owns the capture from now on and writes that thread's id (else
    // the caller goes on owning it). A launch that fails (nonzero, which
    // goes to launched) changes nothing. False when a stop came first: the
    // caller ends the capture.
    bool open(const std::function<int(DWORD& owner)>& launch = {}, int* launched = nullptr);
    // The owner: Running or Reconnecting -> Reconnecting. False when stopping.
    bool drop();
    // The owner: the capture cannot go on -> Stopping.
    void fail();
    // Any thread: asks for the end; interrupt runs under the lock when this
    // call is the one that moves the capture to Stopping (it closes the
    // owner's source).
    StopAnswer stop(const std::function<void()>& interrupt = {});
    // The owner, once the capture is wound up: Stopping -> Idle.
    void end();

    // Runs action under the lock unless the capture is stopping; true when
    // it ran. The owner clears what an earlier stop left on its source.
    bool unlessStopping(const std::function<void()>& action);
    // Waits up to `wait` for a stop; true when one came.
    bool waitForStop(std::chrono::milliseconds wait);
    // Waits until the capture is idle.
    void waitIdle();

    CapturePhase phase() const;
    bool stopping() const { return phase() == CapturePhase::Stopping; }
    CaptureEnd endCause() const;
    // True when the calling thread owns the capture.
    bool ownedHere() const;

private:
    // Moves to the next phase of event; false (and a trace) when refused.
    bool apply(CaptureEvent event);

    mutable std::mutex mutex_;
    std::condition_variable changed_;
    CapturePhase phase_ = CapturePhase::Idle;
    DWORD owner_ = 0;
    CaptureEnd cause_ = CaptureEnd::None;
};

}  // namespace orvane::engine
