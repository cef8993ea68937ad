/*
 * Makes ASF test files with ffmpeg, cuts them into a header and fixed-size packets, wraps those in
 * MMS framing and serves a prepared body over HTTP on the loopback address. A test joins framed
 * pieces into one string and hands it to AsfStreamServer, which knows nothing of the framing. One
 * thread accepts a single client, replies and records what the client sends afterwards. The mutex
 * guards that record, and a byte in the wake pipe ends the thread's waits.
 */
#include "support/asf_stream_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

namespace orvane::test {

namespace {

constexpr unsigned char kFileProperties[16] = {0xA1, 0xDC, 0xAB, 0x8C, 0x47, 0xA9, 0xCF, 0x11,
                                               0x8E, 0xE4, 0x00, 0xC0, 0x0C, 0x20, 0x53, 0x65};
// The packet count read in splitAsf lies at offset 40 and takes 8 bytes; two more bytes complete
// the 50, and the first packet follows.
constexpr size_t kDataObjectHead = 50;

// Reads a little-endian number from its last byte down: bytes 10 27 (hex) with count 2 give 0x27,
// then 0x2710, which is 10000. The unsigned cast keeps bytes from 0x80 up from being sign-extended
// into the higher bits.
uint64_t le(const std::string& bytes, size_t at, int count)
{
    uint64_t value = 0;
    for (int i = count - 1; i >= 0; --i) {
        value = (value << 8) | static_cast<unsigned char>(bytes[at + i]);
    }
    return value;
}

void put(std::string& out, uint64_t value, int count)
{
    for (int i = 0; i < count; ++i) {
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    }
}

// The length field counts the 8-byte head too, so 100 bytes of payload are written as 108. It has
// two bytes, which limits the payload to 65527.
std::string framed(uint32_t sequence, uint8_t type, const std::string& bytes)
{
    std::string out;
    put(out, sequence, 4);
    out.push_back(static_cast<char>(type));
    out.push_back(0);
    put(out, bytes.size() + 8, 2);
    return out + bytes;
}

}  // namespace

bool makeWmaAsf(const std::string& path, double seconds)
{
    const std::string command =
        "ffmpeg -nostdin -loglevel error -y -f lavfi -i sine=frequency=440:duration=" + std::to_string(seconds) +
        " -c:a wmav2 -b:a 64k -f asf '" + path + "'";
    return std::system(command.c_str()) == 0;
}

bool splitAsf(const std::string& bytes, AsfFile& file)
{
    if (bytes.size() < 30) {
        return false;
    }
    const uint64_t headerSize = le(bytes, 16, 8);
    // Objects inside the header start after its 30-byte head. Each begins with a 16-byte id and an
    // 8-byte size, and the size includes those 24 bytes, so adding it leads to the next object.
    for (size_t at = 30; at + 24 <= headerSize;) {
        const uint64_t size = le(bytes, at + 16, 8);
        // A smaller size cannot cover the object's own head, and a size of zero would keep the
        // loop on the same object for ever.
        if (size < 24) {
            return false;
        }
        if (memcmp(bytes.data() + at, kFileProperties, 16) == 0) {
            file.packetSize = static_cast<uint32_t>(le(bytes, at + 92, 4));
        }
        at += size;
    }
    const size_t dataStart = headerSize + kDataObjectHead;
    if (file.packetSize == 0 || dataStart > bytes.size()) {
        return false;
    }
    file.header = bytes.substr(0, dataStart);
    const uint64_t packetCount = le(bytes, headerSize + 40, 8);
    file.packets.clear();
    // Takes whole packets only, even if the count promises more. With dataStart 1000, packets of
    // 3000 and 8000 bytes in total, the packets end at 4000 and 7000; a third would end at 10000
    // and is left out.
    for (uint64_t i = 0; i < packetCount && dataStart + (i + 1) * file.packetSize <= bytes.size(); ++i) {
        file.packets.push_back(bytes.substr(dataStart + i * file.packetSize, file.packetSize));
    }
    return !file.packets.empty();
}

std::string mmsHeaderPacket(uint32_t sequence, const std::string& bytes) { return framed(sequence, 0x02, bytes); }

std::string mmsDataPacket(uint32_t sequence, const std::string& packet) { return framed(sequence, 0x04, packet); }

std::string mmsCommand(uint16_t command, bool badSignature)
{
    std::string out;
    put(out, 1, 4);
    put(out, badSignature ? 0xB00BFACF : 0xB00BFACE, 4);
    // Counts the bytes after the "MMS " mark: 4 + 4 + 8 + 4 + 4 + 4 + 4 = 32. Adding a payload
    // would change this field and both len8 fields.
    put(out, 32, 4);  // no payload
    put(out, 0x20534D4D, 4);  // "MMS "
    put(out, 4, 4);  // len8 + 4
    put(out, 0, 4);  // sequence
    put(out, 0, 8);  // time stamp
    put(out, 2, 4);  // len8 + 2
    // The command fills the low half and the direction the high half: command 0x1B becomes
    // 0x0004001B, sent as 1B 00 04 00.
    put(out, command | (0x0004u << 16), 4);  // server to client
    put(out, 0, 4);
    put(out, 0, 4);
    return out;
}

AsfStreamServer::AsfStreamServer(std::string body, std::string contentType)
    : body_(std::move(body)), contentType_(std::move(contentType))
{
    // The port stays zero in the address, so the system picks a free one and getsockname reads it
    // back. Listening starts before the constructor returns, so a client can connect at once, even
    // if the thread has not reached its accept.
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 && ::listen(listener_, 4) == 0 &&
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port_ = ntohs(address.sin_port);
    }
    if (::pipe(wake_) != 0) {
        wake_[0] = wake_[1] = -1;
    }
    thread_ = std::thread([this] { serve(); });
}

