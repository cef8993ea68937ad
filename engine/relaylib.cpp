/*
 * Runs a small TCP server that repeats one stream of bytes to many listeners. A connection goes
 * from the listening socket into a list private to the accept thread, and moves to the shared
 * client list once its request has ended or timed out. The sending side writes to that shared list
 * from its own thread, without blocking on a socket. The calls build on each other: a port is
 * bound, the accept thread started, blocks sent, and shutdown joins the thread before it frees
 * what the thread used.
 */
#include "engine/relaylib.h"

#include "engine/rip_errors.h"
#include "engine/util.h"
#include "engine/worker_thread.h"

#include "win32/unique_fd.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <utility>
#include <string>
#include <vector>

namespace orvane::engine {

namespace {

using Clock = std::chrono::steady_clock;

// Pending connection requests the kernel keeps for us.
constexpr int kListenBacklog = 128;
// Clients still sending their request; later ones are closed at once.
constexpr size_t kMaxPendingClients = 1024;
// Bytes of a request read before the client is served anyway.
constexpr size_t kMaxRequestBytes = 8192;
// Two full chunks of 4096 bytes reach kMaxRequestBytes, so a client that sends without pause is
// read at most twice.
constexpr size_t kRequestReadChunk = 4096;
// Pause after an accept failure such as running out of descriptors.
constexpr int kAcceptRetryMs = 100;

using owin32::UniqueFd;

// A served listener, reached only under clients_lock once it is in the list. backlog_sent never
// exceeds backlog.size(), which keeps queued() from wrapping below zero.
struct RelayClient {
    UniqueFd socket;
    std::string backlog;  // bytes not yet taken by the socket
    // Counting the sent bytes saves moving the rest of the string after each partial send. With
    // 1000 bytes in backlog and 300 sent, queued() gives 700.
    size_t backlog_sent = 0;

    size_t queued() const { return backlog.size() - backlog_sent; }
};

// A connection whose request is still being read. It lives in a vector local to the accept thread,
// so no lock covers it.
struct PendingClient {
    UniqueFd socket;
    // Set once at accept and not extended by later bytes, so a client that trickles its request
    // cannot hold its place for longer.
    Clock::time_point deadline;
    // Counted apart from tail, which is trimmed. It also tells a slow client from a silent one
    // when the deadline passes.
    size_t request_bytes = 0;
    std::string tail;  // last bytes of the request, to see its blank line
};

// All that the calling threads and the accept thread share. Each mutex guards only the fields
// named beside it, and no function here holds two of them at once, so there is no lock order to
// keep.
struct RelayState {
    std::mutex config_lock;  // bind address
    in_addr bind_address{htonl(INADDR_LOOPBACK)};

    // Listener and bound port: written by find_port and shutdown while the
    // accept thread does not run.
    UniqueFd listener;
    int bound_port = 0;
    UniqueFd wake;  // eventfd that ends the accept thread's poll

    std::mutex clients_lock;  // clients and the limits
    std::vector<std::unique_ptr<RelayClient>> clients;
    size_t max_clients = kRelayDefaultListeners;
    size_t max_queued = kRelayMaxQueuedBytes;
    // Lets relaylib_send return without taking clients_lock while nobody listens.
    std::atomic<bool> has_clients{false};
    std::atomic<bool> running{false};

    std::mutex header_lock;  // header
    std::string header;

