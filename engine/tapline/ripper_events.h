// How the engine's notifications reach the ripper object's events: the
// mediator of a ripper object posts every notification to the object's
// hidden window, whose handlers raise the _IXStreamRipperEvents events on
// the object's thread. Two events take other roads: a credentials request
// waits for the object's thread to ask the sinks, and decoded audio is
// raised at once on the wave-out thread.
#pragma once

#include "engine/icy_client.h"
#include "engine/tapline/ripper_mediator.h"
#include "engine/tapline/ripper_messages.h"

#include "win32/clock.h"
#include "win32/message.h"

#include <atomic>
#include <memory>

namespace orvane::engine {

// OnBufferContentChanged's percentage: fill × 100 / size, truncated; 0 for size 0.
LONG BufferPercent(uint32_t bufferSize, int32_t fillLevel);

// Asks the object's thread (owner of window) for credentials and waits for
// the answer; on that thread itself answer is called directly. The wait is
// given up, answering "none", when busy reads nonzero: the object's thread
// is then inside a call that may wait for the requesting thread.
int RequestCredentials(HWND window, const CredentialsRequest* request, char* login, char* password,
                       const std::atomic<int>& busy, void (*answer)(void* owner, CredentialsCall& call), void* owner);

// Marks the ripper object's thread as inside a call into the engine that
// may wait for an engine thread, for the time of a scope.
class BusyScope {
public:
    explicit BusyScope(std::atomic<int>& busy) : m_busy(busy) { ++m_busy; }
    ~BusyScope() { --m_busy; }
    BusyScope(const BusyScope&) = delete;
    BusyScope& operator=(const BusyScope&) = delete;

private:
    std::atomic<int>& m_busy;
};

// The mediator of ripper object T: posts every notification to T's hidden
// window and raises decoded audio at once. T provides Fire_OnDecodedAudio,
// AnswerCredentials(CredentialsCall&) on its own thread, and OwnerBusy():
// nonzero while its thread is inside a call that may wait for an engine
// thread (T outlives its mediator).
template <class T>
class CMultyRipperMediator : public CRipperMediator {
public:
    explicit CMultyRipperMediator(T* owner) : CRipperMediator(static_cast<LONG>(GetTickCount())), m_owner(owner)
    {
        Ripper().SetCredentialsCallback(&CMultyRipperMediator::AcquireCredentials, this);
    }

    // The window argument is the notification window, the owner's.
    LRESULT NotifyWindow(HWND, UINT message, WPARAM wParam, LPARAM lParam) override
    {
        HWND window = GetNotifyWindow();
        if (!window || !::PostMessage(window, message, wParam, lParam))
            FreeRipperMessage(message, wParam, lParam);
        return 0;
    }

    using CRipperMediator::OnDecodedAudio;
    int OnDecodedAudio(LONG_PTR waveHeader, int sampleRate, int channels, int bytesPerSecond) override
    {
        m_owner->Fire_OnDecodedAudio(waveHeader, sampleRate, channels, bytesPerSecond, Ripper().GetCookie());
        return 0;
    }

    // The HTTP client's credentials callback; context is the mediator.
    // 1 when credentials were filled in.
    static int AcquireCredentials(CredentialsRequest* request, void* context, char* login, char* password)
    {
        auto* self = static_cast<CMultyRipperMediator*>(context);
        return RequestCredentials(self->GetNotifyWindow(), request, login, password, self->m_owner->OwnerBusy(),
                                  &CMultyRipperMediator::Answer, self->m_owner);
    }

private:
    static void Answer(void* owner, CredentialsCall& call) { static_cast<T*>(owner)->AnswerCredentials(call); }

    T* m_owner;
};

}  // namespace orvane::engine
