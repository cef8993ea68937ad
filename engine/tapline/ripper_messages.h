// The message protocol between the engine's callbacks and the ripper
// object: the window messages the mediator posts to the object's hidden
// window with their heap records, the command thread's request messages,
// and how a message that is never handled gives its record back.
#pragma once

#include "play/mpeg_decoder.h"
#include "engine/icy_client.h"
#include "engine/tapline/stream_ripper.h"

#include "win32/message.h"

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::engine {

// Messages to the ripper object's hidden window (1931 is not used).
inline constexpr UINT WM_RIPPER_START_BUFFERING = WM_USER + 898;  // 1922
inline constexpr UINT WM_RIPPER_BUFFER_FULL = 1923;
inline constexpr UINT WM_RIPPER_BUFFER_CHANGED = 1924;
inline constexpr UINT WM_RIPPER_DATA_PROGRESS = 1925;
inline constexpr UINT WM_RIPPER_NEW_TRACK = 1926;
inline constexpr UINT WM_RIPPER_CONNECTION_STATE = 1927;
inline constexpr UINT WM_RIPPER_ERROR = 1928;
inline constexpr UINT WM_RIPPER_PROGRESS = 1929;
inline constexpr UINT WM_RIPPER_TRACK_DONE = 1930;
inline constexpr UINT WM_RIPPER_PLAYING_NEW_TRACK = 1932;  // wParam song id, lParam chunk id
inline constexpr UINT WM_RIPPER_AUDIO_SETTINGS = 1933;  // lParam AudioFormatInfo copy
inline constexpr UINT WM_RIPPER_MESSAGE = 1934;  // wParam kind, lParam text copy
inline constexpr UINT WM_RIPPER_AUDIO_ERROR = 1935;  // wParam 0 or a text copy, lParam the code
inline constexpr UINT WM_RIPPER_SESSION_STARTED = 1936;  // wParam source kind, lParam cookie
inline constexpr UINT WM_RIPPER_ACQUIRE_CREDENTIALS = 1937;  // lParam CredentialsCallPtr
inline constexpr UINT WM_RIPPER_DECODED_AUDIO = 1938;  // lParam DecodedAudioRecord
inline constexpr UINT WM_RIPPER_FIRST = WM_RIPPER_START_BUFFERING;
inline constexpr UINT WM_RIPPER_LAST = WM_RIPPER_DECODED_AUDIO;

// Thread messages of the command thread; wParam and lParam of the play and
// record requests are heap copies (std::string) of the URL and the path.
inline constexpr UINT WM_ASYNC_PLAY = 1824;
inline constexpr UINT WM_ASYNC_STOP_PLAY = 1825;
inline constexpr UINT WM_ASYNC_RECORD = 1826;
inline constexpr UINT WM_ASYNC_STOP_RECORD = 1827;

// The heap record of most ripper messages; it owns its copies, so the
// receiver frees everything by taking the record into a unique_ptr.
struct RipNotifyRecord {
    int32_t first = 0;  // buffer size
    int32_t second = 0;  // fill level
    LONG cookie = 0;
    int32_t third = 0;  // ripped total
    std::unique_ptr<RipSessionInfo> info;
    std::unique_ptr<RipErrorRecord> error;
    int32_t state = 0;  // connection state
};

struct DecodedAudioRecord {
    LONG_PTR waveHeader = 0;
    LONG sampleRate = 0;
    LONG channels = 0;
    LONG bytesPerSecond = 0;
};

// One credentials request on its way to the object's thread. Shared by
// the requesting thread and the message, so either may give up first.
struct CredentialsCall {
    CredentialsRequest request{};
    std::string login;
    std::string password;

    std::mutex lock;
    std::condition_variable answeredChanged;
    bool answered = false;  // guarded by lock
    int result = 0;  // guarded by lock: 1 when a login or password came

    // Records the answer and wakes the requester; the first answer counts.
    void Answer(int value, std::string newLogin = {}, std::string newPassword = {});
    // False once answered or given up by the requester.
    bool Pending();
};
using CredentialsCallPtr = std::shared_ptr<CredentialsCall>;

// Frees what a ripper message carries, for a message that is not handled
// (failed post, drained queue); a credentials request is answered with
// "no credentials".
void FreeRipperMessage(UINT message, WPARAM wParam, LPARAM lParam);

// Removes this window's queued ripper messages (no others) and frees them
// without raising anything.
void DrainRipperMessages(HWND window);

}  // namespace orvane::engine
