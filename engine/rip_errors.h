// The engine core's status codes: 0 for success, negative `RipError` codes
// for failures, each with a fixed text shown to the user, and the split of
// codes into network and ripping events. Also the texts of the decoder's
// small positive result codes.
#pragma once

#include <chrono>
#include <mutex>
#include <string>
#include <string_view>

namespace orvane::engine {

// Plain enum on purpose: the core passes these around as int results.
enum RipError : int {
    SR_SUCCESS = 0,
    CANT_FIND_TRACK_SEPARATION = -1,
    DECODE_FAILURE = -2,
    INVALID_URL = -3,
    WIN32_INIT_FAILURE = -4,
    CONNECT_FAILED = -5,
    CANT_RESOLVE_HOSTNAME = -6,
    RECV_FAILED = -7,
    SEND_FAILED = -8,
    PARSE_FAILURE = -9,
    NO_RESPOSE_HEADER = -10,
    NO_ICY_CODE = -11,
    NO_META_INTERVAL = -12,
    INVALID_PARAM = -13,
    NO_HTTP_HEADER = -14,
    CANT_GET_LIVE365_ID = -15,
    CANT_ALLOC_MEMORY = -16,
    CANT_FIND_IP_PORT = -17,
    CANT_FIND_MEMBERNAME = -18,
    CANT_FIND_TRACK_NAME = -19,
    NULL_MEMBER_NAME = -20,
    CANT_FIND_TIME_TAG = -21,
    BUFFER_EMPTY = -22,
    BUFFER_FULL = -23,
    CANT_INIT_XAUDIO = -24,
    BUFFER_TOO_SMALL = -25,
    CANT_CREATE_THREAD = -26,
    CANT_FIND_MPEG_HEADER = -27,
    INVALID_METADATA = -28,
    NO_TRACK_INFO = -29,
    CANT_FIND_SUBSTR = -30,
    CANT_BIND_ON_PORT = -31,
    HOST_NOT_CONNECTED = -32,
    HTTP_404 = -33,
    HTTP_401 = -34,
    HTTP_502 = -35,
    CANT_CREATE_FILE = -36,
    CANT_WRITE_TO_FILE = -37,
    CANT_CREATE_DIR = -38,
    HTTP_400 = -39,
    CANT_SET_SOCKET_OPTIONS = -40,
    SOCK_BASE = -41,
    INVALID_DIRECTORY = -42,
    FAILED_TO_MOVE_FILE = -43,
    CANT_LOAD_MPGLIB = -44,
    CANT_INIT_MPGLIB = -45,
    CANT_UNLOAD_MPGLIB = -46,
    PCM_BUFFER_TO_SMALL = -47,
    CANT_DECODE_MP3 = -48,
    SOCKET_CLOSED = -49,
    LIVE365_REFUSED = -50,
    MAX_BYTES_RIPPED = -51,
    CANT_WAIT_ON_THREAD = -52,
    CANT_CREATE_EVENT = -53,
    NOT_SHOUTCAST_STREAM = -54,
    HTTP_407 = -55,
    HTTP_403 = -56,
    THREAD_INTERNAL_ERROR = -57,
    TOO_LONG_RECORD_PATH = -58,
    DISCONNECT = -59,
    FILE_PATH_NOT_FOUND = -60,
    UNKNOWN_FIE_ERROR = -61,
    FILE_NOT_FOUND = -62,
    TOO_MANY_OPEN_FILES = -63,
    NOT_SAME_DEVICE = -64,
    FILE_SHARING_VIOLATION = -65,
    FILE_LOCK_VIOLATION = -66,
    WRONG_DISK = -67,
    FILE_SHARING_BUFFER_EXCEEDED = -68,
    FILE_CANNOT_MAKE = -69,
    FILE_OPEN_FAILED = -70,
    BUFFER_OVERFLOW = -71,
    FILE_INVALID_NAME = -72,
    SEEK_ON_DEVICE = -73,
    DISK_LABEL_TOO_LONG = -74,
    META_EXPANSION_TOO_LONG = -75,
    EXE_MACHINE_TYPE_MISMATCH = -76,
    EA_FILE_CORRUPT = -77,
    UNRECOGNIZED_VOLUME = -78,
    CANT_ACCESS_FILE = -79,
    NOT_A_REPARSE_POINT = -80,
    ENCRYPTION_FAILED = -81,
    BAD_NET_PATH = -82,
    IS_SUBST_PATH = -83,
    PATH_BUSY = -84,
    BAD_PATHNAME = -85,
    ACCESS_DENIED = -86,
    FILE_PATH_ALREADY_EXISTS = -87,
    UNKNOWN_MEDIA_TYPE = -88,
    WRONG_MEDIA_TYPE = -89,
    UNSUPPORTED_MEDIA = -96,
    NO_MMS_HEADER = -97,
    MMS_STREAM_FINISHED = -99,
    MMS_UNKNOWN_COMMAND = -100,
    MMS_MISSING_SIGNATURE = -101,
    MMS_AUTH_FAILED = -102,
    MMS_FILE_NOT_FOUND = -103,
};

inline constexpr int kRipErrorSlots = 104;  // codes 0 to -103
inline constexpr int kRipErrorTextMax = 1023;  // characters per text

// Which event of the ripper object a posted code raises.
enum class RipErrorEvent : int { None, Network, Ripping };

// Sets the support address that ends the text of UNKNOWN_FIE_ERROR; the
// other texts are fixed. Any thread, any time.
void rip_init_error_texts(std::string_view supportAddress = {});
// The text of a code; empty outside 0..-103 and for the unused slots.
std::string rip_error_text(int code);
// The code's name: its text up to the explanation, if it has one
// ("CONNECT_FAILED"); empty where the text is.
std::string rip_error_name(int code);
// What the user reads for a code: its words first and its name after
// ("No connection with host (CONNECT_FAILED)", "The station's host name is
// unknown (CANT_RESOLVE_HOSTNAME)"); a text without a name as it stands.
std::string rip_error_message(int code);
// A reason found for a failure, with the code's name after it:
// "The station sent nothing for 10 s (RECV_FAILED)".
std::string rip_error_with_reason(int code, const std::string& reason);
RipErrorEvent rip_error_event(int code);

// Lets an error through unless the same one passed less than a second ago,
// so that a stream the decoder fails on chunk after chunk is told once a
// second. Any thread.
class RepeatedErrorGate {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr auto kInterval = std::chrono::seconds(1);

    bool pass(const std::string& error, Clock::time_point now = Clock::now());

private:
    std::mutex mutex_;
    std::string last_;
    Clock::time_point lastPassed_{};
    bool any_ = false;
};

// Decoder results (small positive codes) raised as audio errors.
// Returns false when the code raises no event at all.
bool decoder_error_text(int code, std::string& text);

}  // namespace orvane::engine
