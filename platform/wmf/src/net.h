// TCP connections of the runtime: connect, send and receive with a deadline,
// each wait also ended at once by a cancel signal that another thread
// raises. Owned by one thread at a time; only the signal is shared.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <string>
#include <string_view>

namespace owmf {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

inline Deadline deadlineIn(std::chrono::milliseconds span) { return Clock::now() + span; }

// An eventfd that turns readable when raised and stays so until reset.
class CancelSignal {
public:
    CancelSignal();
    ~CancelSignal();
    CancelSignal(const CancelSignal&) = delete;
    CancelSignal& operator=(const CancelSignal&) = delete;

    void raise();  // any thread
    void reset();
    bool raised() const;
    int fd() const { return fd_; }

private:
    int fd_ = -1;
};

enum class IoResult { Ok, Closed, Timeout, Cancelled, Failed };

// One TCP connection with its read-ahead buffer.
class Connection {
public:
    Connection() = default;
    ~Connection();
    Connection(Connection&& other) noexcept;
    Connection& operator=(Connection&& other) noexcept;
    Connection(const Connection&) = delete;
    Connection& operator=(const Connection&) = delete;

    // Resolves host (a name or an address) and connects to the first address
    // that answers.
    static IoResult connect(const std::string& host, uint16_t port, Deadline deadline, const CancelSignal& cancel,
                            Connection* connection);

    bool isOpen() const { return fd_ >= 0; }
    void close();

    // From now on the peer counts as stalled, and a read gives Timeout, when
    // fewer than minBytes came in the last window of the time the reads
    // waited on it (time spent elsewhere does not count).
    void watchForStall(std::chrono::milliseconds window, size_t minBytes);

    IoResult sendAll(std::string_view bytes, Deadline deadline, const CancelSignal& cancel);
    // Up to size bytes, at least one; Closed when the peer ended the stream.
    IoResult readSome(void* buffer, size_t size, size_t* count, Deadline deadline, const CancelSignal& cancel);
    IoResult readExactly(void* buffer, size_t size, Deadline deadline, const CancelSignal& cancel);
    // Up to and including the blank line that ends an HTTP head; Failed when
    // it is longer than limit.
    IoResult readHead(std::string* head, size_t limit, Deadline deadline, const CancelSignal& cancel);

private:
    explicit Connection(int fd) : fd_(fd) {}
    IoResult fill(Deadline deadline, const CancelSignal& cancel);
    // Waits for bytes to read, under the stall watch when it is on.
    IoResult waitForData(Deadline deadline, const CancelSignal& cancel);

    int fd_ = -1;
    std::string buffered_;  // read from the socket, not yet taken
    size_t taken_ = 0;
    // The stall watch, off while the window is zero: the time waited since
    // it began, and the bytes that came, by the time waited when they came.
    struct Arrival {
        Clock::duration waited;
        size_t bytes;
    };
    // The time waited at which the peer has stalled unless more comes.
    Clock::duration stallPoint() const;
    Clock::duration stallWindow_{};
    size_t stallMinBytes_ = 0;
    Clock::duration waited_{};
    std::deque<Arrival> arrivals_;
};

// Waits until fd is ready for events (POLLIN or POLLOUT) or the signal is
// raised or the deadline passes.
IoResult waitReady(int fd, short events, Deadline deadline, const CancelSignal& cancel);

}  // namespace owmf
