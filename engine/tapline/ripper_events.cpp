/*
 * Turns a buffer's fill level into a percentage and fetches a login and password for an engine
 * thread from the thread that owns a window. A request travels as a shared call: the posted
 * message holds one reference and the waiting requester another, so either can finish first. Texts
 * are copied out only after an answer with a nonzero result.
 */
#include "engine/tapline/ripper_events.h"

#include "engine/util.h"

#include "win32/thread.h"

#include <chrono>

namespace orvane::engine {

namespace {

// How often a waiting credentials request looks whether it must give up.
constexpr auto kCredentialsPoll = std::chrono::milliseconds(20);

}  // namespace

LONG BufferPercent(uint32_t bufferSize, int32_t fillLevel)
{
    if (bufferSize == 0) {
        return 0;
    }
    // A level above 2147483647 arrives as a negative int32_t and the unsigned cast restores it;
    // 49152 of 65536 gives 75.
    const double fill = static_cast<double>(static_cast<uint32_t>(fillLevel));
    return static_cast<LONG>(fill * 100.0 / static_cast<double>(bufferSize));
}

int RequestCredentials(HWND window, const CredentialsRequest* request, char* login, char* password,
                       const std::atomic<int>& busy, void (*answer)(void* owner, CredentialsCall& call), void* owner)
{
    if (!window || !request || !login || !password) {
        return 0;
    }
    auto call = std::make_shared<CredentialsCall>();
    call->request = *request;
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
        answer(owner, *call);
    } else {
        if (busy.load() != 0) {
            return 0;
        }
        // The message needs a heap reference of its own; it stays ours to delete only when the
        // post fails.
        auto* posted = new CredentialsCallPtr(call);
        if (!PostMessage(window, WM_RIPPER_ACQUIRE_CREDENTIALS, 0, reinterpret_cast<LPARAM>(posted))) {
            delete posted;
            return 0;
        }
        std::unique_lock guard(call->lock);
        while (!call->answered) {
            // A change of busy, the dead link or the window does not signal this condition, hence
            // the short timeout.
            call->answeredChanged.wait_for(guard, kCredentialsPoll);
            if (!call->answered && (busy.load() != 0 || CStreamRipper::IsDeadLink() || !IsWindow(window))) {
                // The object's thread waits for an engine thread, maybe
                // this one: go on without credentials.
                util_trace("     INFO: <CMultyRipperMediator::AcquireCredentials> Request given up.\n");
                // Answer takes the same non-recursive lock.
                guard.unlock();
                call->Answer(0);
                return 0;
            }
        }
    }
    std::lock_guard guard(call->lock);
    if (!call->answered || call->result == 0) {
        return 0;
    }
    util_copy_cut(login, kCredentialSize, call->login.c_str());
    util_copy_cut(password, kCredentialSize, call->password.c_str());
    return 1;
}

}  // namespace orvane::engine
