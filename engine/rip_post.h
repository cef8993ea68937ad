// The status callback of the engine core and the functions every part of
// the core posts through: errors, and incoming, outgoing and internal
// messages. The rip manager installs the callback at each start; posting
// works from any thread and only traces while no callback is set.
#pragma once

#include <cstdint>
#include <string>

namespace orvane::engine {

// Codes of the status callback.
enum RipStatus : unsigned {
    RIP_STATUS_UPDATE = 1,  // RipSessionInfo
    RIP_STATUS_ERROR = 2,  // RipErrorRecord
    RIP_STATUS_DONE = 3,  // rip thread finished after a stop request
    RIP_STATUS_THREAD_STARTED = 4,
    RIP_STATUS_NEW_TRACK = 5,  // RipSessionInfo
    RIP_STATUS_DATA = 6,  // RipDataChunk
    RIP_STATUS_STOPPED = 7,
    RIP_STATUS_MESSAGE_IN = 8,  // text received from the server
    RIP_STATUS_MESSAGE_OUT = 9,  // text sent to the server
    RIP_STATUS_MESSAGE_INTERNAL = 10,  // status text of the engine
    RIP_STATUS_STARTED = 11,  // the source kind itself, not a pointer
    RIP_STATUS_CONNECTING = 12,  // RipOptions
    RIP_STATUS_CONNECTED = 13,  // RipSessionInfo
};

// Kinds of rip_post_message.
enum RipMessageKind : int {
    RIP_MESSAGE_INCOMING = 0,
    RIP_MESSAGE_OUTGOING = 1,
    RIP_MESSAGE_INTERNAL = 2,
};

inline constexpr int kRipErrorRecordText = 1024;

struct RipErrorRecord {
    char text[kRipErrorRecordText];  // at most 1023 characters
    int32_t code;
};

using RipStatusCallback = void (*)(unsigned status, void* data, void* context);

// Installs (or with nullptr removes) the status callback and its context.
void rip_set_status_callback(RipStatusCallback callback, void* context);

// Calls the status callback with status and data; traces when none is set.
void rip_post_status(unsigned status, void* data);
// Posts code with the words of the status table (rip_error_message), or
// with the reason noted for it on this thread (rip_note_failure).
void rip_post_error(int code);
// Notes why code is about to fail a call on this thread, in words more
// telling than the code's own text ("Secure (https) streams are not
// supported (INVALID_URL)"): the next rip_post_error of that code here
// posts it (and forgets it). A code of 0 forgets what was noted.
void rip_note_failure(int code, const char* reason);
// The text rip_post_error would post for code now.
std::string rip_failure_text(int code);
// Posts code with a text of the caller's (cut to 1023 characters).
void rip_post_error_text(int code, const char* text);
// kind 0 incoming, 1 outgoing, 2 internal; other kinds post nothing.
void rip_post_message(const char* text, int kind);

}  // namespace orvane::engine