    WorkerThread accept_thread;
};

RelayState& relay()
{
    // Built on the first call; the language makes that construction happen once even when several
    // threads arrive together.
    static RelayState state;
    return state;
}

// Sends as much of data as the socket takes now: bytes sent, or -1 when the
// client is gone.
ssize_t sendSome(int fd, const char* data, size_t length)
{
    size_t sent = 0;
    while (sent < length) {
        // MSG_NOSIGNAL turns a write to a closed connection into an error instead of a SIGPIPE,
        // which would end the process by default. MSG_DONTWAIT keeps this one call from blocking,
        // whatever the socket's own mode.
        const ssize_t n = ::send(fd, data + sent, length - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        }
        // Bytes sent earlier in this call are not reported here, so the caller can only drop the
        // client.
        return -1;
    }
    return static_cast<ssize_t>(sent);
}

// Sends the client's queue, then data; keeps what the socket does not take.
// False when the client is gone or stalled.
bool deliver(RelayClient& client, const char* data, size_t length)
{
    // Old bytes go before new ones. While any of them remain, data is not offered to the socket at
    // all, since it would overtake them in the stream.
    if (client.queued() > 0) {
        const ssize_t n = sendSome(client.socket.get(), client.backlog.data() + client.backlog_sent, client.queued());
        if (n < 0) {
            return false;
        }
        client.backlog_sent += static_cast<size_t>(n);
        if (client.queued() == 0) {
            client.backlog.clear();
            client.backlog_sent = 0;
        }
    }
    size_t sent = 0;
    if (client.queued() == 0 && length > 0) {
        const ssize_t n = sendSome(client.socket.get(), data, length);
        if (n < 0) {
            return false;
        }
        sent = static_cast<size_t>(n);
    }
    if (sent < length) {
        // The limit counts what is unsent after this attempt. With 1,000,000 bytes queued, 40,000
        // more are kept, but 60,000 more would make 1,060,000, above 1,048,576, and the client
        // fails.
        if (client.queued() + (length - sent) > kRelayClientBacklogBytes) {
            return false;
        }
        // The sent front is cut off only when it is at least half of the string, so the cost of
        // moving the rest stays in proportion to what was sent. Of 1000 bytes, 400 sent are left
        // in place, while 500 sent are erased.
        if (client.backlog_sent > 0 && client.backlog_sent >= client.backlog.size() / 2) {
            client.backlog.erase(0, client.backlog_sent);
            client.backlog_sent = 0;
        }
        client.backlog.append(data + sent, length - sent);
    }
    return true;
}

// Serves a client whose request arrived: queues the header and adds it.
void addClient(RelayState& state, UniqueFd socket)
{
    std::string header;
    {
        // The header is copied and this lock released before clients_lock is taken, so storing a
        // new header does not wait for a send to all clients.
        std::lock_guard lock(state.header_lock);
        header = state.header;
    }
    std::lock_guard lock(state.clients_lock);
    // Tested under the same lock as the push below, so the list cannot pass the limit. The refusal
    // is sent once and what the socket does not take is dropped, because the socket goes away on
    // return.
    if (state.clients.size() >= state.max_clients) {
        util_trace("     INFO: <relay_lib::thread_accept> refused a client: %d served\n",
                   static_cast<int>(state.clients.size()));
        (void)sendSome(socket.get(), kRelayRefusal, strlen(kRelayRefusal));
        return;
    }
    auto client = std::make_unique<RelayClient>();
    client->socket = std::move(socket);
    // Runs before the client joins the list, so the header comes ahead of the first audio block.
    // An empty header sends nothing and still succeeds.
    if (!deliver(*client, header.data(), header.size())) {
        return;
    }
    const int fd = client->socket.get();
    state.clients.push_back(std::move(client));
    state.has_clients = true;
    util_trace("     INFO: <relay_lib::thread_accept> new client sock=%d total socks=%d\n", fd,
               static_cast<int>(state.clients.size()));
}

// Reads what the client sent; true when its request is complete (or long
// enough), false while more may come. Sets gone when the client left.
bool readRequest(PendingClient& pending, bool& gone)
{
    char buffer[kRequestReadChunk];
    for (;;) {
        const ssize_t n = ::recv(pending.socket.get(), buffer, sizeof buffer, MSG_DONTWAIT);
        if (n < 0 && errno == EINTR) {
            continue;
        }
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            return false;
        }
        // Zero bytes means the peer closed its sending side; it is handled like a receive error.
        if (n <= 0) {
            gone = true;
            return false;
        }
        pending.request_bytes += static_cast<size_t>(n);
        pending.tail.append(buffer, static_cast<size_t>(n));
        if (pending.tail.find("\r\n\r\n") != std::string::npos || pending.tail.find("\n\n") != std::string::npos ||
            pending.request_bytes >= kMaxRequestBytes) {
            return true;
        }
        // Keeps just enough to find a blank line split over two reads. If one read ends in CR LF
        // CR and the next starts with LF, the four kept bytes still complete the match.
        if (pending.tail.size() > 4) {
            pending.tail.erase(0, pending.tail.size() - 4);
        }
    }
}

// Takes every waiting connection until the queue is empty, which needs a listener in non-blocking
// mode.
void acceptNew(RelayState& state, std::vector<PendingClient>& pending)
{
    for (;;) {
        const int fd = ::accept4(state.listener.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) {
                continue;
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK) {
                util_trace("     INFO: <relay_lib::thread_accept> accept failed errno=%d\n", errno);
                // The listener would stay readable after such a failure and the main poll would
                // return at once, again and again. Waiting on the wake descriptor gives a pause
                // that shutdown can still cut short.
                pollfd wake{state.wake.get(), POLLIN, 0};
                ::poll(&wake, 1, kAcceptRetryMs);
            }
            return;
        }
        UniqueFd socket(fd);
        if (pending.size() >= kMaxPendingClients) {
            // The socket is destroyed at the end of this pass, and the loop goes on to empty the
            // queue.
            continue;
        }
        pending.push_back(
            PendingClient{std::move(socket), Clock::now() + std::chrono::milliseconds(kRelayRequestTimeoutMs), 0, {}});
    }
}

