/*
 * Does non-blocking TCP with poll: a socket call is tried first, and when it would block,
 * waitReady sleeps on the socket and the cancel signal together until the deadline. Reads go
 * through one buffer: fill appends what recv gives, readSome and readHead take from it by moving
 * taken_, and readExactly repeats readSome. When the stall watch is on, waitForData also measures
 * the time spent waiting, and fill records how many bytes came at which point of that time.
 */
#include "net.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <utility>

namespace owmf {

namespace {

constexpr size_t kReadChunk = 16 * 1024;

// The cap of one hour keeps the value within an int. A longer wait still works, since waitReady
// asks again after each poll that ends early. A deadline in the past gives 0, a poll that does not
// block.
int remainingMs(Deadline deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 60 * 60 * 1000));
}

}  // namespace

CancelSignal::CancelSignal() : fd_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {}

CancelSignal::~CancelSignal()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// Adds one to the eventfd's counter. Several raises before a reset add up, and the single read in
// reset takes them all back to zero.
void CancelSignal::raise()
{
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t n = ::write(fd_, &one, sizeof one);
}

// The descriptor is non-blocking, so a reset of a signal that was not raised returns at once.
void CancelSignal::reset()
{
    uint64_t value = 0;
    [[maybe_unused]] ssize_t n = ::read(fd_, &value, sizeof value);
}

bool CancelSignal::raised() const
{
    // Polls without reading, so that asking does not clear the signal.
    pollfd check{fd_, POLLIN, 0};
    return ::poll(&check, 1, 0) > 0;
}

IoResult waitReady(int fd, short events, Deadline deadline, const CancelSignal& cancel)
{
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {cancel.fd(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, remainingMs(deadline));
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return IoResult::Failed;
        }
        // The signal is looked at before the socket, so a cancel wins when both are ready. An
        // error or hang-up on the socket also sets revents and counts as Ok; the caller's next
        // socket call then reports what happened.
        if (fds[1].revents)
            return IoResult::Cancelled;
        if (fds[0].revents)
            return IoResult::Ok;
        if (Clock::now() >= deadline)
            return IoResult::Timeout;
    }
}

Connection::~Connection() { close(); }

Connection::Connection(Connection&& other) noexcept { *this = std::move(other); }

Connection& Connection::operator=(Connection&& other) noexcept
{
    if (this != &other) {
        // Closes the socket held so far before taking over the other's, which would otherwise
        // leak. The other is left with fd_ at -1, so its destructor closes nothing.
        close();
        fd_ = std::exchange(other.fd_, -1);
        buffered_ = std::move(other.buffered_);
        taken_ = std::exchange(other.taken_, 0);
        stallWindow_ = std::exchange(other.stallWindow_, {});
        stallMinBytes_ = std::exchange(other.stallMinBytes_, 0);
        waited_ = std::exchange(other.waited_, {});
        arrivals_ = std::move(other.arrivals_);
    }
    return *this;
}

void Connection::close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
    buffered_.clear();
    taken_ = 0;
}

void Connection::watchForStall(std::chrono::milliseconds window, size_t minBytes)
{
    stallWindow_ = window;
    stallMinBytes_ = minBytes;
    waited_ = {};
    arrivals_.clear();
}

// Example with a window of 10 s and minBytes 1000: 600 bytes came at 2 s waited and 700 at 5 s.
// Counting from the newest, 700 is too few and 1300 is enough, so the answer is 2 + 10 = 12 s.
// When all arrivals together are too few, the first window's end stands.
Clock::duration Connection::stallPoint() const
{
    // The newest arrivals that make up minBytes: once a window has been
    // waited past the oldest of them, less than minBytes came in it.
    size_t bytes = 0;
    for (auto arrival = arrivals_.rbegin(); arrival != arrivals_.rend(); ++arrival) {
        bytes += arrival->bytes;
        if (bytes >= stallMinBytes_)
            return arrival->waited + stallWindow_;
    }
    return stallWindow_;
}

IoResult Connection::connect(const std::string& host, uint16_t port, Deadline deadline, const CancelSignal& cancel,
                             Connection* connection)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    const std::string service = std::to_string(port);
    if (::getaddrinfo(host.c_str(), service.c_str(), &hints, &found) != 0 || !found)
        return IoResult::Failed;
    IoResult result = IoResult::Failed;
    for (addrinfo* at = found; at; at = at->ai_next) {
        const int fd = ::socket(at->ai_family, at->ai_socktype | SOCK_CLOEXEC | SOCK_NONBLOCK, at->ai_protocol);
        if (fd < 0)
            continue;
        // Owns the socket from here on, so each continue or break below closes it unless it was
        // moved to the caller.
        Connection attempt(fd);
        if (::connect(fd, at->ai_addr, at->ai_addrlen) != 0) {
            if (errno != EINPROGRESS) {
                result = IoResult::Failed;
                continue;
            }
            result = waitReady(fd, POLLOUT, deadline, cancel);
            if (result != IoResult::Ok) {
                // The deadline and the signal are shared by all addresses, so trying the next one
                // would end the same way.
                if (result == IoResult::Cancelled || result == IoResult::Timeout)
                    break;
                continue;
            }
            // A failed connect makes the socket writable too; only SO_ERROR tells it from a
            // successful one.
            int error = 0;
            socklen_t length = sizeof error;
            if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
                result = IoResult::Failed;
                continue;
            }
        }
        const int on = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
        *connection = std::move(attempt);
        result = IoResult::Ok;
        break;
    }
    ::freeaddrinfo(found);
    return result;
}