AsfStreamServer::~AsfStreamServer()
{
    // The thread must be joined first, as it still polls these descriptors.
    stop();
    ::close(listener_);
    ::close(wake_[0]);
    ::close(wake_[1]);
}

std::string AsfStreamServer::url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/stream.asf"; }

std::string AsfStreamServer::received() const
{
    std::lock_guard lock(mutex_);
    return received_;
}

void AsfStreamServer::stop()
{
    // The exchange lets one call write the wake byte, however often stop() runs. Nobody reads the
    // byte, so the pipe stays readable and whichever poll comes next sees it.
    if (!stopping_.exchange(true)) {
        [[maybe_unused]] ssize_t n = ::write(wake_[1], "x", 1);
    }
    if (thread_.joinable()) {
        thread_.join();
    }
}

void AsfStreamServer::serve()
{
    constexpr int kWaitMs = 30000;
    pollfd accepting[2] = {{listener_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    if (::poll(accepting, 2, kWaitMs) <= 0 || accepting[1].revents != 0) {
        return;
    }
    const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (client < 0) {
        return;
    }
    std::string request;
    char buffer[4096];
    bool requestDone = false;
    bool sent = false;
    for (;;) {
        pollfd fds[2] = {{client, POLLIN, 0}, {wake_[0], POLLIN, 0}};
        if (::poll(fds, 2, kWaitMs) <= 0 || fds[1].revents != 0) {
            break;
        }
        const ssize_t n = ::recv(client, buffer, sizeof buffer, 0);
        if (n <= 0) {
            break;
        }
        if (requestDone) {
            std::lock_guard lock(mutex_);
            received_.append(buffer, static_cast<size_t>(n));
        } else {
            request.append(buffer, static_cast<size_t>(n));
            // Searches everything gathered so far, because the blank line may be split between two
            // reads. Bytes that arrived behind it already belong to the record: a request ending
            // in the blank line and "ping" leaves "ping" in received_.
            const size_t end = request.find("\r\n\r\n");
            if (end != std::string::npos) {
                requestDone = true;
                std::lock_guard lock(mutex_);
                received_ = request.substr(end + 4);
            }
        }
        if (requestDone && !sent) {
            sent = true;
            // The reply gives no content length, so the client learns of the end from the shutdown
            // of the sending side below.
            const std::string all =
                "HTTP/1.0 200 OK\r\nServer: Orvane test\r\nContent-Type: " + contentType_ + "\r\n\r\n" + body_;
            size_t offset = 0;
            while (offset < all.size()) {
                // A send may take just part of the data, hence the offset. MSG_NOSIGNAL turns a
                // client that has hung up into an error instead of a SIGPIPE that would end the
                // test process.
                const ssize_t w = ::send(client, all.data() + offset, all.size() - offset, MSG_NOSIGNAL);
                if (w <= 0) {
                    break;
                }
                offset += static_cast<size_t>(w);
            }
            // The stream ends here; the client may still send.
            ::shutdown(client, SHUT_WR);
        }
    }
    ::close(client);
}

}  // namespace orvane::test
