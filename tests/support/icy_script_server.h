// A scripted ICY/HTTP server on 127.0.0.1 for what a real server won't do:
// bad status lines, odd headers, truncated metadata, stalls, disconnects,
// redirect loops, slow-drip headers. Each connection first has its request
// header read and recorded, then plays one script, then is closed. Serves
// on its own thread; stop() (or the destructor) ends every connection.
#pragma once

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace orvane::test {

class IcyScript {
public:
    struct Step {
        enum class Kind { Send, Drip, Pause, Stall, Repeat };
        Kind kind;
        std::string bytes;
        int value = 0;  // drip interval or pause in ms; repeat count
    };

    IcyScript& send(std::string bytes);
    // One byte at a time, intervalMs apart.
    IcyScript& drip(std::string bytes, int intervalMs);
    IcyScript& pause(int ms);
    // Sends nothing until the client closes or the server stops.
    IcyScript& stall();
    // Sends bytes times times in a row.
    IcyScript& repeat(std::string bytes, int times);

    const std::vector<Step>& steps() const { return steps_; }

private:
    std::vector<Step> steps_;
};

class IcyScriptServer {
public:
    IcyScriptServer();
    ~IcyScriptServer();
    IcyScriptServer(const IcyScriptServer&) = delete;
    IcyScriptServer& operator=(const IcyScriptServer&) = delete;

    // Scripts for the connections in the order they come; the last script
    // serves every later connection. Add them before the client connects.
    void addScript(IcyScript script);
    int port() const { return port_; }
    // http://127.0.0.1:PORT + path
    std::string url(const std::string& path = "/") const;
    // Request headers received so far, in order.
    std::vector<std::string> requests() const;
    int connections() const;
    void stop();

private:
    void serve();
    void play(int client, const IcyScript& script);
    bool sendAll(int client, const char* data, size_t length);
    // Waits up to ms (forever when -1) for the client to close or the server
    // to stop; true when the wait should end the connection.
    bool waitForEnd(int client, int ms);

    int listener_ = -1;
    int wakeRead_ = -1;
    int wakeWrite_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<IcyScript> scripts_;
    std::vector<std::string> requests_;
    std::thread thread_;
};

// One ICY metadata block for text: the length byte (in 16-byte units) and
// the text padded with NULs; an empty text gives the single byte 0.
std::string icyMetadataBlock(const std::string& text);
// Cuts audio into blocks of metaInterval bytes (the last may be shorter and
// then has no metadata) and puts metadata[i] after block i; blocks past the
// end of metadata get an empty block.
std::string icyStream(const std::string& audio, int metaInterval, const std::vector<std::string>& metadata);
// "StreamTitle='title';"
std::string streamTitle(const std::string& title);

}  // namespace orvane::test