IoResult Connection::sendAll(std::string_view bytes, Deadline deadline, const CancelSignal& cancel)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of a SIGPIPE
        // that could end the process. A partial send moves sent forward and the loop goes on with
        // the rest.
        const ssize_t n = ::send(fd_, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const IoResult ready = waitReady(fd_, POLLOUT, deadline, cancel);
            if (ready != IoResult::Ok)
                return ready;
            continue;
        }
        return IoResult::Failed;
    }
    return IoResult::Ok;
}

// Drops the taken bytes, then appends the result of one successful recv, at most 16 KiB. This
// moves the buffer's contents, so views into buffered_ do not survive the call. Bytes already in
// the socket are returned without a look at the deadline.
IoResult Connection::fill(Deadline deadline, const CancelSignal& cancel)
{
    if (taken_ > 0) {
        buffered_.erase(0, taken_);
        taken_ = 0;
    }
    char chunk[kReadChunk];
    for (;;) {
        const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
        if (n > 0) {
            buffered_.append(chunk, static_cast<size_t>(n));
            // Merging keeps arrivals_ short however small the pieces are. A merged entry keeps its
            // first time: with a window of 10 s, bytes at 3.0 s and 3.9 s share the entry at 3.0,
            // and bytes at 4.0 s start a new one.
            if (stallWindow_ != Clock::duration::zero()) {
                // Arrivals closer than a tenth of the window count as one.
                if (!arrivals_.empty() && waited_ - arrivals_.back().waited < stallWindow_ / 10)
                    arrivals_.back().bytes += static_cast<size_t>(n);
                else
                    arrivals_.push_back({waited_, static_cast<size_t>(n)});
                while (arrivals_.size() > 1 && arrivals_.front().waited + stallWindow_ < waited_)
                    arrivals_.pop_front();
            }
            return IoResult::Ok;
        }
        if (n == 0)
            return IoResult::Closed;
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return IoResult::Failed;
        const IoResult ready = waitForData(deadline, cancel);
        if (ready != IoResult::Ok)
            return ready;
    }
}

IoResult Connection::waitForData(Deadline deadline, const CancelSignal& cancel)
{
    if (stallWindow_ == Clock::duration::zero())
        return waitReady(fd_, POLLIN, deadline, cancel);
    for (;;) {
        const Clock::duration stalled = stallPoint();
        if (waited_ >= stalled)
            return IoResult::Timeout;
        const Clock::time_point start = Clock::now();
        // Sleeps until the stall point or the deadline, whichever is first. With 4 s waited and a
        // stall point of 12 s that is at most 8 s. If the stall point ended the wait, the loop
        // turns once more and the check above gives Timeout.
        const IoResult ready = waitReady(fd_, POLLIN, std::min(deadline, start + (stalled - waited_)), cancel);
        waited_ += Clock::now() - start;
        if (ready != IoResult::Timeout || Clock::now() >= deadline)
            return ready;
    }
}

IoResult Connection::readSome(void* buffer, size_t size, size_t* count, Deadline deadline, const CancelSignal& cancel)
{
    *count = 0;
    if (size == 0)
        return IoResult::Ok;
    // The socket is read only once the buffer is used up, so bytes that came before the peer
    // closed are handed out before Closed is.
    if (taken_ == buffered_.size()) {
        const IoResult filled = fill(deadline, cancel);
        if (filled != IoResult::Ok)
            return filled;
    }
    const size_t n = std::min(size, buffered_.size() - taken_);
    std::memcpy(buffer, buffered_.data() + taken_, n);
    taken_ += n;
    *count = n;
    return IoResult::Ok;
}

// When a later piece fails, the bytes read before it are already taken from the stream and stand
// in the caller's buffer; the call cannot simply be repeated from the start.
IoResult Connection::readExactly(void* buffer, size_t size, Deadline deadline, const CancelSignal& cancel)
{
    auto* at = static_cast<char*>(buffer);
    while (size > 0) {
        size_t count = 0;
        const IoResult result = readSome(at, size, &count, deadline, cancel);
        if (result != IoResult::Ok)
            return result;
        at += count;
        size -= count;
    }
    return IoResult::Ok;
}

IoResult Connection::readHead(std::string* head, size_t limit, Deadline deadline, const CancelSignal& cancel)
{
    for (;;) {
        // Made anew on each turn, because fill changes the buffer it points into.
        const std::string_view pending(buffered_.data() + taken_, buffered_.size() - taken_);
        // Some servers end their lines with LF alone.
        size_t end = pending.find("\r\n\r\n");
        size_t length = 4;
        const size_t bare = pending.find("\n\n");
        if (bare != std::string_view::npos && (end == std::string_view::npos || bare < end)) {
            end = bare;
            length = 2;
        }
        if (end != std::string_view::npos) {
            head->assign(pending.substr(0, end + length));
            // Moves just past the blank line, so the start of a body that came along with the head
            // stays buffered for the next read.
            taken_ += end + length;
            return IoResult::Ok;
        }
        if (pending.size() > limit)
            return IoResult::Failed;
        const IoResult filled = fill(deadline, cancel);
        if (filled != IoResult::Ok)
            return filled;
    }
}

}  // namespace owmf
