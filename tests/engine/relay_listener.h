// Relay listeners for the relay tests: a raw loopback client that sends a
// request and keeps everything it receives, and helpers to feed the relay.
#pragma once

#include "support/wait.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

inline int connectLoopback(int port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (fd >= 0 && ::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Connects, sends a request and reads until the relay closes the connection
// (or 60 s without data pass).
class RelayListener {
public:
    explicit RelayListener(int port, std::string request = "GET / HTTP/1.0\r\nIcy-MetaData: 0\r\n\r\n")
    {
        fd_ = connectLoopback(port);
        if (fd_ >= 0 && !request.empty()) {
            [[maybe_unused]] ssize_t n = ::send(fd_, request.data(), request.size(), MSG_NOSIGNAL);
        }
    }
    ~RelayListener()
    {
        finish();
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    RelayListener(const RelayListener&) = delete;
    RelayListener& operator=(const RelayListener&) = delete;

    bool connected() const { return fd_ >= 0; }
    void startReading()
    {
        thread_ = std::thread([this] {
            char buffer[65536];
            for (;;) {
                pollfd p{fd_, POLLIN, 0};
                if (::poll(&p, 1, 60000) <= 0) {
                    break;
                }
                const ssize_t n = ::recv(fd_, buffer, sizeof buffer, 0);
                if (n <= 0) {
                    break;
                }
                received_.append(buffer, static_cast<size_t>(n));
                arrivals_.push_back({std::chrono::steady_clock::now(), received_.size()});
                bytes_ += static_cast<size_t>(n);
            }
        });
    }
    // Waits for the reader to see the end; then received() is complete.
    void finish()
    {
        if (thread_.joinable()) {
            thread_.join();
        }
    }
    int fd() const { return fd_; }
    size_t bytes() const { return bytes_; }
    const std::string& received() const { return received_; }
    std::string header() const { return received_.substr(0, received_.find("\r\n\r\n") + 4); }
    // When the bytes came: each receive's time and the bytes received by
    // then. Complete after finish().
    struct Arrival {
        std::chrono::steady_clock::time_point at;
        size_t received;
    };
    const std::vector<Arrival>& arrivals() const { return arrivals_; }
    std::string body() const
    {
        const size_t end = received_.find("\r\n\r\n");
        return end == std::string::npos ? std::string() : received_.substr(end + 4);
    }

private:
    int fd_ = -1;
    std::thread thread_;
    std::string received_;
    std::vector<Arrival> arrivals_;
    std::atomic<size_t> bytes_{0};
};

inline std::string randomBytes(size_t count, unsigned seed)
{
    std::mt19937 random(seed);
    std::string bytes(count, '\0');
    for (char& c : bytes) {
        c = static_cast<char>(random() & 0xFF);
    }
    return bytes;
}

}  // namespace orvane::test
