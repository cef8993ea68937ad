/*
 * Tracks the phase of one capture and lets several threads start, open, drop, fail, stop and end
 * it consistently. A pure transition function decides which event is allowed in which phase; the
 * class applies it under one mutex and wakes waiting threads on each accepted event. A capture
 * that is stopping goes back to idle only when its end is reported, and only then can another
 * start. The owning thread and the reason for ending are kept beside the phase under the same
 * lock.
 */
#include "engine/capture_lifecycle.h"

#include "engine/util.h"

#include "win32/thread.h"

namespace orvane::engine {

std::optional<CapturePhase> capture_next_phase(CapturePhase phase, CaptureEvent event)
{
    using P = CapturePhase;
    using E = CaptureEvent;
    switch (phase) {
    case P::Idle:
        if (event == E::Start) {
            return P::Connecting;
        }
        break;
    case P::Connecting:
        switch (event) {
        case E::Opened: return P::Running;
        case E::Failed:
        case E::Stop: return P::Stopping;
        default: break;
        }
        break;
    case P::Running:
        switch (event) {
        case E::Dropped: return P::Reconnecting;
        case E::Failed:
        case E::Stop: return P::Stopping;
        default: break;
        }
        break;
    case P::Reconnecting:
        switch (event) {
        case E::Opened: return P::Running;
        // A further drop while reconnecting is accepted and keeps the phase, so repeated failed
        // attempts are no error.
        case E::Dropped: return P::Reconnecting;
        case E::Failed:
        case E::Stop: return P::Stopping;
        default: break;
        }
        break;
    // Opened and Dropped are refused here, so a late connection cannot revive a capture that is
    // ending.
    case P::Stopping:
        switch (event) {
        case E::Failed:
        case E::Stop: return P::Stopping;
        case E::Ended: return P::Idle;
        default: break;
        }
        break;
    }
    return std::nullopt;
}

const char* capture_phase_name(CapturePhase phase)
{
    switch (phase) {
    case CapturePhase::Idle: return "idle";
    case CapturePhase::Connecting: return "connecting";
    case CapturePhase::Running: return "running";
    case CapturePhase::Reconnecting: return "reconnecting";
    case CapturePhase::Stopping: return "stopping";
    }
    return "?";
}

const char* capture_event_name(CaptureEvent event)
{
    switch (event) {
    case CaptureEvent::Start: return "start";
    case CaptureEvent::Opened: return "opened";
    case CaptureEvent::Dropped: return "dropped";
    case CaptureEvent::Failed: return "failed";
    case CaptureEvent::Stop: return "stop";
    case CaptureEvent::Ended: return "ended";
    }
    return "?";
}

// The caller must hold mutex_. A refused event is traced and leaves the phase as it was.
bool CaptureLifecycle::apply(CaptureEvent event)
{
    const std::optional<CapturePhase> next = capture_next_phase(phase_, event);
    if (!next) {
        util_trace("     ERROR: <capture_lifecycle> %s refused while %s\n", capture_event_name(event),
                   capture_phase_name(phase_));
        return false;
    }
    phase_ = *next;
    changed_.notify_all();
    return true;
}

bool CaptureLifecycle::start()
{
    std::lock_guard lock(mutex_);
    // Checking the phase first turns down a second start without an error trace.
    if (phase_ != CapturePhase::Idle || !apply(CaptureEvent::Start)) {
        return false;
    }
    owner_ = GetCurrentThreadId();
    cause_ = CaptureEnd::None;
    return true;
}

// The lock is held while launch runs, so a stop from another thread takes effect either before the
// launch or after the phase is Running. The launch may replace the owner, which defaults to the
// calling thread. A nonzero status leaves phase and owner unchanged.
bool CaptureLifecycle::open(const std::function<int(DWORD& owner)>& launch, int* launched)
{
    std::lock_guard lock(mutex_);
    if (phase_ == CapturePhase::Stopping || !capture_next_phase(phase_, CaptureEvent::Opened)) {
        return false;
    }
    DWORD owner = GetCurrentThreadId();
    if (launch) {
        const int status = launch(owner);
        if (launched != nullptr) {
            *launched = status;
        }
        if (status != 0) {
            return false;
        }
    }
    owner_ = owner;
    return apply(CaptureEvent::Opened);
}

bool CaptureLifecycle::drop()
{
    std::lock_guard lock(mutex_);
    return phase_ != CapturePhase::Stopping && apply(CaptureEvent::Dropped);
}

void CaptureLifecycle::fail()
{
    std::lock_guard lock(mutex_);
    if (phase_ == CapturePhase::Stopping) {
        return;  // ending already, for the reason that began it
    }
    // A failure reported while idle is refused, and the recorded cause stays.
    if (apply(CaptureEvent::Failed)) {
        cause_ = CaptureEnd::Failure;
    }
}

CaptureLifecycle::StopAnswer CaptureLifecycle::stop(const std::function<void()>& interrupt)
{
    std::lock_guard lock(mutex_);
    if (phase_ == CapturePhase::Idle) {
        return StopAnswer::NothingToStop;
    }
    const bool here = owner_ == GetCurrentThreadId();
    // Only the first stop sets the cause and runs the interrupt, still under the lock. Later
    // calls, or a stop after a failure, just get the answer.
    if (phase_ != CapturePhase::Stopping && apply(CaptureEvent::Stop)) {
        cause_ = here ? CaptureEnd::StopFromOwner : CaptureEnd::StopFromOutside;
        if (interrupt) {
            interrupt();
        }
    }
    // The owner is told to end the capture itself, since waiting for idle on its own thread would
    // block the very work that has to finish.
    return here ? StopAnswer::OwnerEnds : StopAnswer::WaitForEnd;
}

void CaptureLifecycle::end()
{
    std::lock_guard lock(mutex_);
    // The cause is left in place, so it can still be read once the capture is idle; the next start
    // clears it.
    if (apply(CaptureEvent::Ended)) {
        owner_ = 0;
    }
}

bool CaptureLifecycle::unlessStopping(const std::function<void()>& action)
{
    std::lock_guard lock(mutex_);
    if (phase_ == CapturePhase::Stopping) {
        return false;
    }
    // Running the action under the lock keeps another thread from moving the phase to Stopping
    // halfway through.
    action();
    return true;
}

bool CaptureLifecycle::waitForStop(std::chrono::milliseconds wait)
{
    std::unique_lock lock(mutex_);
    // Returns true at once if the capture is already stopping, and false if the time runs out
    // first. Other phase changes wake the thread but the wait goes on.
    return changed_.wait_for(lock, wait, [this] { return phase_ == CapturePhase::Stopping; });
}

void CaptureLifecycle::waitIdle()
{
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return phase_ == CapturePhase::Idle; });
}

CapturePhase CaptureLifecycle::phase() const
{
    std::lock_guard lock(mutex_);
    return phase_;
}

CaptureEnd CaptureLifecycle::endCause() const
{
    std::lock_guard lock(mutex_);
    return cause_;
}

bool CaptureLifecycle::ownedHere() const
{
    std::lock_guard lock(mutex_);
    return phase_ != CapturePhase::Idle && owner_ == GetCurrentThreadId();
}

}  // namespace orvane::engine