// Each pass builds the poll list anew, waits, handles the pending clients and then accepts. It
// ends on a stop request, a wake or a poll failure.
void thread_accept(void*)
{
    RelayState& state = relay();
    std::vector<PendingClient> pending;
    std::vector<pollfd> fds;
    while (worker_running(&state.accept_thread)) {
        fds.clear();
        fds.push_back({state.wake.get(), POLLIN, 0});
        fds.push_back({state.listener.get(), POLLIN, 0});
        // Stays at -1, a wait without limit, while nobody is pending; otherwise the nearest
        // deadline wins. With 12,000 and 4,500 ms left, poll waits 4,500 ms.
        int timeoutMs = -1;
        const auto now = Clock::now();
        for (const PendingClient& client : pending) {
            fds.push_back({client.socket.get(), POLLIN, 0});
            const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(client.deadline - now).count();
            const int leftMs = static_cast<int>(std::clamp<long long>(left, 0, kRelayRequestTimeoutMs));
            timeoutMs = timeoutMs < 0 ? leftMs : std::min(timeoutMs, leftMs);
        }
        const int ready = ::poll(fds.data(), fds.size(), timeoutMs);
        if (ready < 0 && errno != EINTR) {
            util_trace("     INFO: <relay_lib::thread_accept> poll failed errno=%d\n", errno);
            break;
        }
        // The eventfd is never read here, so a wake seen by the pause in acceptNew is still
        // visible to this test.
        if (fds[0].revents != 0) {
            break;
        }
        // Pending clients first: their indices match fds from 2 on.
        std::vector<PendingClient> waiting;
        const auto checked = Clock::now();
        for (size_t i = 0; i < pending.size(); ++i) {
            PendingClient& client = pending[i];
            bool gone = false;
            bool complete = false;
            if (ready > 0 && fds[i + 2].revents != 0) {
                complete = readRequest(client, gone);
            }
            if (gone) {
                continue;
            }
            // At the deadline a client that sent at least one byte is served without its blank
            // line. One that sent nothing fits neither branch and is closed when pending is
            // replaced.
            if (complete || (checked >= client.deadline && client.request_bytes > 0)) {
                addClient(state, std::move(client.socket));
            } else if (checked < client.deadline) {
                waiting.push_back(std::move(client));
            }
        }
        pending = std::move(waiting);
        if (ready > 0 && fds[1].revents != 0) {
            acceptNew(state, pending);
        }
    }
    pending.clear();
    worker_mark_ended(&state.accept_thread);
    state.running = false;
}

}  // namespace

int relaylib_set_bind_address(const char* address)
{
    in_addr parsed{htonl(INADDR_LOOPBACK)};
    // A missing or empty address skips the parse and leaves loopback in place. A failed parse
    // returns before the stored address is touched.
    if (address != nullptr && address[0] != '\0' && inet_pton(AF_INET, address, &parsed) != 1) {
        return INVALID_PARAM;
    }
    RelayState& state = relay();
    std::lock_guard lock(state.config_lock);
    state.bind_address = parsed;
    return 0;
}

