/*
 * Runs a private icecast2 server for tests, with ffmpeg feeders as its sources and curl as its
 * admin client. start() makes a folder, picks a port, writes the configuration and launches the
 * server, then waits until it answers to the admin password. feed() adds a source and waits for
 * its mount to appear, after which setTitle() can change its metadata. The folder and port are
 * kept by stop(), so startAgain() brings the server back under the same URLs, but without its
 * feeders.
 */
#include "support/icecast_server.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

namespace orvane::test {

namespace {

constexpr int kStartTimeoutMs = 10000;
constexpr int kMountTimeoutMs = 15000;
constexpr int kCurlTimeoutMs = 10000;
constexpr int kStartAttempts = 3;
constexpr int kPollMs = 50;
// Debian's package runs the server as this user and group.
constexpr const char* kServerUser = "icecast2";
constexpr const char* kServerGroup = "icecast";

std::string percentEncode(const std::string& text)
{
    std::string encoded;
    // The unsigned type keeps bytes above 127 from turning negative, which isalnum() does not
    // allow and which would print wrongly. "/live" becomes "%2Flive", and a two-byte UTF-8 letter
    // becomes two escapes.
    for (unsigned char c : text) {
        if (isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
            encoded += static_cast<char>(c);
        } else {
            char escape[4];
            snprintf(escape, sizeof escape, "%%%02X", c);
            encoded += escape;
        }
    }
    return encoded;
}

std::string md5Hex(const std::string& text)
{
    std::string output;
    // The text reaches the shell as its own argument, $0, so quotes or dollar signs in it are not
    // interpreted. printf adds no newline, which would change the hash.
    if (runCommand({"sh", "-c", "printf %s \"$0\" | md5sum", text}, kCurlTimeoutMs, &output) != 0) {
        return {};
    }
    // md5sum prints the hash, spaces and a file name; the part up to the first space is the hash.
    return output.substr(0, output.find(' '));
}

std::string xmlEscape(const std::string& text)
{
    std::string escaped;
    for (char c : text) {
        switch (c) {
        case '&': escaped += "&amp;"; break;
        case '<': escaped += "&lt;"; break;
        case '>': escaped += "&gt;"; break;
        // Double quotes are escaped as well because the result is also used inside attribute
        // values.
        case '"': escaped += "&quot;"; break;
        default: escaped += c;
        }
    }
    return escaped;
}

}  // namespace

IcecastServer::IcecastServer(std::vector<IcecastMount> mounts) : mounts_(std::move(mounts)) {}

IcecastServer::~IcecastServer() { stop(); }

bool IcecastServer::available() { return haveProgram("icecast2") && haveProgram("ffmpeg") && haveProgram("curl"); }

std::string IcecastServer::listenUrl(const std::string& mount) const
{
    return "http://127.0.0.1:" + std::to_string(port_) + mount;
}

std::string IcecastServer::sourceUrl(const std::string& mount) const
{
    return "icecast://source:" + sourcePassword_ + "@127.0.0.1:" + std::to_string(port_) + mount;
}

bool IcecastServer::writeConfig()
{
    // Needs the folder and the port that start() sets before it calls this.
    const std::string& dir = folder_->path();
    std::string mounts;
    for (size_t i = 0; i < mounts_.size(); ++i) {
        const IcecastMount& mount = mounts_[i];
        mounts += "  <mount type=\"normal\"><mount-name>" + xmlEscape(mount.name) + "</mount-name>";
        // An interval of 0 or less and a negative listener limit leave the element out, so the
        // server's own default applies; a limit of 0 is written.
        if (mount.metaInterval > 0) {
            mounts += "<mp3-metadata-interval>" + std::to_string(mount.metaInterval) + "</mp3-metadata-interval>";
        }
        if (mount.maxListeners >= 0) {
            mounts += "<max-listeners>" + std::to_string(mount.maxListeners) + "</max-listeners>";
        }
        if (!mount.user.empty()) {
            // The login file is written before the server starts: users added
            // through the admin page are seen only a second later.
            const std::string users = folder_->file("users" + std::to_string(i));
            const std::string hash = md5Hex(mount.password);
            // An empty hash means md5sum could not be run; without it nobody could log in to the
            // mount, so the start fails here.
            if (hash.empty() || !writeFile(users, mount.user + ":" + hash + "\n")) {
                return false;
            }
            mounts += "<authentication type=\"htpasswd\"><option name=\"filename\" value=\"" + xmlEscape(users) +
                "\"/><option name=\"allow_duplicate_users\" value=\"1\"/></authentication>";
        }
        mounts += "</mount>\n";
    }
    std::string security = "<chroot>0</chroot>";
    if (geteuid() == 0) {
        // As root the server must drop to its own user, which needs to read
        // and write the folder.
        security += std::string("<changeowner><user>") + kServerUser + "</user><group>" + kServerGroup +
            "</group></changeowner>";
    }
    // Log names are relative to logdir, the test's folder, where errorLog() finds them. The server
    // listens on the loopback address only.
    const std::string config =
        "<icecast>\n"
        "  <location>test</location><admin>test@localhost</admin>\n"
        "  <limits><clients>100</clients><sources>10</sources><queue-size>524288</queue-size>"
        "<client-timeout>10</client-timeout><header-timeout>5</header-timeout><source-timeout>5</source-timeout>"
        "<burst-on-connect>1</burst-on-connect><burst-size>65536</burst-size></limits>\n"
        "  <authentication><source-password>" +
        sourcePassword_ +
        "</source-password>"
        "<admin-user>admin</admin-user><admin-password>" +
        adminPassword_ +
        "</admin-password></authentication>\n"
        "  <hostname>127.0.0.1</hostname>\n"
        "  <listen-socket><port>" +
        std::to_string(port_) +
        "</port><bind-address>127.0.0.1</bind-address>"
        "</listen-socket>\n" +
        mounts +
        "  <fileserve>0</fileserve>\n"
        "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" +
        xmlEscape(dir) +
        "</logdir>"
        "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
        "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>3</loglevel>"
        "</logging>\n"
        "  <security>" +
        security +
        "</security>\n"
        "</icecast>\n";
    if (!writeFile(folder_->file("icecast.xml"), config)) {
        return false;
    }
    if (geteuid() == 0) {
        const passwd* user = getpwnam(kServerUser);
        const group* group = getgrnam(kServerGroup);
        // Without the package's user and group the server could not change owner, so the start is
        // given up.
        if (user == nullptr || group == nullptr) {
            return false;
        }
        // The files were written by root. The server opens its logs and login files after it has
        // changed user, so the folder and the files are handed over to that user first.
        for (const std::string& path : {dir, folder_->file("icecast.xml")}) {
            if (chown(path.c_str(), user->pw_uid, group->gr_gid) != 0) {
                return false;
            }
        }
        for (size_t i = 0; i < mounts_.size(); ++i) {
            if (!mounts_[i].user.empty()) {
                const std::string users = folder_->file("users" + std::to_string(i));
                if (chown(users.c_str(), user->pw_uid, group->gr_gid) != 0) {
                    return false;
                }
            }
        }
    }
    return true;
}

bool IcecastServer::answers(int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that has already ended, for example because it could not bind its port, will
        // not answer any more, so the rest of the time is not waited out.
        if (!process_.running()) {
            return false;
        }
        // Each try takes a new socket, since one whose connect failed cannot be relied on for
        // another.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        address.sin_port = htons(static_cast<uint16_t>(port_));
        const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        close(fd);
        if (connected) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(kPollMs));
    }
    return false;
}

