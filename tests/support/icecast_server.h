// A private Icecast2 server for tests: a temporary configuration bound to
// 127.0.0.1 on a free port, mounts with a short metadata interval, optional
// listener logins and refusals, ffmpeg feeders, and titles set through the
// admin interface. Everything it starts is stopped by stop() or the
// destructor; every wait is bounded.
#pragma once

#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>
#include <vector>

namespace orvane::test {

struct IcecastMount {
    std::string name = "/stream";
    int metaInterval = 8000;  // bytes of audio between metadata blocks
    // A listener login; both empty for an open mount.
    std::string user;
    std::string password;
    // 0 refuses every listener with 403; -1 leaves no limit.
    int maxListeners = -1;
};

class IcecastServer {
public:
    explicit IcecastServer(std::vector<IcecastMount> mounts = {IcecastMount{}});
    ~IcecastServer();
    IcecastServer(const IcecastServer&) = delete;
    IcecastServer& operator=(const IcecastServer&) = delete;

    // True when icecast2 and ffmpeg are installed.
    static bool available();

    // Starts icecast2 and waits until it accepts connections.
    bool start();
    void stop();
    // After stop(): the server again on the same port, its mounts not fed
    // yet (a station back after an outage).
    bool startAgain();

    int port() const { return port_; }
    // http://127.0.0.1:PORT/mount
    std::string listenUrl(const std::string& mount) const;
    // icecast://source:PASSWORD@127.0.0.1:PORT/mount
    std::string sourceUrl(const std::string& mount) const;

    // Starts an ffmpeg feeder on the mount and waits until the mount is live.
    bool feed(const std::string& mount, const FeedOptions& options = {});
    bool waitForMount(const std::string& mount, int timeoutMs);
    // Sets the stream title of a live mount.
    bool setTitle(const std::string& mount, const std::string& title);
    // The server's error log, for failure messages.
    std::string errorLog() const;

private:
    bool writeConfig();
    bool answers(int timeoutMs);
    bool adminAnswers();

    std::vector<IcecastMount> mounts_;
    std::unique_ptr<TempDir> folder_;
    ChildProcess process_;
    std::vector<std::unique_ptr<FfmpegFeeder>> feeders_;
    int port_ = 0;
    std::string sourcePassword_ = "source-secret";
    std::string adminPassword_ = "admin-secret";
};

}  // namespace orvane::test
