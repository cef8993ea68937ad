/*
 * Serves one live ASF feed to many HTTP clients. The writer's side calls BeginFeed, then
 * FeedSample for each sample, then EndFeed; the muxer's output returns through TakeMuxerBytes,
 * which cuts it into chunks and queues them. The thread that Open starts runs Serve, which accepts
 * clients, reads their requests and sends their queues. A client goes from Request to
 * WaitingHeader, then to Streaming or straight to Closing. Both sides share the clients, header,
 * burst and end chunk under mutex_, and wake_ ends the server's poll when the feeding side has
 * something new.
 */
#include "network_sink.h"

#include "http.h"

#include "wmf/sink_burst.h"
#include "wmf/nserror.h"

#include "win32/debug.h"
#include "win32/registry.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <vector>

namespace owmf {

namespace {

// The user's settings, where the relay's listening address may be named.
constexpr char kSettingsKey[] = "Software\\Quellix\\Orvane\\Options";
constexpr char kBindAddressValue[] = "RelayBindAddress";
constexpr char kDefaultBindAddress[] = "127.0.0.1";

constexpr int kListenBacklog = 128;
constexpr size_t kRequestLimit = 8 * 1024;
constexpr auto kRequestTimeout = std::chrono::seconds(10);
// A client waits this long for a stream that has not begun.
constexpr auto kHeaderTimeout = std::chrono::seconds(30);
// A client that has this much waiting stopped reading.
constexpr size_t kMaxBacklogBytes = 4 * 1024 * 1024;

// A setting that cannot be read gives the loopback address, so the relay is reachable from other
// machines only when the setting names an address that allows it.
std::string BindAddress()
{
    char address[64] = {};
    DWORD size = sizeof address;
    if (RegGetValue(HKEY_CURRENT_USER, kSettingsKey, kBindAddressValue, RRF_RT_REG_SZ, nullptr, address, &size) !=
        ERROR_SUCCESS)
        return kDefaultBindAddress;
    return address;
}

// Gives no content length: the body ends when the connection closes, which is why Serve closes a
// client once its last chunk is sent.
std::string ResponseHead(const char* contentType, unsigned clientId)
{
    std::string text = "HTTP/1.0 200 OK\r\n";
    text += "Server: Orvane\r\n";
    text += std::string("Content-Type: ") + contentType + "\r\n";
    text += "Pragma: no-cache,client-id=" + std::to_string(clientId) + "\r\n";
    text += "Pragma: features=\"broadcast\"\r\n";
    text += "Cache-Control: no-cache\r\n";
    text += "Connection: close\r\n\r\n";
    return text;
}

bool WantsStream(const HttpHead& head)
{
    for (const std::string& pragma : head.fieldsNamed("pragma")) {
        if (pragma.find("xPlayStrm=1") != std::string::npos)
            return true;
    }
    return false;
}

}  // namespace

// The server's thread works on this object, so Close has to join it before the object goes away.
void CNetworkSink::FinalRelease() { Close(); }

STDMETHODIMP CNetworkSink::SetMaximumClients(DWORD clients)
{
    std::lock_guard lock(mutex_);
    // Zero is raised to one. A lower limit does not drop clients already connected; AcceptClients
    // compares it when a new one arrives.
    maxClients_ = std::max<DWORD>(clients, 1);
    return S_OK;
}

STDMETHODIMP CNetworkSink::GetMaximumClients(DWORD* clients)
{
    if (!clients)
        return E_POINTER;
    std::lock_guard lock(mutex_);
    *clients = maxClients_;
    return S_OK;
}

STDMETHODIMP CNetworkSink::SetNetworkProtocol(WMT_NET_PROTOCOL protocol)
{
    return protocol == WMT_PROTOCOL_HTTP ? S_OK : E_INVALIDARG;
}

STDMETHODIMP CNetworkSink::GetNetworkProtocol(WMT_NET_PROTOCOL* protocol)
{
    if (!protocol)
        return E_POINTER;
    *protocol = WMT_PROTOCOL_HTTP;
    return S_OK;
}

// The port goes in and out: 0 lets the system choose a free one, and the number really bound is
// written back from getsockname. A second Open without a Close between them is refused.
STDMETHODIMP CNetworkSink::Open(DWORD* port)
{
    if (!port || *port > 65535)
        return E_INVALIDARG;
    std::lock_guard lock(mutex_);
    if (listener_ >= 0)
        return NS_E_INVALID_REQUEST;
    const std::string address = BindAddress();
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(static_cast<uint16_t>(*port));
    if (::inet_pton(AF_INET, address.c_str(), &local.sin_addr) != 1) {
        OutputDebugString(("owmf: relay address \"" + address + "\" is not valid").c_str());
        return NS_E_INVALID_ADDRESS;
    }
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (listener < 0)
        return E_FAIL;
    const int on = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    socklen_t length = sizeof local;
    if (::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0 ||
        ::listen(listener, kListenBacklog) != 0 ||
        ::getsockname(listener, reinterpret_cast<sockaddr*>(&local), &length) != 0) {
        // Kept before close, which may overwrite errno.
        const int error = errno;
        ::close(listener);
        return error == EADDRINUSE || error == EACCES ? NS_E_PORT_IN_USE : E_FAIL;
    }
    listener_ = listener;
    *port = ntohs(local.sin_port);
    // Close leaves both the flag and the signal set, so they are cleared before the new thread
    // starts; otherwise Serve would return on its first look.
    stopping_ = false;
    wake_.reset();
    thread_ = std::thread(&CNetworkSink::Serve, this);
    return S_OK;
}

STDMETHODIMP CNetworkSink::Disconnect()
{
    std::lock_guard lock(mutex_);
    CloseClients();
    return S_OK;
}

STDMETHODIMP CNetworkSink::Close()
{
    {
        // The lock is held just for the flag and let go before the join. Serve takes the same
        // mutex on each turn, so joining with it held would wait forever.
        std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    wake_.raise();
    if (thread_.joinable())
        thread_.join();
    std::lock_guard lock(mutex_);
    CloseClients();
    if (listener_ >= 0)
        ::close(listener_);
    listener_ = -1;
    muxer_.reset();
    return S_OK;
}

// The caller holds mutex_, as for the other helpers that touch clients_.
void CNetworkSink::CloseClients()
{
    for (Client& client : clients_)
        ::close(client.fd);
    clients_.clear();
}

// --- What the writer gives -----------------------------------------------------

HRESULT CNetworkSink::BeginFeed(const std::vector<StreamProfile>& streams, const std::vector<AsfAttribute>& attributes,
                                uint32_t packetSize)
{
    // Clears what an earlier feed left before the muxer is made. With header_ empty, new clients
    // wait in WaitingHeader until this feed's header arrives.
    std::lock_guard lock(mutex_);
    header_.reset();
    end_.reset();
    burst_.clear();
    parser_ = mmsh::ChunkParser();
    sequence_ = 0;
    feedTime_ = 0;
    // The muxer calls this from inside create, write or finish, when mutex_ is already held, so
    // TakeMuxerBytes takes no lock itself. Returning count reports all bytes as taken.
    auto write = [this](const uint8_t* bytes, int count) {
        TakeMuxerBytes(bytes, count);
        return count;
    };
    HRESULT hr = S_OK;
    muxer_ = AsfMuxer::create(AsfMuxer::Kind::Stream, streams, attributes, packetSize, write, nullptr, &hr);
    wake_.raise();
    return hr;
}

HRESULT CNetworkSink::FeedSample(size_t streamIndex, QWORD time, QWORD duration, DWORD flags, const BYTE* bytes,
                                 DWORD size)
{
    std::lock_guard lock(mutex_);
    if (!muxer_)
        return NS_E_INVALID_REQUEST;
    // Set before the write, because the packets that come out during it are stamped with this time
    // in the burst.
    feedTime_ = static_cast<int64_t>(time);
    return muxer_->write(streamIndex, time, duration, (flags & WM_SF_CLEANPOINT) != 0, bytes, size);
}

void CNetworkSink::EndFeed()
{
    std::lock_guard lock(mutex_);
    if (!muxer_)
        return;
    // Runs before the end chunk is queued, so that packets the muxer still gives out reach the
    // clients ahead of it. header_, burst_ and end_ stay, and a client that comes later still gets
    // the header, the last burst and the end.
    muxer_->finish();
    muxer_.reset();
    if (!end_)
        end_ = std::make_shared<const std::string>(mmsh::frameEnd());
    for (Client& client : clients_) {
        if (client.state == Client::State::Streaming) {
            Queue(client, end_);
            client.state = Client::State::Closing;
        }
    }
    wake_.raise();
}

// The muxer's output, chunk by chunk: the header is kept for each new
// client, packets go to every client and into the burst.
void CNetworkSink::TakeMuxerBytes(const uint8_t* bytes, int count)
{
    // A write may stop in the middle of a chunk; the parser keeps the rest until the next call
    // completes it.
    parser_.feed(bytes, static_cast<size_t>(count));
    char type = 0;
    std::string payload;
    bool queued = false;
    while (parser_.next(&type, &payload)) {
        if (type == mmsh::kHeader) {
            header_ = std::make_shared<const std::string>(mmsh::frameChunk(mmsh::kHeader, 0, payload));
            queued = true;
        } else if (type == mmsh::kData) {
            // Framed again with the sink's own count as location, so the first packet of a feed
            // has 1. The bytes exist once and are shared by the burst and each client's queue.
            auto chunk = std::make_shared<const std::string>(mmsh::frameChunk(mmsh::kData, ++sequence_, payload));
            burst_.push_back({feedTime_, chunk});
            // Drops packets older than the newest time less the burst's length; one exactly that
            // old stays.
            while (!burst_.empty() && burst_.front().time < feedTime_ - kNetworkSinkBurst)
                burst_.pop_front();
            for (Client& client : clients_) {
                if (client.state == Client::State::Streaming)
                    Queue(client, chunk);
            }
            queued = true;
        } else if (type == mmsh::kEnd) {
            // Only kept here; EndFeed queues it to the clients that are streaming.
            end_ = std::make_shared<const std::string>(mmsh::frameEnd());
        }
    }
    if (queued)
        wake_.raise();
}

// --- The server's thread -------------------------------------------------------

void CNetworkSink::Serve()
{
    std::vector<pollfd> fds;
    for (;;) {
        // Wakes the loop at least about once a second, so that the clients' deadlines are checked
        // even when no socket stirs.
        int timeoutMs = 1000;
        {
            // The poll list is built under the lock but the poll runs without it, so a sleeping
            // server does not hold up the writer. Entry 0 is the listener, entry 1 the wake
            // signal, and the clients follow.
            std::lock_guard lock(mutex_);
            if (stopping_)
                return;
            fds.assign({{listener_, POLLIN, 0}, {wake_.fd(), POLLIN, 0}});
            for (const Client& client : clients_) {
                short events = POLLIN;
                // POLLOUT is asked for only with something to send; an idle socket is nearly
                // always writable and would make poll return at once, over and over.
                if (!client.queue.empty())
                    events |= POLLOUT;
                fds.push_back({client.fd, events, 0});
            }
        }
        ::poll(fds.data(), fds.size(), timeoutMs);
        // Reset before the shared state is read: what was queued before the reset is seen below,
        // and a raise after it ends the next poll.
        if (fds[1].revents)
            wake_.reset();

        std::lock_guard lock(mutex_);
        if (stopping_)
            return;
        if (fds[0].revents)
            AcceptClients();
        const Deadline now = Clock::now();
        for (auto client = clients_.begin(); client != clients_.end();) {
            bool keep = true;
            // Matched by descriptor, not by position, because clients may have been added or
            // dropped since the list was built. A client accepted on this turn is not in the list
            // and is read on the next one.
            const auto polled =
                std::find_if(fds.begin() + 2, fds.end(), [&](const pollfd& p) { return p.fd == client->fd; });
            if (polled != fds.end() && (polled->revents & (POLLIN | POLLHUP | POLLERR)))
                ReadFrom(*client);
            // ReadFrom marks a client that is gone this way and leaves the erasing to this loop,
            // whose iterator would not survive it elsewhere.
            if (client->fd < 0)
                keep = false;
            if (keep && client->state == Client::State::Request && client->deadline < now)
                keep = false;  // never sent its request
            if (keep && client->state == Client::State::WaitingHeader) {
                // The header is looked at before the deadline, so a client still gets its stream
                // when the header arrives late but before it was dropped.
                if (header_)
                    StartStream(*client);
                else if (client->deadline < now)
                    keep = false;
            }
            if (keep && !Flush(*client)) {
                // Stopped reading: reset, rather than send it what it left.
                const linger reset{1, 0};
                ::setsockopt(client->fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
                keep = false;
            }
            // A client in Closing is kept until its queue is empty, so the last chunks are handed
            // to the socket before it is closed.
            if (keep && client->state == Client::State::Closing && client->queue.empty())
                keep = false;
            if (!keep) {
                if (client->fd >= 0)
                    ::close(client->fd);
                client = clients_.erase(client);
            } else {
                ++client;
            }
        }
    }
}

void CNetworkSink::AcceptClients()
{
    for (;;) {
        const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        if (fd < 0)
            return;
        // A client over the limit gets its answer in one direct send and is never put in the list;
        // whether the send worked makes no difference, as the socket is closed either way.
        if (clients_.size() >= maxClients_) {
            static constexpr char kBusy[] = "HTTP/1.0 503 Service Unavailable\r\nConnection: close\r\n\r\n";
            [[maybe_unused]] ssize_t n = ::send(fd, kBusy, sizeof kBusy - 1, MSG_NOSIGNAL);
            ::close(fd);
            continue;
        }
        Client client;
        client.fd = fd;
        client.deadline = Clock::now() + kRequestTimeout;
        clients_.push_back(std::move(client));
    }
}

void CNetworkSink::ReadFrom(Client& client)
{
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::recv(client.fd, buffer, sizeof buffer, 0);
        // A peer that ends its sending side counts as gone, even if it could still receive.
        if (n == 0 || (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)) {
            ::close(client.fd);
            client.fd = -1;
            return;
        }
        if (n < 0)
            return;
        // Still read and thrown away, since bytes left in the socket would make each poll return
        // at once and would hide the peer's close.
        if (client.state != Client::State::Request)
            continue;  // what a player sends while it listens is not needed
        client.request.append(buffer, static_cast<size_t>(n));
        if (client.request.find("\r\n\r\n") != std::string::npos) {
            Answer(client);
            return;
        }
        // Checked while the blank line is still missing, so a client cannot make the request grow
        // without end.
        if (client.request.size() > kRequestLimit) {
            ::close(client.fd);
            client.fd = -1;
            return;
        }
    }
}

// Anything but a readable GET is answered with 405 and closed once that is sent. A good request
// starts its stream right away if the header is there; otherwise Serve starts it later or gives up
// after 30 seconds.
void CNetworkSink::Answer(Client& client)
{
    HttpHead head;
    if (!parseRequestHead(client.request, &head) || head.method != "GET") {
        Queue(client,
              std::make_shared<const std::string>("HTTP/1.0 405 Method Not Allowed\r\nConnection: close\r\n\r\n"));
        client.state = Client::State::Closing;
        return;
    }
    client.play = WantsStream(head);
    client.state = Client::State::WaitingHeader;
    client.deadline = Clock::now() + kHeaderTimeout;
    if (header_)
        StartStream(client);
}

// Needs header_ to be set. The burst is queued and the state changed under one hold of the lock,
// so the next live packet follows the burst's last one with no gap and no repeat.
void CNetworkSink::StartStream(Client& client)
{
    const unsigned id = nextClientId_++;
    if (!client.play) {
        Queue(client, std::make_shared<const std::string>(ResponseHead(mmsh::kHeaderContentType, id)));
        Queue(client, header_);
        client.state = Client::State::Closing;
        return;
    }
    Queue(client, std::make_shared<const std::string>(ResponseHead(mmsh::kStreamContentType, id)));
    Queue(client, header_);
    for (const BurstChunk& chunk : burst_)
        Queue(client, chunk.chunk);
    // The feed is already over: the client gets what is left and its end, and does not wait for
    // packets that will not come.
    if (end_) {
        Queue(client, end_);
        client.state = Client::State::Closing;
    } else {
        client.state = Client::State::Streaming;
    }
}

// Only appends and counts; the server's thread does the sending in Flush. The chunk's bytes are
// not copied, and queuedBytes grows by their full size.
void CNetworkSink::Queue(Client& client, Chunk chunk)
{
    client.queuedBytes += chunk->size();
    client.queue.push_back(std::move(chunk));
}

// Sends until the queue is empty or the socket is full. offset counts the bytes of the front chunk
// already sent: after 400 of 1000 the next send starts at 400 with 600 to go. False means that
// sending failed or that more than 4 MiB still wait, and Serve then drops the client.
bool CNetworkSink::Flush(Client& client)
{
    while (!client.queue.empty()) {
        const std::string& front = *client.queue.front();
        const ssize_t n =
            ::send(client.fd, front.data() + client.offset, front.size() - client.offset, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)
                break;
            return false;
        }
        client.offset += static_cast<size_t>(n);
        client.queuedBytes -= static_cast<size_t>(n);
        if (client.offset == front.size()) {
            client.queue.pop_front();
            client.offset = 0;
        }
    }
    // A client that stopped reading is let go.
    return client.queuedBytes <= kMaxBacklogBytes;
}

}  // namespace owmf