int relaylib_bind(int port)
{
    RelayState& state = relay();
    state.has_clients = false;
    // Checked before the cast to 16 bits below, which would turn 70000 into port 4464.
    if (port <= 0 || port > 65535) {
        return CANT_BIND_ON_PORT;
    }
    UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (socket.get() < 0) {
        return SOCK_BASE;
    }
    // Lets a restarted capture bind its port again while old connections of
    // the previous relay linger in TIME_WAIT.
    const int on = 1;
    if (setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) != 0) {
        return SOCK_BASE;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    {
        std::lock_guard lock(state.config_lock);
        address.sin_addr = state.bind_address;
    }
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return CANT_BIND_ON_PORT;
    }
    if (::listen(socket.get(), kListenBacklog) != 0) {
        return SOCK_BASE;
    }
    // The socket moves into the shared state only after listen succeeded, so a failed try leaves
    // the former listener and port as they were.
    state.listener = std::move(socket);
    state.bound_port = port;
    return 0;
}

int relaylib_find_port(int search, int firstPort, int lastPort, int* portOut)
{
    if (firstPort <= 0 || firstPort > 65535 || portOut == nullptr) {
        return CANT_BIND_ON_PORT;
    }
    RelayState& state = relay();
    // Binding again would replace the listener while the accept thread is polling it.
    if (state.running) {
        *portOut = state.bound_port;
        return 0;
    }
    // Without search only firstPort is tried. The loop bound below also gives a lastPort lower
    // than firstPort that single try.
    const int last = search ? std::min(lastPort, 65535) : firstPort;
    for (int port = firstPort; port <= std::max(last, firstPort); ++port) {
        const int status = relaylib_bind(port);
        if (status == 0) {
            *portOut = port;
            return 0;
        }
        // Only a port that cannot be bound is worth passing over; a socket failure would meet the
        // next port too.
        if (status != CANT_BIND_ON_PORT) {
            return status;
        }
    }
    *portOut = firstPort;
    return CANT_BIND_ON_PORT;
}

int relaylib_set_header(const char* text)
{
    if (text == nullptr) {
        return INVALID_PARAM;
    }
    RelayState& state = relay();
    std::lock_guard lock(state.header_lock);
    state.header = text;
    return 0;
}

int relaylib_build_header(const StreamHeader* source, char* output, size_t size)
{
    if (source == nullptr) {
        return INVALID_PARAM;
    }
    // Changes go to a copy, so the capture's own header keeps its name and interval. The name is
    // read up to 4023 bytes, even when no terminator is found.
    auto copy = std::make_unique<StreamHeader>(*source);
    const std::string name = std::string("[relay stream] ") + std::string(source->name, strnlen(source->name, 4023));
    util_copy_cut(copy->name, sizeof copy->name, name.c_str());
    copy->meta_interval = -1;
    return icy_build_relay_header(copy.get(), output, size);
}

bool relaylib_running() { return relay().running; }

int relaylib_start_accept()
{
    RelayState& state = relay();
    if (state.running) {
        return 0;
    }
    if (state.listener.get() < 0) {
        return SOCK_BASE;
    }
    // acceptNew calls accept until it reports nothing left. On a blocking listener that last call
    // would hang, and the thread would miss its wake.
    const int flags = fcntl(state.listener.get(), F_GETFL);
    if (flags < 0 || fcntl(state.listener.get(), F_SETFL, flags | O_NONBLOCK) != 0) {
        return SOCK_BASE;
    }
    // Each start needs a new eventfd, since one already written stays readable and would end the
    // loop at once.
    state.wake.reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (state.wake.get() < 0) {
        return SOCK_BASE;
    }
    // Set before the thread exists. Set afterwards, it could overwrite the false that a quickly
    // ended loop had stored.
    state.running = true;
    const int status = worker_start(&state.accept_thread, thread_accept);
    if (status != 0) {
        state.running = false;
    }
    return status;
}

