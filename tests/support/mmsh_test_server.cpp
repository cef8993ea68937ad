/*
 * Serves an ASF file to HTTP clients as a broadcast station would. The constructor edits a copy of
 * the header, opens the listening socket and a wake pipe, and only then starts the accepting
 * thread, which gives each connection a thread running serve(). serve() reads one request, decides
 * from the options how to answer it and sends the packets by their place in the stream's time. The
 * polls all watch the wake pipe, so one byte from stop() ends them together; requests_ and
 * clients_ are shared under mutex_.
 */
#include "support/mmsh_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstring>

namespace orvane::test {

namespace {

constexpr unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
constexpr size_t kFileSizeAt = 40, kPacketCountAt = 56, kPlayDurationAt = 64, kPrerollAt = 80, kFlagsAt = 88;
constexpr size_t kDataPacketCountAt = 40;
constexpr int kRequestWaitMs = 10000;

// Reads count bytes, lowest first, by starting at the highest: 34 12 with count 2 gives 0x1234.
// The caller makes sure that at + count lies within bytes.
uint64_t le(const std::string& bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i)
        value = (value << 8) | static_cast<unsigned char>(bytes[at + static_cast<size_t>(i)]);
    return value;
}

void putLe(std::string& bytes, size_t at, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i)
        bytes[at + static_cast<size_t>(i)] = static_cast<char>((value >> (8 * i)) & 0xFF);
}

// The offset of the file properties object in a header, or 0.
size_t filePropertiesAt(const std::string& header)
{
    if (header.size() < 30)
        return 0;
    const uint64_t headerSize = le(header, 16, 8);
    for (size_t at = 30; at + 24 <= headerSize && at + 24 <= header.size();) {
        const uint64_t size = le(header, at + 16, 8);
        // An object cannot be smaller than its own id and size. A size of 0 would also leave at
        // where it is and the loop without an end.
        if (size < 24)
            return 0;
        // The 96 bytes cover the fields that the callers read and write through the returned
        // offset without a check of their own; the last, the flags, ends at 88 + 4 = 92.
        if (std::memcmp(header.data() + at, kFileProperties, 16) == 0)
            return at + 96 <= header.size() ? at : 0;
        at += size;
    }
    return 0;
}

// Puts 12 framing bytes before the payload. The length counts the payload and the last 8 of those
// bytes, and stands there twice: 3200 bytes give 3208, or 0x0C88, sent as 88 0C. It has 16 bits,
// so a payload may have 65527 bytes at most.
std::string chunk(char type, uint32_t location, const std::string& payload)
{
    std::string out = {'$', type, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    const size_t length = payload.size() + 8;
    out[2] = static_cast<char>(length & 0xFF);
    out[3] = static_cast<char>((length >> 8) & 0xFF);
    out[4] = static_cast<char>(location & 0xFF);
    out[5] = static_cast<char>((location >> 8) & 0xFF);
    out[6] = static_cast<char>((location >> 16) & 0xFF);
    out[7] = static_cast<char>((location >> 24) & 0xFF);
    out[9] = type == 'H' ? 0x0C : 0;
    out[10] = out[2];
    out[11] = out[3];
    return out + payload;
}

// Turns three bytes at a time into four characters, with = for those that a short last group
// lacks: "ab" gives YWI=.
std::string base64(const std::string& text)
{
    static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (size_t i = 0; i < text.size(); i += 3) {
        uint32_t block = static_cast<unsigned char>(text[i]) << 16;
        if (i + 1 < text.size())
            block |= static_cast<unsigned char>(text[i + 1]) << 8;
        if (i + 2 < text.size())
            block |= static_cast<unsigned char>(text[i + 2]);
        out += kAlphabet[(block >> 18) & 63];
        out += kAlphabet[(block >> 12) & 63];
        out += i + 1 < text.size() ? kAlphabet[(block >> 6) & 63] : '=';
        out += i + 2 < text.size() ? kAlphabet[block & 63] : '=';
    }
    return out;
}

std::string responseHead(const std::string& contentType)
{
    return "HTTP/1.0 200 OK\r\nServer: Orvane test\r\nContent-Type: " + contentType +
        "\r\nPragma: no-cache,client-id=4242\r\nPragma: features=\"broadcast\"\r\n\r\n";
}

}  // namespace

double asfPlaySeconds(const AsfFile& file)
{
    const size_t at = filePropertiesAt(file.header);
    if (at == 0)
        return 0;
    // The play duration is in units of 100 ns and includes the preroll, which is in milliseconds:
    // 130000000 and 3000 give 13 - 3 = 10 seconds.
    return static_cast<double>(le(file.header, at + kPlayDurationAt, 8)) / 1e7 -
        static_cast<double>(le(file.header, at + kPrerollAt, 8)) / 1e3;
}

