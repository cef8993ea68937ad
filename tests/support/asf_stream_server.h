// An ASF packet stream in the MMS framing served over HTTP on 127.0.0.1, for
// the Windows Media packet reader: ASF files made by ffmpeg, split into their
// header and packets, framed as header packets, data packets and commands.
// One connection per server; what the client sends after its request is
// recorded (ping answers).
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

struct AsfFile {
    std::string header;  // header object and the data object's head
    uint32_t packetSize = 0;
    std::vector<std::string> packets;
};

// ffmpeg -c:a wmav2 -f asf of a tone; false when ffmpeg failed.
bool makeWmaAsf(const std::string& path, double seconds);
bool splitAsf(const std::string& bytes, AsfFile& file);

std::string mmsHeaderPacket(uint32_t sequence, const std::string& bytes);
std::string mmsDataPacket(uint32_t sequence, const std::string& packet);
// A server command; a wrong signature when badSignature is set.
std::string mmsCommand(uint16_t command, bool badSignature = false);

class AsfStreamServer {
public:
    // Sends the HTTP response header with contentType, then body, then keeps
    // the connection until the client closes or stop().
    AsfStreamServer(std::string body, std::string contentType = "video/x-ms-asf");
    ~AsfStreamServer();
    AsfStreamServer(const AsfStreamServer&) = delete;
    AsfStreamServer& operator=(const AsfStreamServer&) = delete;

    std::string url() const;
    // Bytes the client sent after its request header.
    std::string received() const;
    void stop();

private:
    void serve();

    std::string body_;
    std::string contentType_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::string received_;
    std::thread thread_;
};

}  // namespace orvane::test