int relaylib_send(const char* data, size_t length)
{
    RelayState& state = relay();
    if (!state.has_clients) {
        return HOST_NOT_CONNECTED;
    }
    std::lock_guard lock(state.clients_lock);
    auto& clients = state.clients;
    // Drop failed clients keeping the others in the order they came.
    size_t kept = 0;
    // Survivors slide down over the gaps. If B of A, B, C, D fails, C moves to slot 1 and D to
    // slot 2, and the resize leaves three.
    for (size_t i = 0; i < clients.size(); ++i) {
        if (deliver(*clients[i], data, length)) {
            if (kept != i) {
                clients[kept] = std::move(clients[i]);
            }
            ++kept;
            continue;
        }
        const int removed = static_cast<int>(clients.size() - (i - kept) - 1);
        util_trace("     INFO: <relay_lib::sendall>remove sock=%d from list total socks=%d\n", clients[i]->socket.get(),
                   removed);
        clients[i].reset();
    }
    clients.resize(kept);
    // The bound of the whole relay: the clients furthest behind go first.
    size_t queued = 0;
    for (const auto& client : clients) {
        queued += client->queued();
    }
    // With a limit of 50 and queues of 10, 40 and 20 bytes, the sum of 70 costs the client with 40
    // its place, and the remaining 30 fit.
    while (queued > state.max_queued && !clients.empty()) {
        auto slowest = std::max_element(clients.begin(), clients.end(),
                                        [](const auto& a, const auto& b) { return a->queued() < b->queued(); });
        queued -= (*slowest)->queued();
        util_trace("     INFO: <relay_lib::sendall>remove sock=%d from list total socks=%d\n", (*slowest)->socket.get(),
                   static_cast<int>(clients.size() - 1));
        clients.erase(slowest);
    }
    if (clients.empty()) {
        state.has_clients = false;
        util_trace("     INFO: <relay_lib::relaylib_send> No more clients for relay!\n");
        return HOST_NOT_CONNECTED;
    }
    return 0;
}

bool relaylib_shutdown()
{
    RelayState& state = relay();
    util_trace("     INFO: <relay_lib::relaylib_shutdown> relaylib_shutdown()\n");
    const bool wasRunning = state.running;
    // The stop request alone would not end a poll without a timeout; the write to the eventfd
    // does. An eventfd takes exactly eight bytes, hence the uint64_t.
    worker_request_stop(&state.accept_thread);
    if (state.wake.get() >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t written = ::write(state.wake.get(), &one, sizeof one);
    }
    util_trace("     INFO: <relay_lib::relaylib_shutdown> waiting for close()\n");
    // Must come before the list is cleared, or the accept thread could still add a client
    // afterwards.
    worker_wait_end(&state.accept_thread);
    {
        std::lock_guard lock(state.clients_lock);
        state.clients.clear();
        state.has_clients = false;
    }
    state.running = false;
    // The accept thread has ended: nothing polls these any more.
    state.listener.reset();
    state.wake.reset();
    state.bound_port = 0;
    {
        std::lock_guard lock(state.header_lock);
        state.header.clear();
    }
    util_trace("     INFO: <relay_lib::relaylib_shutdown> done with()\n");
    return wasRunning;
}

void relaylib_set_limits(size_t maxListeners, size_t maxQueuedBytes)
{
    RelayState& state = relay();
    std::lock_guard lock(state.clients_lock);
    // Zero becomes 1 and 100,000 becomes 65,536. Lowering the limit disconnects nobody; it is
    // tested when the next client is added.
    state.max_clients = std::clamp<size_t>(maxListeners, 1, kRelayMaxClients);
    state.max_queued = maxQueuedBytes;
}

size_t relaylib_queued_bytes()
{
    RelayState& state = relay();
    std::lock_guard lock(state.clients_lock);
    size_t queued = 0;
    for (const auto& client : state.clients) {
        queued += client->queued();
    }
    return queued;
}

size_t relaylib_client_count()
{
    RelayState& state = relay();
    std::lock_guard lock(state.clients_lock);
    return state.clients.size();
}

}  // namespace orvane::engine
