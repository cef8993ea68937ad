#include "engine/socklib.h"

#include "engine/rip_errors.h"
#include "engine/rip_post.h"
#include "engine/util.h"

#include "win32/file.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <deque>
#include <mutex>
#include <utility>
#include <vector>

namespace orvane::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Watches a stream for a station that sends too little: fewer than a
// number of bytes in any stretch of the stall time, counted from the first
// read of the stream. Its reader uses it; a lock keeps readers that race
// (which the engine never lets happen) from tearing it.
class StallWatch {
public:
    // The first read of the stream starts the watch.
    void begin(Clock::time_point now)
    {
        std::lock_guard lock(mutex_);
        if (!started_) {
            started_ = true;
            start_ = now;
        }
    }
    void add(Clock::time_point now, size_t bytes, size_t minBytes)
    {
        std::lock_guard lock(mutex_);
        recent_.push_back({now, bytes});
        recentBytes_ += bytes;
        // Only the latest arrivals that make up minBytes matter.
        while (recent_.size() > 1 && recentBytes_ - recent_.front().bytes >= minBytes) {
            recentBytes_ -= recent_.front().bytes;
            recent_.pop_front();
        }
    }
    // When the station has stalled unless more comes.
    Clock::time_point deadline(size_t minBytes, int stallMs) const
    {
        std::lock_guard lock(mutex_);
        const Clock::time_point from = recentBytes_ >= minBytes ? recent_.front().at : start_;
        return from + std::chrono::milliseconds(stallMs);
    }
    // True the first time only: the stall is told once.
    bool firstTelling()
    {
        std::lock_guard lock(mutex_);
        return !std::exchange(told_, true);
    }

    // Bytes that came after `since`.
    size_t bytesAfter(Clock::time_point since) const
    {
        std::lock_guard lock(mutex_);
        size_t bytes = 0;
        for (const Arrival& arrival : recent_) {
            bytes += arrival.at > since ? arrival.bytes : 0;
        }
        return bytes;
    }

private:
    struct Arrival {
        Clock::time_point at;
        size_t bytes;
    };
    mutable std::mutex mutex_;
    std::deque<Arrival> recent_;
    size_t recentBytes_ = 0;
    Clock::time_point start_{};
    bool started_ = false;
    bool told_ = false;
};

}  // namespace

struct SourceConnection {
    int fd = -1;
    HANDLE file = INVALID_HANDLE_VALUE;
    int wake_fd = -1;
    std::atomic<bool> closed{false};
    StallWatch stall;

    SourceConnection() { wake_fd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK); }
    ~SourceConnection()
    {
        if (fd >= 0) {
            ::close(fd);
        }
        if (file != INVALID_HANDLE_VALUE) {
            CloseHandle(file);
        }
        if (wake_fd >= 0) {
            ::close(wake_fd);
        }
    }
    SourceConnection(const SourceConnection&) = delete;
    SourceConnection& operator=(const SourceConnection&) = delete;

    // Marks the connection closed and wakes every poll on it.
    void wake()
    {
        closed = true;
        const uint64_t one = 1;
        [[maybe_unused]] ssize_t written = write(wake_fd, &one, sizeof one);
    }
};

namespace {

// A wait that ends this close to its deadline has reached it.
constexpr auto kDeadlineSlack = std::chrono::milliseconds(20);
// Bytes of a local file read per ReadFile call.
constexpr DWORD kFileChunk = 64 * 1024;

struct LibraryState {
    std::mutex lock;  // start-up, clean-up and the started flag
    bool started = false;
};

LibraryState& library()
{
    static LibraryState state;
    return state;
}

std::shared_ptr<SourceConnection> acquire(SourceSocket* source)
{
    std::lock_guard lock(source->mutex);
    return source->connection;
}

int msLeft(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 1 << 30));
}

enum class Wait { Ready, Closed, TimedOut, Failed };

