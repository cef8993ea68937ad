// The engine's one stream source: a TCP connection to a stream server or
// proxy, or a local file opened through a file URL. Opens, reads, writes and
// closes it, and maps Windows file errors to status codes.
//
// Stopping works by closing: any thread may call socklib_close, and every
// read, send or connect in progress on another thread returns within a
// moment (an eventfd wakes its poll). The descriptor is released by the last
// thread that uses it, so it is closed exactly once and never under a reader.
#pragma once

#include "win32/types.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

namespace orvane::engine {

inline constexpr int kHeaderTimeoutMs = 30000;  // a whole response header
// A station that sends nothing this long has stalled: the read gives up.
inline constexpr int kReadTimeoutMs = 30000;
inline constexpr int kConnectTimeoutMs = 20000;  // one connection attempt
// What a station that announced no bitrate must send per read time-out.
inline constexpr size_t kDefaultStallMinBytes = 1024;
// socklib_read_to_end never keeps more than this, whatever the caller's limit.
inline constexpr size_t kMaxReadToEndBytes = 1024 * 1024;

struct SourceConnection;  // one opened socket or file

struct SourceSocket {
    // 1 after socklib_close, 0 after socklib_connect; read by any thread.
    std::atomic<int> closed{1};
    // Set by the caller before socklib_connect.
    int is_file = 0;
    // Time-outs; tests shorten them.
    int header_timeout_ms = kHeaderTimeoutMs;
    int read_timeout_ms = kReadTimeoutMs;
    int connect_timeout_ms = kConnectTimeoutMs;
    // While set, no response header is waited for past it: one time-out
    // for every header of an open (redirects included). Opening thread.
    std::chrono::steady_clock::time_point open_deadline{};
    // Bytes a station must send within read_timeout_ms not to count as
    // stalled: a second of its announced bitrate. Set before reading.
    size_t stall_min_bytes = kDefaultStallMinBytes;
    // Told the bytes of a pair read's first part as they come, before the
    // part is full (a stream block's audio, for listeners who cannot wait
    // for the whole block). Set before reading; called on the reader.
    std::function<void(const unsigned char* data, size_t length)> first_part_tap;

    std::mutex mutex;  // guards connection and aborted
    std::shared_ptr<SourceConnection> connection;
    // Set by socklib_abort: no connection is made until socklib_clear_abort.
    bool aborted = false;
};

// Reads up to count bytes like socklib_read.
using SocketReadFunction = int (*)(SourceSocket* source, unsigned char* buffer, size_t count);

[[nodiscard]] int socklib_startup();
void socklib_cleanup();
bool socklib_is_started();

// Opens a local file (is_file set) or connects to host:port.
[[nodiscard]] int socklib_connect(SourceSocket* source, const char* host, uint16_t port);
void socklib_close(SourceSocket* source);
// Closes the source and refuses new connections (SOCKET_CLOSED) until
// socklib_clear_abort: a stop cannot be undone by a connection made just
// after it. Any thread.
void socklib_abort(SourceSocket* source);
void socklib_clear_abort(SourceSocket* source);
// Reads until count bytes arrived: the count, fewer when the peer closed or
// the file ended, -1 on an error, SOCKET_CLOSED when closed. A peer that
// sends fewer than stall_min_bytes in read_timeout_ms (counted across reads
// of the connection) has stalled: that is posted, and the read returns what
// came before (-1 when nothing did).
int socklib_read(SourceSocket* source, unsigned char* buffer, size_t count);
// Reads first whole and then second as socklib_read would read them one
// after the other, but in one receive where the bytes are there: the bytes
// of both, fewer when the peer closed or stalled, or a status. A socket's
// first_part_tap is told first's bytes as they come.
int socklib_read_pair(SourceSocket* source, unsigned char* first, size_t firstCount, unsigned char* second,
                      size_t secondCount);
// Sends all of data: bytes sent, -1 or SOCKET_CLOSED.
int socklib_send(SourceSocket* source, const char* data, size_t length);
// Reads a response header of at most size bytes up to the blank line (CR LF
// CR LF), terminates it in place of the final LF and posts it as an incoming
// message. read defaults to socklib_read, with one deadline for the whole
// header (and the open's deadline): past it RECV_FAILED, noted as timed out.
[[nodiscard]] int socklib_recv_header(SourceSocket* source, char* buffer, size_t size,
                                      SocketReadFunction read = nullptr);
// Reads until the peer closes or limit bytes (at most kMaxReadToEndBytes)
// arrived, and posts the text as an incoming message.
[[nodiscard]] int socklib_read_to_end(SourceSocket* source, std::string& text, size_t limit,
                                      SocketReadFunction read = nullptr);
// Moves a local file's read position; the new position or -1.
long long socklib_seek(SourceSocket* source, long long offset);

// The status of a failed file or folder operation (a Windows error code).
int file_error_status(DWORD error, int defaultStatus);

}  // namespace orvane::engine
