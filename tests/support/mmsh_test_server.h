// A live Windows Media station on 127.0.0.1 that speaks MMS over HTTP as
// the real servers do: a describe request gets the ASF header in a $H
// chunk, a play request (Pragma xPlayStrm=1) the header and then the data
// packets in $D chunks, paced like a live broadcast, and $E at the end. The
// stream is an ASF file made by ffmpeg, its header marked as a broadcast.
// Faults a test may ask for: a server that closes in the middle of the
// header, a damaged header, a data chunk longer than its packet, a server
// that goes silent, drips or trickles, a stream that breaks off, a login, a
// plain HTTP answer, an answer that is no ASF.
// Each connection is served on a thread of its own; stop() ends them all.
#pragma once

#include "support/asf_stream_server.h"

#include <atomic>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

enum class MmshFault {
    None,
    CloseMidHeader,  // half the $H chunk, then the connection closes
    DamagedHeader,  // a header whose object sizes do not add up
    OversizedPacket,  // after faultAfterSeconds, a $D chunk longer than a packet
    SilentAtHeader,  // takes the request and never answers
    SilentMidStream,  // after faultAfterSeconds, sends nothing more
    NotAsf,  // answers every request with an HTML page
    DripHeader,  // the response head and header one byte every dripMs
    TrickleMidStream,  // after faultAfterSeconds, one byte every dripMs
    CloseMidPacket,  // after faultAfterSeconds, half a data chunk, then closes
    CloseWithoutEnd,  // every packet, then closes without $E
};

struct MmshServerOptions {
    // Stream seconds sent per second; 0 sends the whole file at once.
    double pace = 1.0;
    // The play request gets this much of the stream at once before pacing.
    double burstSeconds = 0;
    // The ASF bytes as the body of a plain "video/x-ms-asf" response.
    bool plainHttp = false;
    // "user:password" a client must send (Basic, realm "Orvane Test").
    std::string login;
    MmshFault fault = MmshFault::None;
    double faultAfterSeconds = 1.0;
    int dripMs = 1000;
    // Like a Windows Media server, refuses (403) every player that is not
    // one of Windows Media (User-Agent NSPlayer).
    bool windowsMediaPlayersOnly = false;
    // The port to listen on (a station back after an outage); 0 for any
    // free one.
    int port = 0;
};

class MmshTestServer {
public:
    MmshTestServer(const AsfFile& file, MmshServerOptions options = {});
    ~MmshTestServer();
    MmshTestServer(const MmshTestServer&) = delete;
    MmshTestServer& operator=(const MmshTestServer&) = delete;

    int port() const { return port_; }
    // scheme://127.0.0.1:PORT/path
    std::string url(const std::string& scheme = "mms", const std::string& path = "/live") const;
    // The request heads received, in order.
    std::vector<std::string> requests() const;
    // Play requests that were answered with the stream.
    int streamsServed() const { return streamsServed_; }
    // Seconds of the stream one play request gets.
    double streamSeconds() const { return streamSeconds_; }
    // Ends every connection at once, without the stream's end (a station
    // that goes away), and closes the port.
    void stop();

private:
    void acceptLoop();
    void serve(int client);
    bool sendAll(int client, const std::string& bytes);
    // One byte every dripMs; false when the client or the server ended.
    bool drip(int client, const std::string& bytes);
    bool waitFor(double seconds);

    std::string header_;  // with the broadcast flag
    std::vector<std::string> packets_;
    double streamSeconds_ = 0;
    MmshServerOptions options_;
    int listener_ = -1;
    int port_ = 0;
    int wake_[2] = {-1, -1};
    std::atomic<bool> stopping_{false};
    std::atomic<int> streamsServed_{0};
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
    struct Client {
        std::thread thread;
        std::shared_ptr<std::atomic<bool>> done;
    };
    std::list<Client> clients_;  // finished ones are joined as new ones come
    std::thread acceptor_;
};

// Seconds of audio an ASF file plays (its file properties).
double asfPlaySeconds(const AsfFile& file);

}  // namespace orvane::test