MmshTestServer::MmshTestServer(const AsfFile& file, MmshServerOptions options)
    : header_(file.header), packets_(file.packets), options_(std::move(options))
{
    streamSeconds_ = asfPlaySeconds(file);
    // A live broadcast: no size, no packet count.
    if (const size_t at = filePropertiesAt(header_)) {
        putLe(header_, at + kFileSizeAt, 0, 8);
        putLe(header_, at + kPacketCountAt, 0, 8);
        putLe(header_, at + kFlagsAt, le(header_, at + kFlagsAt, 4) | 0x1, 4);
        const size_t dataAt = static_cast<size_t>(le(header_, 16, 8));
        if (dataAt + 50 <= header_.size())
            putLe(header_, dataAt + kDataPacketCountAt, 0, 8);
    }
    // Comes after the broadcast marks, since filePropertiesAt() steps from object to object by the
    // sizes spoiled here.
    if (options_.fault == MmshFault::DamagedHeader && header_.size() > 54)
        putLe(header_, 30 + 16, 0x7FFFFFFF, 8);  // the first object claims more than the header holds

    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int reuse = 1;
    ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &reuse, sizeof reuse);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(options_.port));
    socklen_t length = sizeof address;
    // With port 0 the system picks a free one, and getsockname() tells which. If a step fails,
    // port_ stays 0.
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 16) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port_ = ntohs(address.sin_port);
    if (::pipe2(wake_, O_CLOEXEC) != 0)
        wake_[0] = wake_[1] = -1;
    acceptor_ = std::thread([this] { acceptLoop(); });
}