// Waits for events on the socket, the closing of the connection or the
// deadline.
Wait waitFor(const SourceConnection& connection, short events, Clock::time_point deadline)
{
    for (;;) {
        if (connection.closed) {
            return Wait::Closed;
        }
        const int timeout = msLeft(deadline);
        pollfd fds[2] = {{connection.fd, events, 0}, {connection.wake_fd, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0) {
            if (errno == EINTR) {
                continue;
            }
            return Wait::Failed;
        }
        if (connection.closed || fds[1].revents != 0) {
            return Wait::Closed;
        }
        if (fds[0].revents != 0) {
            return Wait::Ready;
        }
        if (timeout == 0) {
            return Wait::TimedOut;
        }
    }
}

// Takes n bytes off the front of parts, moving past the parts it fills.
void consume(iovec*& parts, int& partCount, size_t n)
{
    while (partCount > 0 && n >= parts->iov_len) {
        n -= parts->iov_len;
        ++parts;
        --partCount;
    }
    if (partCount > 0) {
        parts->iov_base = static_cast<unsigned char*>(parts->iov_base) + n;
        parts->iov_len -= n;
    }
}

// How a read waits: for one deadline, or (a stream) for as long as the
// station sends at least minBytes in every stretch of stallMs. A tap is
// told the bytes of the first part as they come.
struct ReadLimit {
    Clock::time_point deadline;
    int stallMs = 0;
    size_t minBytes = 0;
    const std::function<void(const unsigned char*, size_t)>* tap = nullptr;
};

// Notes why the connection failed, as the reason of the read failure that
// follows.
void noteConnectionFailure(int error)
{
    const std::string text = std::string("The connection to the station failed: ") + strerror(error);
    rip_note_failure(RECV_FAILED, text.c_str());
}

// Says once that the station stalled, and notes it as the reason of the
// read failure that follows.
void tellStall(StallWatch& watch, const ReadLimit& limit)
{
    const int seconds = (limit.stallMs + 500) / 1000;
    char text[128];
    if (watch.bytesAfter(Clock::now() - std::chrono::milliseconds(limit.stallMs)) == 0) {
        snprintf(text, sizeof text, "The station sent nothing for %d s", seconds);
    } else {
        snprintf(text, sizeof text, "The station sent less than %zu bytes in %d s", limit.minBytes, seconds);
    }
    rip_note_failure(RECV_FAILED, text);
    if (watch.firstTelling()) {
        rip_post_message(text, RIP_MESSAGE_INTERNAL);
    }
}

// Reads until the parts are full, in their order, within the limit, taking
// whatever one receive brings across them. A stalled station's read
// returns what came. The parts are used up.
int readSocket(SourceConnection& connection, iovec* parts, int partCount, const ReadLimit& limit)
{
    size_t count = 0;
    for (int i = 0; i < partCount; ++i) {
        count += parts[i].iov_len;
    }
    const auto* first = static_cast<const unsigned char*>(parts[0].iov_base);
    const size_t firstCount = parts[0].iov_len;
    consume(parts, partCount, 0);
    const bool watching = limit.stallMs > 0;
    if (watching) {
        connection.stall.begin(Clock::now());
    }
    size_t got = 0;
    // The tap hears what came whenever the read would wait, and at its end:
    // nothing waits on the rest of the read, and a burst is one call.
    size_t told = 0;
    const auto tell = [&] {
        const size_t upTo = std::min(got, firstCount);
        if (limit.tap != nullptr && *limit.tap && upTo > told) {
            (*limit.tap)(first + told, upTo - told);
            told = upTo;
        }
    };
    while (got < count) {
        if (connection.closed) {
            return SOCKET_CLOSED;
        }
        msghdr message{};
        message.msg_iov = parts;
        message.msg_iovlen = static_cast<size_t>(partCount);
        const ssize_t n = recvmsg(connection.fd, &message, 0);
        if (n > 0) {
            got += static_cast<size_t>(n);
            consume(parts, partCount, static_cast<size_t>(n));
            if (watching) {
                connection.stall.add(Clock::now(), static_cast<size_t>(n), limit.minBytes);
            }
            continue;
        }
        // The tap sends: the receive's errno is taken first.
        const int error = n < 0 ? errno : 0;
        tell();
        if (n == 0) {
            if (!connection.closed) {
                rip_note_failure(RECV_FAILED, "The station closed the connection");
            }
            return connection.closed ? SOCKET_CLOSED : static_cast<int>(got);
        }
        if (error == EINTR) {
            continue;
        }
        if (error != EAGAIN && error != EWOULDBLOCK) {
            if (!connection.closed) {
                noteConnectionFailure(error);
            }
            return connection.closed ? SOCKET_CLOSED : -1;
        }
        const Clock::time_point deadline =
            watching ? connection.stall.deadline(limit.minBytes, limit.stallMs) : limit.deadline;
        switch (waitFor(connection, POLLIN, deadline)) {
        case Wait::Ready: break;
        case Wait::Closed: return SOCKET_CLOSED;
        case Wait::TimedOut:
            if (watching) {
                tellStall(connection.stall, limit);
                return got > 0 ? static_cast<int>(got) : -1;
            }
            return -1;
        case Wait::Failed: return -1;
        }
    }
    tell();
    return static_cast<int>(got);
}

int readFile(SourceConnection& connection, unsigned char* buffer, size_t count, Clock::time_point deadline)
{
    size_t got = 0;
    while (got < count) {
        if (connection.closed) {
            return SOCKET_CLOSED;
        }
        if (Clock::now() > deadline) {
            return -1;
        }
        DWORD read = 0;
        const DWORD ask = static_cast<DWORD>(std::min<size_t>(count - got, kFileChunk));
        if (!ReadFile(connection.file, buffer + got, ask, &read, nullptr)) {
            return -1;
        }
        if (read == 0) {
            break;
        }
        got += read;
    }
    return static_cast<int>(got);
}

// Reads the parts in their order as readSocket does; a file fills one
// part after the other and stops at its end.
int readParts(SourceSocket* source, iovec* parts, int partCount, const ReadLimit& limit)
{
    const std::shared_ptr<SourceConnection> connection = acquire(source);
    if (!connection || connection->closed || source->closed) {
        return SOCKET_CLOSED;
    }
    if (connection->file != INVALID_HANDLE_VALUE) {
        const Clock::time_point deadline =
            limit.stallMs > 0 ? Clock::now() + std::chrono::milliseconds(limit.stallMs) : limit.deadline;
        int got = 0;
        for (int i = 0; i < partCount; ++i) {
            const int n =
                readFile(*connection, static_cast<unsigned char*>(parts[i].iov_base), parts[i].iov_len, deadline);
            if (n < 0) {
                return n;
            }
            got += n;
            if (static_cast<size_t>(n) < parts[i].iov_len) {
                break;
            }
        }
        return got;
    }
    if (connection->fd < 0) {
        return -1;
    }
    return readSocket(*connection, parts, partCount, limit);
}

int readWithDeadline(SourceSocket* source, unsigned char* buffer, size_t count, Clock::time_point deadline)
{
    iovec part{buffer, count};
    return readParts(source, &part, 1, ReadLimit{deadline});
}

// A stream's read: no deadline while the station keeps sending enough.
ReadLimit streamLimit(const SourceSocket* source)
{
    return ReadLimit{{}, source->read_timeout_ms, std::max<size_t>(1, source->stall_min_bytes)};
}

// Tries each address of host in turn; 0 or a status.
int connectSocket(SourceSocket* source, const std::shared_ptr<SourceConnection>& connection, const char* host,
                  uint16_t port)
{
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    in_addr dotted{};
    // A dotted IPv4 address is used as it stands.
    hints.ai_family = inet_pton(AF_INET, host, &dotted) == 1 ? AF_INET : AF_UNSPEC;
    hints.ai_flags = hints.ai_family == AF_INET ? AI_NUMERICHOST : 0;
    const std::string service = std::to_string(port);
    addrinfo* addresses = nullptr;
    // Resolution runs without any lock, so a close is never held up by it.
    const int resolved = getaddrinfo(host, service.c_str(), &hints, &addresses);
    if (resolved != 0 || addresses == nullptr) {
        socklib_cleanup();
        const std::string reason = std::string("The station's host '") + host +
            "' is unknown: " + (resolved != 0 ? gai_strerror(resolved) : "it has no address");
        rip_note_failure(CANT_RESOLVE_HOSTNAME, reason.c_str());
        return CANT_RESOLVE_HOSTNAME;
    }
    if (connection->closed) {
        freeaddrinfo(addresses);
        return CANT_RESOLVE_HOSTNAME;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(source->connect_timeout_ms);
    int status = CONNECT_FAILED;
    for (addrinfo* address = addresses; address != nullptr && status != 0; address = address->ai_next) {
        const int fd = socket(address->ai_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            continue;
        }
        {
            std::lock_guard lock(source->mutex);
            connection->fd = fd;
        }
        bool connected = ::connect(fd, address->ai_addr, address->ai_addrlen) == 0;
        if (!connected && errno == EINPROGRESS && waitFor(*connection, POLLOUT, deadline) == Wait::Ready) {
            int error = 0;
            socklen_t length = sizeof error;
            connected = getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error == 0;
        }
        if (connected && !connection->closed) {
            status = 0;
        } else {
            std::lock_guard lock(source->mutex);
            connection->fd = -1;
            ::close(fd);
        }
        if (connection->closed) {
            break;
        }
    }
    freeaddrinfo(addresses);
    return status;
}

}  // namespace

int socklib_startup()
{
    LibraryState& state = library();
    std::lock_guard lock(state.lock);
    // Nothing to start on this platform; the flag keeps the Windows pairing.
    state.started = true;
    return 0;
}

void socklib_cleanup()
{
    LibraryState& state = library();
    std::lock_guard lock(state.lock);
    state.started = false;
}

bool socklib_is_started()
{
    LibraryState& state = library();
    std::lock_guard lock(state.lock);
    return state.started;
}

int socklib_connect(SourceSocket* source, const char* host, uint16_t port)
{
    auto connection = std::make_shared<SourceConnection>();
    if (connection->wake_fd < 0) {
        return source->is_file ? CANT_CREATE_FILE : CONNECT_FAILED;
    }
    if (source->is_file) {
        const HANDLE file =
            CreateFile(host, GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (file == INVALID_HANDLE_VALUE) {
            return file_error_status(GetLastError(), CANT_CREATE_FILE);
        }
        connection->file = file;
        std::lock_guard lock(source->mutex);
        if (source->aborted) {
            return SOCKET_CLOSED;
        }
        source->connection = std::move(connection);
        source->closed = 0;
        return 0;
    }
    {
        // Published before the connect, so a close can break it.
        std::lock_guard lock(source->mutex);
        if (source->aborted) {
            return SOCKET_CLOSED;
        }
        source->connection = connection;
        source->closed = 0;
    }
    return connectSocket(source, connection, host, port);
}

void socklib_close(SourceSocket* source)
{
    std::shared_ptr<SourceConnection> connection;
    {
        std::lock_guard lock(source->mutex);
        if (source->closed) {
            return;
        }
        util_trace("     INFO: <socklib::socklib_close> Closeing socket\n");
        source->closed = 1;
        connection = std::move(source->connection);
        if (connection) {
            connection->wake();
        }
    }
    // Released here unless a reader still holds it; then it goes with the
    // reader's last reference.
    connection.reset();
    socklib_cleanup();
}

void socklib_abort(SourceSocket* source)
{
    {
        std::lock_guard lock(source->mutex);
        source->aborted = true;
    }
    socklib_close(source);
}

void socklib_clear_abort(SourceSocket* source)
{
    std::lock_guard lock(source->mutex);
    source->aborted = false;
}

int socklib_read(SourceSocket* source, unsigned char* buffer, size_t count)
{
    iovec part{buffer, count};
    return readParts(source, &part, 1, streamLimit(source));
}

int socklib_read_pair(SourceSocket* source, unsigned char* first, size_t firstCount, unsigned char* second,
                      size_t secondCount)
{
    iovec parts[2] = {{first, firstCount}, {second, secondCount}};
    ReadLimit limit = streamLimit(source);
    limit.tap = &source->first_part_tap;
    return readParts(source, parts, 2, limit);
}

int socklib_send(SourceSocket* source, const char* data, size_t length)
{
    const std::shared_ptr<SourceConnection> connection = acquire(source);
    if (!connection || connection->closed || source->closed) {
        return SOCKET_CLOSED;
    }
    if (connection->file != INVALID_HANDLE_VALUE || connection->fd < 0) {
        return -1;
    }
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(source->read_timeout_ms);
    size_t sent = 0;
    while (sent < length) {
        if (connection->closed) {
            return SOCKET_CLOSED;
        }
        const ssize_t n = send(connection->fd, data + sent, length - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n == 0) {
            break;
        }
        if (errno == EINTR) {
            continue;
        }
        if (errno != EAGAIN && errno != EWOULDBLOCK) {
            return connection->closed ? SOCKET_CLOSED : -1;
        }
        switch (waitFor(*connection, POLLOUT, deadline)) {
        case Wait::Ready: break;
        case Wait::Closed: return SOCKET_CLOSED;
        case Wait::TimedOut:
        case Wait::Failed: return -1;
        }
    }
    return static_cast<int>(sent);
}

int socklib_recv_header(SourceSocket* source, char* buffer, size_t size, SocketReadFunction read)
{
    if (source->is_file) {
        return NO_HTTP_HEADER;
    }
    if (source->closed) {
        return SOCKET_CLOSED;
    }
    if (size == 0) {
        return NO_HTTP_HEADER;
    }
    memset(buffer, 0xFF, size);
    // One deadline for the whole header, and for all headers of an open: a
    // server that drips bytes cannot hold the open for longer than that.
    Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(source->header_timeout_ms);
    if (source->open_deadline != Clock::time_point{}) {
        deadline = std::min(deadline, source->open_deadline);
    }
    for (size_t at = 0; at < size; ++at) {
        unsigned char byte = 0;
        const int got = read != nullptr ? read(source, &byte, 1) : readWithDeadline(source, &byte, 1, deadline);
        if (got == SOCKET_CLOSED || source->closed) {
            return SOCKET_CLOSED;
        }
        if (got < 0) {
            if (read == nullptr && Clock::now() + kDeadlineSlack >= deadline) {
                char reason[128];
                snprintf(reason, sizeof reason, "Timed out: the station sent no whole response header in %d s",
                         (source->header_timeout_ms + 500) / 1000);
                rip_note_failure(RECV_FAILED, reason);
            }
            return RECV_FAILED;
        }
        if (got == 0) {
            return NO_HTTP_HEADER;
        }
        buffer[at] = static_cast<char>(byte);
        if (at >= 3 && memcmp(buffer + at - 3, "\r\n\r\n", 4) == 0) {
            buffer[at] = '\0';
            rip_post_message(buffer, RIP_MESSAGE_INCOMING);
            return 0;
        }
    }
    return NO_HTTP_HEADER;
}

int socklib_read_to_end(SourceSocket* source, std::string& text, size_t limit, SocketReadFunction read)
{
    text.clear();
    if (source->is_file || source->closed) {
        return SOCKET_CLOSED;
    }
    limit = std::min(limit, kMaxReadToEndBytes);
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(source->header_timeout_ms);
    unsigned char chunk[4096];
    while (text.size() < limit) {
        const size_t ask = read != nullptr ? 1 : std::min(sizeof chunk, limit - text.size());
        const int got = read != nullptr ? read(source, chunk, ask) : readWithDeadline(source, chunk, ask, deadline);
        if (got == SOCKET_CLOSED || source->closed) {
            return SOCKET_CLOSED;
        }
        if (got < 0) {
            return RECV_FAILED;
        }
        text.append(reinterpret_cast<const char*>(chunk), static_cast<size_t>(got));
        if (static_cast<size_t>(got) < ask) {
            break;  // the peer closed
        }
    }
    rip_post_message(text.c_str(), RIP_MESSAGE_INCOMING);
    return 0;
}

long long socklib_seek(SourceSocket* source, long long offset)
{
    const std::shared_ptr<SourceConnection> connection = acquire(source);
    if (!connection || connection->file == INVALID_HANDLE_VALUE || offset < 0) {
        return -1;
    }
    LARGE_INTEGER distance;
    distance.QuadPart = offset;
    LARGE_INTEGER position;
    if (!SetFilePointerEx(connection->file, distance, &position, FILE_BEGIN)) {
        return -1;
    }
    return position.QuadPart;
}

int file_error_status(DWORD error, int defaultStatus)
{
    struct Mapping {
        DWORD error;
        int status;
    };
    static constexpr Mapping kMappings[] = {
        {ERROR_FILENAME_EXCED_RANGE, TOO_LONG_RECORD_PATH},
        {ERROR_PATH_NOT_FOUND, FILE_PATH_NOT_FOUND},
        {ERROR_FILE_NOT_FOUND, FILE_NOT_FOUND},
        {ERROR_TOO_MANY_OPEN_FILES, TOO_MANY_OPEN_FILES},
        {ERROR_NOT_SAME_DEVICE, NOT_SAME_DEVICE},
        {ERROR_SHARING_VIOLATION, FILE_SHARING_VIOLATION},
        {ERROR_LOCK_VIOLATION, FILE_LOCK_VIOLATION},
        {ERROR_WRONG_DISK, WRONG_DISK},
        {ERROR_SHARING_BUFFER_EXCEEDED, FILE_SHARING_BUFFER_EXCEEDED},
        {ERROR_CANNOT_MAKE, FILE_CANNOT_MAKE},
        {ERROR_OPEN_FAILED, FILE_OPEN_FAILED},
        {ERROR_BUFFER_OVERFLOW, BUFFER_OVERFLOW},
        {ERROR_INVALID_NAME, FILE_INVALID_NAME},
        {ERROR_SEEK_ON_DEVICE, SEEK_ON_DEVICE},
        {ERROR_LABEL_TOO_LONG, DISK_LABEL_TOO_LONG},
        {ERROR_META_EXPANSION_TOO_LONG, META_EXPANSION_TOO_LONG},
        {ERROR_EXE_MACHINE_TYPE_MISMATCH, EXE_MACHINE_TYPE_MISMATCH},
        {ERROR_EA_FILE_CORRUPT, EA_FILE_CORRUPT},
        {ERROR_UNRECOGNIZED_VOLUME, UNRECOGNIZED_VOLUME},
        {ERROR_CANT_ACCESS_FILE, CANT_ACCESS_FILE},
        {ERROR_NOT_A_REPARSE_POINT, NOT_A_REPARSE_POINT},
        {ERROR_ENCRYPTION_FAILED, ENCRYPTION_FAILED},
        {ERROR_BAD_NETPATH, BAD_NET_PATH},
        {ERROR_IS_SUBST_PATH, IS_SUBST_PATH},
        {ERROR_PATH_BUSY, PATH_BUSY},
        {ERROR_BAD_PATHNAME, BAD_PATHNAME},
        {ERROR_ACCESS_DENIED, ACCESS_DENIED},
    };
    for (const Mapping& mapping : kMappings) {
        if (mapping.error == error) {
            return mapping.status;
        }
    }
    return defaultStatus;
}

}  // namespace orvane::engine
