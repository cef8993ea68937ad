#include "support/icy_script_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <stdexcept>

namespace orvane::test {

namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr int kRequestTimeoutMs = 5000;
constexpr size_t kMetadataUnit = 16;

}  // namespace

IcyScript& IcyScript::send(std::string bytes)
{
    steps_.push_back({Step::Kind::Send, std::move(bytes), 0});
    return *this;
}

IcyScript& IcyScript::drip(std::string bytes, int intervalMs)
{
    steps_.push_back({Step::Kind::Drip, std::move(bytes), intervalMs});
    return *this;
}

IcyScript& IcyScript::pause(int ms)
{
    steps_.push_back({Step::Kind::Pause, {}, ms});
    return *this;
}

IcyScript& IcyScript::stall()
{
    steps_.push_back({Step::Kind::Stall, {}, 0});
    return *this;
}

IcyScript& IcyScript::repeat(std::string bytes, int times)
{
    steps_.push_back({Step::Kind::Repeat, std::move(bytes), times});
    return *this;
}

IcyScriptServer::IcyScriptServer()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipeFds[2];
    if (listener_ < 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0) {
        throw std::runtime_error("IcyScriptServer: no socket");
    }
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 16) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        throw std::runtime_error("IcyScriptServer: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
}

IcyScriptServer::~IcyScriptServer()
{
    stop();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

void IcyScriptServer::addScript(IcyScript script)
{
    std::lock_guard lock(mutex_);
    scripts_.push_back(std::move(script));
}

std::string IcyScriptServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> IcyScriptServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int IcyScriptServer::connections() const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(requests_.size());
}

void IcyScriptServer::stop()
{
    if (!thread_.joinable()) {
        return;
    }
    stopping_ = true;
    const char wake = 1;
    [[maybe_unused]] ssize_t written = write(wakeWrite_, &wake, 1);
    thread_.join();
}

void IcyScriptServer::serve()
{
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0) {
            if (errno == EINTR) {
                continue;
            }
            return;
        }
        if (fds[1].revents != 0) {
            return;
        }
        const int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0) {
            continue;
        }
        // Read the request header (bounded in size and time).
        std::string request;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kRequestTimeoutMs);
        while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes && !stopping_) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                break;
            }
            pollfd wait[2] = {{client, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
            if (poll(wait, 2, static_cast<int>(left.count())) <= 0 || wait[1].revents != 0) {
                break;
            }
            char buffer[4096];
            const ssize_t got = recv(client, buffer, sizeof buffer, 0);
            if (got <= 0) {
                break;
            }
            request.append(buffer, static_cast<size_t>(got));
        }
        IcyScript script;
        {
            std::lock_guard lock(mutex_);
            const size_t index = requests_.size();
            requests_.push_back(request);
            if (!scripts_.empty()) {
                script = scripts_[std::min(index, scripts_.size() - 1)];
            }
        }
        if (!stopping_) {
            play(client, script);
        }
        close(client);
    }
}

void IcyScriptServer::play(int client, const IcyScript& script)
{
    for (const IcyScript::Step& step : script.steps()) {
        switch (step.kind) {
        case IcyScript::Step::Kind::Send:
            if (!sendAll(client, step.bytes.data(), step.bytes.size())) {
                return;
            }
            break;
        case IcyScript::Step::Kind::Drip:
            for (char byte : step.bytes) {
                if (!sendAll(client, &byte, 1) || waitForEnd(client, step.value)) {
                    return;
                }
            }
            break;
        case IcyScript::Step::Kind::Pause:
            if (waitForEnd(client, step.value)) {
                return;
            }
            break;
        case IcyScript::Step::Kind::Stall: waitForEnd(client, -1); return;
        case IcyScript::Step::Kind::Repeat:
            for (int i = 0; i < step.value; ++i) {
                if (!sendAll(client, step.bytes.data(), step.bytes.size())) {
                    return;
                }
            }
            break;
        }
    }
}

bool IcyScriptServer::sendAll(int client, const char* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        if (stopping_) {
            return false;
        }
        const ssize_t done = send(client, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (done > 0) {
            sent += static_cast<size_t>(done);
            continue;
        }
        if (done < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
            return false;
        }
        pollfd fds[2] = {{client, POLLOUT, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, -1) < 0 && errno != EINTR) {
            return false;
        }
        if (fds[1].revents != 0 || (fds[0].revents & (POLLERR | POLLHUP)) != 0) {
            return false;
        }
    }
    return true;
}

bool IcyScriptServer::waitForEnd(int client, int ms)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms < 0 ? 0 : ms);
    for (;;) {
        int timeout = -1;
        if (ms >= 0) {
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
            if (left.count() <= 0) {
                return false;
            }
            timeout = static_cast<int>(left.count());
        }
        pollfd fds[2] = {{client, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        const int ready = poll(fds, 2, timeout);
        if (ready < 0 && errno != EINTR) {
            return true;
        }
        if (fds[1].revents != 0 || stopping_) {
            return true;
        }
        if ((fds[0].revents & (POLLIN | POLLHUP | POLLERR)) != 0) {
            // Anything the client sends now is ignored; its end closes us.
            char sink[256];
            if (recv(client, sink, sizeof sink, MSG_DONTWAIT) <= 0) {
                return true;
            }
        }
    }
}

std::string icyMetadataBlock(const std::string& text)
{
    const size_t units = (text.size() + kMetadataUnit - 1) / kMetadataUnit;
    std::string block(1, static_cast<char>(units));
    block += text;
    block.append(units * kMetadataUnit - text.size(), '\0');
    return block;
}

std::string icyStream(const std::string& audio, int metaInterval, const std::vector<std::string>& metadata)
{
    std::string stream;
    const size_t interval = static_cast<size_t>(metaInterval);
    for (size_t block = 0, at = 0; at < audio.size(); ++block, at += interval) {
        stream.append(audio, at, interval);
        if (at + interval <= audio.size()) {
            stream += icyMetadataBlock(block < metadata.size() ? metadata[block] : std::string());
        }
    }
    return stream;
}

std::string streamTitle(const std::string& title) { return "StreamTitle='" + title + "';"; }

}  // namespace orvane::test