bool IcecastServer::adminAnswers()
{
    std::string code;
    // The page itself is thrown away and -w prints just the status code, so the output is exactly
    // "200" when the password was accepted.
    runCommand({"curl", "-s", "-o", "/dev/null", "-w", "%{http_code}", "-m", "5", "-u", "admin:" + adminPassword_,
                "http://127.0.0.1:" + std::to_string(port_) + "/admin/stats"},
               kCurlTimeoutMs, &code);
    return code == "200";
}

bool IcecastServer::start()
{
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        // Clears away a failed attempt, and also a server still running from an earlier start().
        stop();
        // As root the server runs as its own user, which must reach the folder.
        folder_ = std::make_unique<TempDir>(Reach::OtherUsers);
        port_ = freeLocalPort();
        // These failures would come back on another attempt, so they end the start at once; only a
        // server that does not answer as ours is tried again, with a new folder and port.
        if (port_ <= 0 || !writeConfig()) {
            return false;
        }
        if (!process_.start({"icecast2", "-c", folder_->file("icecast.xml")}, folder_->file("console.log"))) {
            return false;
        }
        // Another server may have taken the port in the meantime: only ours
        // knows our admin password.
        if (answers(kStartTimeoutMs) && adminAnswers() && process_.running()) {
            return true;
        }
    }
    return false;
}

