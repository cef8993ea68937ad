/*
 * Serves fixed HTTP responses to tests from a loopback port. The constructor opens the listener
 * and starts the acceptor thread, which gives every accepted connection a thread running serve():
 * it reads one request, notes its target, waits out a delay if one is set, and sends the page.
 * Pages, delays, the request list and the connection threads are shared under mutex_, so pages can
 * be changed while the server runs. A wake pipe beside the sockets lets stop() end the waits in
 * poll() on these threads.
 */
#include "support/http_page_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <stdexcept>

namespace orvane::test {

namespace {

constexpr size_t kMaxRequestBytes = 64 * 1024;
constexpr int kRequestTimeoutMs = 10000;

const char* reasonOf(int status)
{
    switch (status) {
    case 200: return "OK";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 404: return "Not Found";
    default: return "Status";
    }
}

bool sendAll(int socket, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        // MSG_NOSIGNAL turns a client that has gone into an error return; a SIGPIPE would end the
        // test program. A partial send goes on from where it stopped.
        ssize_t written = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
        if (written < 0 && errno == EINTR)
            continue;
        if (written <= 0)
            return false;
        sent += static_cast<size_t>(written);
    }
    return true;
}

}  // namespace

HttpPageServer::HttpPageServer()
{
    listener_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int pipeFds[2];
    if (listener_ < 0 || pipe2(pipeFds, O_CLOEXEC | O_NONBLOCK) != 0)
        throw std::runtime_error("HttpPageServer: no socket");
    wakeRead_ = pipeFds[0];
    wakeWrite_ = pipeFds[1];
    int reuse = 1;
    setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    // The port stays zero, so the system picks a free one; getsockname() below reads back which.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || listen(listener_, 64) != 0 ||
        getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        throw std::runtime_error("HttpPageServer: cannot listen on 127.0.0.1");
    port_ = ntohs(address.sin_port);
    // Started last, because the thread uses the listener and the pipe at once.
    acceptor_ = std::thread([this] { acceptLoop(); });
}

HttpPageServer::~HttpPageServer()
{
    stop();
    close(listener_);
    close(wakeRead_);
    close(wakeWrite_);
}

void HttpPageServer::setPage(const std::string& path, Response response)
{
    std::lock_guard lock(mutex_);
    pages_[path] = std::move(response);
}

void HttpPageServer::setPage(const std::string& path, std::string body, std::string contentType)
{
    Response response;
    response.body = std::move(body);
    response.contentType = std::move(contentType);
    setPage(path, std::move(response));
}

void HttpPageServer::setRedirect(const std::string& path, const std::string& location)
{
    Response response;
    response.status = 302;
    response.headers.emplace_back("Location", location);
    setPage(path, std::move(response));
}

std::string HttpPageServer::url(const std::string& path) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> HttpPageServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

int HttpPageServer::requestCount(const std::string& path) const
{
    std::lock_guard lock(mutex_);
    return static_cast<int>(std::count(requests_.begin(), requests_.end(), path));
}

void HttpPageServer::stop()
{
    // Only the first call does the work, so the destructor may follow an explicit stop().
    if (stopping_.exchange(true))
        return;
    char wake = 1;
    // The byte is never read back, so the pipe stays readable and this one write wakes the
    // acceptor and every connection, including one that polls only later.
    [[maybe_unused]] ssize_t ignored = write(wakeWrite_, &wake, 1);
    // The acceptor goes first: after it has ended no connection can be added to the list taken
    // below.
    if (acceptor_.joinable())
        acceptor_.join();
    std::vector<std::thread> connections;
    {
        std::lock_guard lock(mutex_);
        // The threads are taken out under the lock but joined outside it, since serve() needs
        // mutex_ to finish and joining with it held would deadlock.
        connections.swap(connections_);
    }
    for (std::thread& connection : connections)
        connection.join();
}

void HttpPageServer::acceptLoop()
{
    while (!stopping_) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        // An interrupted poll leaves revents at zero, so it falls through to the continue below
        // and waits again.
        if (poll(fds, 2, -1) < 0 && errno != EINTR)
            return;
        if (stopping_ || (fds[1].revents & POLLIN))
            return;
        if (!(fds[0].revents & POLLIN))
            continue;
        int client = accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        // A finished thread stays in the list until stop() joins it.
        connections_.emplace_back([this, client] {
            serve(client);
            close(client);
        });
    }
}

void HttpPageServer::serve(int client)
{
    std::string request;
    char buffer[4096];
    // The header may come in pieces, so it is collected up to the blank line or the size limit.
    // The time limit applies to each wait for data, not to the whole request.
    while (request.find("\r\n\r\n") == std::string::npos && request.size() < kMaxRequestBytes) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wakeRead_, POLLIN, 0}};
        if (poll(fds, 2, kRequestTimeoutMs) <= 0 || (fds[1].revents & POLLIN))
            return;
        ssize_t received = recv(client, buffer, sizeof buffer, 0);
        if (received <= 0)
            return;
        request.append(buffer, static_cast<size_t>(received));
    }
    size_t methodEnd = request.find(' ');
    size_t targetEnd = methodEnd == std::string::npos ? std::string::npos : request.find(' ', methodEnd + 1);
    if (targetEnd == std::string::npos)
        return;
    // For "GET /a?x=1 HTTP/1.1" the spaces are at 3 and 10, so the target is the 6 characters
    // "/a?x=1" and the path below "/a".
    const std::string target = request.substr(methodEnd + 1, targetEnd - methodEnd - 1);
    {
        std::lock_guard lock(mutex_);
        // Noted before the delay, so a test can see that a request has arrived while its answer is
        // still held back. The query is kept: requestCount("/a") does not count "/a?x=1".
        requests_.push_back(target);
    }
    const std::string path = target.substr(0, target.find('?'));
    int delayMs = 0;
    {
        // The delay is copied so that the wait runs without the lock, and other connections are
        // served meanwhile.
        std::lock_guard lock(mutex_);
        auto delay = delaysMs_.find(path);
        delayMs = delay == delaysMs_.end() ? 0 : delay->second;
    }
    if (delayMs > 0) {
        pollfd wake = {wakeRead_, POLLIN, 0};
        // Zero means the delay has passed. Otherwise the server is stopping or the wait failed,
        // and the connection closes without an answer.
        if (poll(&wake, 1, delayMs) != 0)
            return;
    }
    // Looked up after the delay, so a page replaced during the wait is sent in its new form.
    Response response = responseFor(path);
    std::string reply = "HTTP/1.1 " + std::to_string(response.status) + " " + reasonOf(response.status) + "\r\n";
    reply += "Content-Type: " + response.contentType + "\r\n";
    reply += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    reply += "Cache-Control: no-store\r\nConnection: close\r\n";
    for (const auto& [name, value] : response.headers)
        reply += name + ": " + value + "\r\n";
    reply += "\r\n";
    // A HEAD request gets the same header, with the length the body would have, but no body.
    if (request.compare(0, 5, "HEAD ") != 0)
        reply += response.body;
    sendAll(client, reply);
}

void HttpPageServer::setDelay(const std::string& path, int delayMs)
{
    std::lock_guard lock(mutex_);
    delaysMs_[path] = delayMs;
}

HttpPageServer::Response HttpPageServer::responseFor(const std::string& path) const
{
    // Returns a copy, so the lock is released before the slow sending starts.
    std::lock_guard lock(mutex_);
    auto found = pages_.find(path);
    if (found != pages_.end())
        return found->second;
    Response missing;
    missing.status = 404;
    missing.body = "<html><body>Not found</body></html>";
    return missing;
}

}  // namespace orvane::test