MmshTestServer::~MmshTestServer()
{
    // The threads poll the pipe, so they must have ended before it is closed.
    stop();
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string MmshTestServer::url(const std::string& scheme, const std::string& path) const
{
    return scheme + "://127.0.0.1:" + std::to_string(port_) + path;
}

std::vector<std::string> MmshTestServer::requests() const
{
    std::lock_guard lock(mutex_);
    return requests_;
}

// Wakes and joins the threads, then closes the port. The byte is never read from the pipe, so it
// stays readable for every thread that polls it, also for one that comes to its poll later.
void MmshTestServer::stop()
{
    if (!stopping_.exchange(true)) {
        [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
    }
    if (acceptor_.joinable())
        acceptor_.join();
    std::list<Client> clients;
    {
        std::lock_guard lock(mutex_);
        clients.swap(clients_);
    }
    // Joined without the lock, since a thread still in serve() may need mutex_ to store its
    // request and would otherwise never end.
    for (Client& client : clients)
        client.thread.join();
    if (listener_ >= 0) {
        ::close(listener_);
        listener_ = -1;
    }
}

bool MmshTestServer::waitFor(double seconds)
{
    if (seconds <= 0)
        return !stopping_;
    pollfd wake{wake_[0], POLLIN, 0};
    return ::poll(&wake, 1, static_cast<int>(seconds * 1000)) == 0 && !stopping_;
}

void MmshTestServer::acceptLoop()
{
    for (;;) {
        pollfd fds[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, -1) <= 0 || fds[1].revents)
            return;
        const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
        if (client < 0)
            continue;
        std::lock_guard lock(mutex_);
        for (auto it = clients_.begin(); it != clients_.end();) {
            // done is the last thing a client's thread sets, so this join hardly waits and cannot
            // hang on the mutex_ held here.
            if (*it->done) {
                it->thread.join();
                it = clients_.erase(it);
            } else {
                ++it;
            }
        }
        auto done = std::make_shared<std::atomic<bool>>(false);
        clients_.push_back({std::thread([this, client, done] {
                                serve(client);
                                ::close(client);
                                *done = true;
                            }),
                            done});
    }
}

bool MmshTestServer::drip(int client, const std::string& bytes)
{
    for (char byte : bytes) {
        if (!sendAll(client, std::string(1, byte)) || !waitFor(options_.dripMs / 1000.0))
            return false;
    }
    return true;
}

// Sends in pieces as the socket takes them, with a poll before each so that stop() can break in.
// False after 10 seconds without room. MSG_NOSIGNAL turns a closed peer into an error instead of a
// SIGPIPE that would end the test program.
bool MmshTestServer::sendAll(int client, const std::string& bytes)
{
    size_t sent = 0;
    while (sent < bytes.size()) {
        pollfd fds[2] = {{client, POLLOUT, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, 10000) <= 0 || fds[1].revents)
            return false;
        const ssize_t n = ::send(client, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (n <= 0)
            return false;
        sent += static_cast<size_t>(n);
    }
    return true;
}

void MmshTestServer::serve(int client)
{
    std::string request;
    char buffer[4096];
    while (request.find("\r\n\r\n") == std::string::npos) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, kRequestWaitMs) <= 0 || fds[1].revents)
            return;
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0 || request.size() > 64 * 1024)
            return;
        request.append(buffer, static_cast<size_t>(n));
    }
    {
        // Stored before the checks, so requests() also shows those that are refused below.
        std::lock_guard lock(mutex_);
        requests_.push_back(request.substr(0, request.find("\r\n\r\n") + 4));
    }
    if (options_.windowsMediaPlayersOnly && request.find("\r\nUser-Agent: NSPlayer/") == std::string::npos) {
        sendAll(client, "HTTP/1.0 403 Forbidden\r\nContent-Length: 0\r\n\r\n");
        return;
    }
    if (options_.fault == MmshFault::NotAsf) {
        sendAll(client, "HTTP/1.0 200 OK\r\nContent-Type: text/html\r\n\r\n<html><body>No stream here</body></html>");
        return;
    }
    if (!options_.login.empty() &&
        request.find("Authorization: Basic " + base64(options_.login) + "\r\n") == std::string::npos) {
        sendAll(client,
                "HTTP/1.0 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"Orvane Test\"\r\n"
                "Content-Length: 0\r\n\r\n");
        return;
    }
    if (options_.fault == MmshFault::SilentAtHeader) {
        waitFor(3600);
        return;
    }
    const bool play = request.find("xPlayStrm=1") != std::string::npos;
    if (!options_.plainHttp) {
        const std::string headerChunk = chunk('H', 0, header_);
        std::string head = responseHead(play ? "application/x-mms-framed" : "application/vnd.ms.wms-hdr.asfv1");
        if (options_.fault == MmshFault::CloseMidHeader) {
            sendAll(client, head + headerChunk.substr(0, headerChunk.size() / 2));
            return;
        }
        if (options_.fault == MmshFault::DripHeader) {
            drip(client, head + headerChunk);
            return;
        }
        // A describe request is done after the header and does not count in streamsServed_.
        if (!sendAll(client, head + headerChunk) || !play)
            return;
    } else if (!sendAll(client, "HTTP/1.0 200 OK\r\nContent-Type: video/x-ms-asf\r\n\r\n" + header_)) {
        return;
    }
    ++streamsServed_;

    // Each packet gets an equal share of the time: 25 seconds in 100 packets make 0.25 each, so a
    // fault after 1 second begins with packet 4.
    const double packetSeconds = packets_.empty() ? 0 : streamSeconds_ / static_cast<double>(packets_.size());
    const auto started = std::chrono::steady_clock::now();
    for (size_t i = 0; i < packets_.size(); ++i) {
        const double streamTime = static_cast<double>(i) * packetSeconds;
        const bool faultNow = streamTime >= options_.faultAfterSeconds;
        if (faultNow && options_.fault == MmshFault::SilentMidStream) {
            waitFor(3600);
            return;
        }
        if (options_.pace > 0 && streamTime > options_.burstSeconds) {
            // Due times count from the start of the stream, so one late packet does not delay the
            // rest. With a burst of 2 seconds and pace 2, the packet at 6 seconds is due after (6
            // - 2) / 2 = 2.
            const double due = (streamTime - options_.burstSeconds) / options_.pace;
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
            if (due > elapsed && !waitFor(due - elapsed))
                return;
        }
        // Data chunks are numbered from 1, as the header chunk has 0. The extra bytes are added
        // before framing, so the chunk's length includes them.
        auto framed = [&](size_t index) {
            std::string packet = packets_[index];
            if (faultNow && options_.fault == MmshFault::OversizedPacket)
                packet.append(100, '\0');
            return options_.plainHttp ? packet : chunk('D', static_cast<uint32_t>(index + 1), packet);
        };
        if (faultNow && options_.fault == MmshFault::TrickleMidStream) {
            std::string rest;
            for (size_t j = i; j < packets_.size(); ++j)
                rest += framed(j);
            drip(client, rest);
            return;
        }
        if (faultNow && options_.fault == MmshFault::CloseMidPacket) {
            sendAll(client, framed(i).substr(0, framed(i).size() / 2));
            return;
        }
        if (!sendAll(client, framed(i)))
            return;
    }
    // The length is given because the text holds zero bytes, at which a plain C string would end.
    if (!options_.plainHttp && options_.fault != MmshFault::CloseWithoutEnd)
        sendAll(client, std::string("$E\x04\x00\x00\x00\x00\x00", 8));  // the end, reason 0
}

}  // namespace orvane::test