bool IcecastServer::startAgain()
{
    stop();
    // The folder and port are those of an earlier start(); without one there is no configuration
    // to start from.
    if (!folder_ || port_ <= 0) {
        return false;
    }
    return process_.start({"icecast2", "-c", folder_->file("icecast.xml")}, folder_->file("console-again.log")) &&
        answers(kStartTimeoutMs) && adminAnswers();
}

void IcecastServer::stop()
{
    // The sources are stopped before the server they send to. Clearing the list also restarts the
    // numbering of the feeder logs at 0.
    for (auto& feeder : feeders_) {
        feeder->stop();
    }
    feeders_.clear();
    process_.stop();
}

bool IcecastServer::feed(const std::string& mount, const FeedOptions& options)
{
    auto feeder = std::make_unique<FfmpegFeeder>();
    // The number is the index the feeder is about to get in feeders_, which is how errorLog()
    // finds the file again.
    const std::string log = folder_->file("feeder" + std::to_string(feeders_.size()) + ".log");
    if (!feeder->start(sourceUrl(mount), options, log)) {
        return false;
    }
    feeders_.push_back(std::move(feeder));
    if (waitForMount(mount, kMountTimeoutMs)) {
        return true;
    }
    // One more try with a new feeder: ffmpeg gives up at once when the
    // server refuses it (it may still be busy starting up).
    feeders_.back()->stop();
    if (!feeders_.back()->start(sourceUrl(mount), options, log + ".again")) {
        return false;
    }
    return waitForMount(mount, kMountTimeoutMs);
}

bool IcecastServer::waitForMount(const std::string& mount, int timeoutMs)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // The statistics name a mount as a source element once its feeder is connected, so finding
    // this text means the stream can be listened to.
    const std::string needle = "<source mount=\"" + mount + "\">";
    while (std::chrono::steady_clock::now() < deadline) {
        std::string stats;
        // curl's own limit of 2 seconds keeps one stuck request from using up the whole wait; a
        // request begun just before the deadline may still run past it.
        runCommand({"curl", "-s", "-m", "2", "-u", "admin:" + adminPassword_,
                    "http://127.0.0.1:" + std::to_string(port_) + "/admin/stats"},
                   kCurlTimeoutMs, &stats);
        if (stats.find(needle) != std::string::npos) {
            return true;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return false;
}

bool IcecastServer::setTitle(const std::string& mount, const std::string& title)
{
    std::string answer;
    // Both values are encoded, so a title such as "A & B" is sent as "A%20%26%20B" and does not
    // end the song parameter at the ampersand.
    runCommand({"curl", "-s", "-m", "5", "-u", "admin:" + adminPassword_,
                "http://127.0.0.1:" + std::to_string(port_) + "/admin/metadata?mount=" + percentEncode(mount) +
                    "&mode=updinfo&song=" + percentEncode(title)},
               kCurlTimeoutMs, &answer);
    // curl run this way does not report an HTTP error through its exit code, so the text of the
    // answer decides.
    return answer.find("Metadata update successful") != std::string::npos;
}

std::string IcecastServer::errorLog() const
{
    if (!folder_) {
        return {};
    }
    std::string log = readFile(folder_->file("error.log")) + readFile(folder_->file("console.log"));
    // Covers the feeders still in the list; stop() empties it, so their logs have to be read
    // before that.
    for (size_t i = 0; i < feeders_.size(); ++i) {
        const std::string feederLog = folder_->file("feeder" + std::to_string(i) + ".log");
        log += "feeder " + std::to_string(i) + ": " + readFile(feederLog) + readFile(feederLog + ".again");
    }
    return log;
}

}  // namespace orvane::test
