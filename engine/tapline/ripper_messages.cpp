/*
 * Settles credentials requests and frees the payload of ripper messages that were not handled. The
 * message number alone decides which parameter is a pointer and of what type, so the senders and
 * the switch here must agree. Draining a queue passes each removed message through the same
 * function, which also releases a requester still waiting.
 */
#include "engine/tapline/ripper_messages.h"

namespace orvane::engine {

void CredentialsCall::Answer(int value, std::string newLogin, std::string newPassword)
{
    std::lock_guard guard(lock);
    // A late answer must not change texts the requester may already be reading.
    if (answered) {
        return;
    }
    login = std::move(newLogin);
    password = std::move(newPassword);
    result = value;
    answered = true;
    answeredChanged.notify_all();
}

bool CredentialsCall::Pending()
{
    std::lock_guard guard(lock);
    return !answered;
}

void FreeRipperMessage(UINT message, WPARAM wParam, LPARAM lParam)
{
    // Tested before lParam, which is a plain code here; the text pointer is in wParam and may be
    // null.
    if (message == WM_RIPPER_AUDIO_ERROR) {
        delete reinterpret_cast<std::string*>(wParam);
        return;
    }
    if (lParam == 0) {
        return;
    }
    switch (message) {
    case WM_RIPPER_START_BUFFERING:
    case WM_RIPPER_BUFFER_FULL:
    case WM_RIPPER_BUFFER_CHANGED:
    case WM_RIPPER_DATA_PROGRESS:
    case WM_RIPPER_NEW_TRACK:
    case WM_RIPPER_CONNECTION_STATE:
    case WM_RIPPER_ERROR:
    case WM_RIPPER_PROGRESS:
    case WM_RIPPER_TRACK_DONE: delete reinterpret_cast<RipNotifyRecord*>(lParam); break;
    case WM_RIPPER_AUDIO_SETTINGS: delete reinterpret_cast<AudioFormatInfo*>(lParam); break;
    case WM_RIPPER_MESSAGE: delete reinterpret_cast<std::string*>(lParam); break;
    case WM_RIPPER_DECODED_AUDIO: delete reinterpret_cast<DecodedAudioRecord*>(lParam); break;
    case WM_RIPPER_ACQUIRE_CREDENTIALS: {
        // Drops the message's reference only; a waiting requester holds its own.
        std::unique_ptr<CredentialsCallPtr> call(reinterpret_cast<CredentialsCallPtr*>(lParam));
        (*call)->Answer(0);
        break;
    }
    default: break;  // values, not records
    }
}

void DrainRipperMessages(HWND window)
{
    if (!window) {
        return;
    }
    MSG message;
    // PeekMessage sees only the calling thread's queue, so this must run on the window's thread.
    while (PeekMessage(&message, window, WM_RIPPER_FIRST, WM_RIPPER_LAST, PM_REMOVE)) {
        FreeRipperMessage(message.message, message.wParam, message.lParam);
    }
}

}  // namespace orvane::engine
