// Relays a live 320 kbit/s Icecast2 mount to loopback listeners through the
// engine's relay server, then lets the same number of listeners read the
// mount from Icecast2 directly, and reports the CPU time each relaying
// process spent per listener-hour in the same run. The listeners run in a
// child process (this program with --listen) so their reading is not counted.
//   relay_bench [seconds measured, default 20] [listeners, default 100]
#include "engine/icy_client.h"
#include "engine/relaylib.h"
#include "support/child_process.h"
#include "support/ffmpeg_tools.h"
#include "support/temp_dir.h"

#include <arpa/inet.h>
#include <grp.h>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

using namespace orvane;

namespace {

// One executable plays two roles: the parent runs a private Icecast2, an ffmpeg feeder and the
// engine's relay, and a copy of itself acts as all the listeners. Audio goes from the feeder to
// the Icecast2 mount, from there through Capture into the relay, and on to the listener process.
// The two sides are measured one after the other, with the relay shut down before Icecast2 gets
// the listeners. Parent and listener process talk through a log file, where the words "connected"
// and "bytes" are the protocol. CPU time comes from /proc, taken before and after a window in
// which the measuring thread sleeps.
constexpr int kBitrateKbps = 320;
constexpr const char* kMount = "/stream";
constexpr const char* kSourcePassword = "bench-source";
constexpr int kStartTimeoutMs = 10000;
// Scales the wait in startListeners: 100 listeners get 10000 + 100 * 1000 = 110000 ms.
constexpr int kJoinMsPerListener = 1000;  // bound on one listener's connect and request
constexpr int kSettleMs = 1500;  // after the listeners joined, before measuring
// Covers the delay between the last connect and the parent noticing it, so that no listener leaves
// on time while the window is still open.
constexpr double kListenerSlackSeconds = 4;  // listeners stay this long past the window

using Clock = std::chrono::steady_clock;

void sleepMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

// utime + stime of a process, in seconds.
double processCpuSeconds(pid_t pid)
{
    // The figures cover all threads of the process. The separate fields for children already
    // waited for are not read, so a finished listener process adds nothing to the parent's figure.
    const std::string stat = test::readFile("/proc/" + std::to_string(pid) + "/stat");
    // The name stands in parentheses and may itself hold spaces or a ')', so fields are counted
    // from the last one.
    const size_t close = stat.rfind(')');
    if (close == std::string::npos) {
        // Also the result when the process is gone and its stat file gives no text.
        return -1;
    }
    // After the name come the fields from the state (3rd) on; utime is the
    // 14th, stime the 15th.
    std::istringstream fields(stat.substr(close + 2));
    // Extraction skips the blanks between fields, so index follows the numbering of the stat file,
    // starting at 3 for the state.
    std::string field;
    unsigned long long utime = 0;
    unsigned long long stime = 0;
    for (int index = 3; index <= 15 && fields >> field; ++index) {
        if (index == 14) {
            utime = std::stoull(field);
        } else if (index == 15) {
            stime = std::stoull(field);
        }
    }
    // The counters are in clock ticks: at 100 ticks a second, 250 ticks give 2.5 s, and nothing
    // finer than 0.01 s can be seen.
    return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int connectLocal(int port)
{
    // Close-on-exec keeps a program launched while this socket is open from inheriting it and
    // holding the connection open.
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
        return -1;
    }
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool sendAll(int fd, const std::string& text)
{
    size_t sent = 0;
    while (sent < text.size()) {
        // send may take part of the text, hence the running offset. MSG_NOSIGNAL turns a peer that
        // has hung up into an error return; otherwise SIGPIPE would end the process.
        const ssize_t n = send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            return false;
        }
        sent += static_cast<size_t>(n);
    }
    return true;
}

std::string request(const std::string& path)
{
    // The empty line ends the request. No Icy-MetaData header is sent, so the reply is not asked
    // to carry titles between the audio bytes.
    return "GET " + path + " HTTP/1.0\r\nHost: 127.0.0.1\r\nUser-Agent: relay_bench\r\n\r\n";
}

// Opens a GET on the mount and reads the response header; the socket, or -1
// when the answer is not a 200.
int openStream(int port, const std::string& path, std::string* leftover)
{
    const int fd = connectLocal(port);
    if (fd < 0 || !sendAll(fd, request(path))) {
        if (fd >= 0) {
            close(fd);
        }
        return -1;
    }
    std::string header;
    const auto deadline = Clock::now() + std::chrono::seconds(5);
    // Three bounds keep a silent or endless reply from holding the caller: the end of the header,
    // five seconds, and 16384 bytes. The size is tested before each read of up to 4096 bytes, so
    // the text can grow slightly past it.
    while (header.find("\r\n\r\n") == std::string::npos && Clock::now() < deadline && header.size() < 16384) {
        pollfd ready{fd, POLLIN, 0};
        // The short poll brings the loop back to its deadline even when nothing arrives.
        if (poll(&ready, 1, 200) <= 0) {
            continue;
        }
        char buffer[4096];
        const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
        if (n <= 0) {
            // The header is still incomplete here, so the check after the loop turns this into -1.
            break;
        }
        header.append(buffer, static_cast<size_t>(n));
    }
    const size_t end = header.find("\r\n\r\n");
    // The 200 must stand in the status line, before the first line break. A 404 whose
    // Content-Length happens to be 200 is refused.
    if (end == std::string::npos || header.find(" 200") == std::string::npos ||
        header.find(" 200") > header.find("\r\n")) {
        close(fd);
        return -1;
    }
    // The last read may have taken audio along with the header. Those bytes have left the socket
    // and would be lost if not handed over; a caller passing null gives them up.
    if (leftover != nullptr) {
        *leftover = header.substr(end + 4);
    }
    return fd;
}

// The listener process: connects count listeners, reads for the given time,
// prints "connected" once all are in and per-listener byte counts at the end.
int runListeners(int port, const std::string& path, int count, double seconds)
{
    std::vector<int> sockets;
    for (int i = 0; i < count; ++i) {
        const int fd = connectLocal(port);
        // The reply is not read here, so the response header later counts among the listener's
        // bytes.
        if (fd < 0 || !sendAll(fd, request(path))) {
            fprintf(stdout, "listener %d could not connect\n", i);
            if (fd >= 0) {
                close(fd);
            }
            // A failed listener is left out and lowers the number printed below, by which the
            // parent recognises a shortfall.
            continue;
        }
        sockets.push_back(fd);
    }
    printf("connected %zu\n", sockets.size());
    // Output to a log file is buffered in blocks. Without the flush the parent would not see this
    // line until the process ended, and its wait would run out.
    fflush(stdout);
    std::vector<pollfd> fds;
    for (const int fd : sockets) {
        fds.push_back(pollfd{fd, POLLIN, 0});
    }
    std::vector<unsigned long long> bytes(sockets.size(), 0);
    std::vector<char> buffer(65536);
    // The time starts once all have been tried, so slow joining does not shorten the reading.
    const auto deadline = Clock::now() + std::chrono::duration<double>(seconds);
    size_t ended = 0;
    while (Clock::now() < deadline && ended < fds.size()) {
        if (poll(fds.data(), fds.size(), 100) <= 0) {
            continue;
        }
        for (size_t i = 0; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0) {
                continue;
            }
            // One thread reads for all listeners, so a socket that was reported ready but has
            // nothing must not block the rest.
            const ssize_t n = recv(fds[i].fd, buffer.data(), buffer.size(), MSG_DONTWAIT);
            if (n > 0) {
                bytes[i] += static_cast<unsigned long long>(n);
            } else if (n == 0 || (errno != EAGAIN && errno != EINTR)) {
                close(fds[i].fd);
                // poll ignores negative descriptors. Keeping the entry instead of erasing it
                // leaves fds and bytes aligned by index.
                fds[i].fd = -1;
                ++ended;
            }
        }
    }
    for (const pollfd& entry : fds) {
        if (entry.fd >= 0) {
            close(entry.fd);
        }
    }
    // With no listener connected, min_element would return the end iterator, which must not be
    // dereferenced.
    unsigned long long least = bytes.empty() ? 0 : *std::min_element(bytes.begin(), bytes.end());
    unsigned long long most = bytes.empty() ? 0 : *std::max_element(bytes.begin(), bytes.end());
    unsigned long long total = 0;
    for (const unsigned long long listenerBytes : bytes) {
        total += listenerBytes;
    }
    // finishListeners searches the log for "bytes " and takes the rest of the line, so the wording
    // must change in both places.
    printf("bytes min %llu max %llu total %llu ended early %zu\n", least, most, total, ended);
    return 0;
}

// A private icecast2 on 127.0.0.1 with room for every listener.
class BenchIcecast {
public:
    bool start(int listeners)
    {
        port_ = test::freeLocalPort();
        if (port_ <= 0 || !writeConfig(listeners)) {
            return false;
        }
        if (!process_.start({"icecast2", "-c", folder_.file("icecast.xml")}, folder_.file("console.log"))) {
            return false;
        }
        const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
        // A server that exits early, for example over its configuration, ends the wait at once
        // instead of using up the ten seconds.
        while (Clock::now() < deadline && process_.running()) {
            // An accepted connection is proof enough that the server listens; the mount does not
            // exist until feed has run.
            const int fd = connectLocal(port_);
            if (fd >= 0) {
                close(fd);
                return true;
            }
            sleepMs(100);
        }
        return false;
    }

    // Starts the ffmpeg feeder and waits until the mount serves listeners.
    bool feed()
    {
        const std::string url =
            "icecast://source:" + std::string(kSourcePassword) + "@127.0.0.1:" + std::to_string(port_) + kMount;
        test::FeedOptions options;
        options.bitrateKbps = kBitrateKbps;
        options.name = "Relay Bench";
        // A feeder that exits or does not bring up the mount within ten seconds is replaced, so
        // three attempts take about 30 s at worst.
        for (int attempt = 0; attempt < 3; ++attempt) {
            feeder_.stop();
            if (!feeder_.start(url, options, folder_.file("feeder.log"))) {
                return false;
            }
            const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
            while (Clock::now() < deadline && feeder_.running()) {
                // The mount counts as up when it answers a GET with 200, which a running feeder
                // alone does not show.
                const int fd = openStream(port_, kMount, nullptr);
                if (fd >= 0) {
                    close(fd);
                    return true;
                }
                sleepMs(200);
            }
        }
        return false;
    }

    void stop()
    {
        // The feeder goes first, so that it is not left writing to a server that has gone. main
        // also calls this after a failed start or feed.
        feeder_.stop();
        process_.stop();
    }

    int port() const { return port_; }
    pid_t pid() const { return process_.pid(); }

private:
    bool writeConfig(int listeners)
    {
        std::string security = "<chroot>0</chroot>";
        const bool asRoot = geteuid() == 0;
        if (asRoot) {
            // As root the server drops to its own user, which must own the folder.
            security += "<changeowner><user>icecast2</user><group>icecast</group></changeowner>";
        }
        // The client limit leaves 20 places beyond the listeners for the capture and the probing
        // connections: 100 listeners give 120. The burst of 65536 bytes on connecting is about 1.6
        // s of audio at 320 kbit/s.
        const std::string config = "<icecast>\n"
                                   "  <location>bench</location><admin>bench@localhost</admin>\n"
                                   "  <limits><clients>" +
            std::to_string(listeners + 20) +
            "</clients><sources>2</sources>"
            "<queue-size>524288</queue-size><client-timeout>10</client-timeout><header-timeout>5</header-timeout>"
            "<source-timeout>5</source-timeout><burst-on-connect>1</burst-on-connect><burst-size>65536</burst-size>"
            "</limits>\n"
            "  <authentication><source-password>" +
            std::string(kSourcePassword) +
            "</source-password>"
            "<admin-user>admin</admin-user><admin-password>bench-admin</admin-password></authentication>\n"
            "  <hostname>127.0.0.1</hostname>\n"
            "  <listen-socket><port>" +
            std::to_string(port_) +
            "</port><bind-address>127.0.0.1</bind-address>"
            "</listen-socket>\n"
            "  <fileserve>0</fileserve>\n"
            "  <paths><basedir>/usr/share/icecast2</basedir><logdir>" +
            folder_.path() +
            "</logdir>"
            "<webroot>/usr/share/icecast2/web</webroot><adminroot>/usr/share/icecast2/admin</adminroot></paths>\n"
            "  <logging><accesslog>access.log</accesslog><errorlog>error.log</errorlog><loglevel>2</loglevel>"
            "</logging>\n"
            "  <security>" +
            security +
            "</security>\n"
            "</icecast>\n";
        // The file must exist before the change of owner below can include it.
        if (!test::writeFile(folder_.file("icecast.xml"), config)) {
            return false;
        }
        if (asRoot) {
            const passwd* user = getpwnam("icecast2");
            const group* group = getgrnam("icecast");
            if (user == nullptr || group == nullptr) {
                return false;
            }
            // The folder is also the log directory, so the server's user needs to write there as
            // well as read the configuration.
            for (const std::string& path : {folder_.path(), folder_.file("icecast.xml")}) {
                if (chown(path.c_str(), user->pw_uid, group->gr_gid) != 0) {
                    return false;
                }
            }
        }
        return true;
    }

    // As root the server runs as its own user, which must reach the folder.
    test::TempDir folder_{test::Reach::OtherUsers};
    // Members are destroyed in reverse order, so the feeder and the server objects go before the
    // folder holding their files.
    test::ChildProcess process_;
    test::FfmpegFeeder feeder_;
    int port_ = 0;
};

// Reads the mount from Icecast2 as the capture and feeds the relay.
class Capture {
public:
    bool start(int icecastPort)
    {
        std::string leftover;
        fd_ = openStream(icecastPort, kMount, &leftover);
        if (fd_ < 0) {
            return false;
        }
        // leftover is copied into the thread because the local ends with this call. The thread
        // also uses this object, so stop must run before the object is destroyed; destroying a
        // joinable std::thread terminates the program.
        thread_ = std::thread([this, leftover] { run(leftover); });
        return true;
    }

    void stop()
    {
        // The flag is seen within about 100 ms, at the next poll timeout. The socket is closed
        // after the join, as the thread would otherwise poll a closed or reused descriptor. A
        // second call finds nothing left to do.
        stopping_ = true;
        if (thread_.joinable()) {
            thread_.join();
        }
        if (fd_ >= 0) {
            close(fd_);
            fd_ = -1;
        }
    }

    unsigned long long bytes() const { return bytes_; }

private:
    void run(const std::string& leftover)
    {
        // These bytes precede everything still in the socket, so they are sent first to keep the
        // stream in order.
        if (!leftover.empty()) {
            engine::relaylib_send(leftover.data(), leftover.size());
        }
        std::vector<char> buffer(16384);
        while (!stopping_) {
            pollfd ready{fd_, POLLIN, 0};
            if (poll(&ready, 1, 100) <= 0) {
                continue;
            }
            const ssize_t n = recv(fd_, buffer.data(), buffer.size(), 0);
            if (n <= 0) {
                fprintf(stderr, "capture: Icecast2 closed the stream\n");
                // The thread ends but the relay stays up, with no further data to pass on, until
                // main shuts it down.
                return;
            }
            bytes_ += static_cast<unsigned long long>(n);
            engine::relaylib_send(buffer.data(), static_cast<size_t>(n));
        }
    }

    int fd_ = -1;
    std::thread thread_;
    // Written by the thread calling stop and read by the capture thread, hence atomic.
    std::atomic<bool> stopping_{false};
    std::atomic<unsigned long long> bytes_{0};
};

// One side's listener process. The caller sets logPath before startListeners; finishListeners
// fills in summary.
struct Listeners {
    test::ChildProcess process;
    std::string logPath;
    std::string summary;
};

// Starts the listener process and waits until all listeners connected.
bool startListeners(Listeners& listeners, const std::string& self, int port, const std::string& path, int count,
                    double seconds)
{
    // With the program name these make the six arguments that main tests for before entering the
    // listener role.
    if (!listeners.process.start(
            {self, "--listen", std::to_string(port), path, std::to_string(count), std::to_string(seconds)},
            listeners.logPath)) {
        return false;
    }
    // The process says how many joined once it has tried them all. Icecast2
    // takes them in one at a time (here some 70 ms each, more under load), so
    // the wait lasts while the process runs, up to a bound per listener.
    const auto deadline = Clock::now() + std::chrono::milliseconds(kStartTimeoutMs + count * kJoinMsPerListener);
    for (;;) {
        // Read before the log on purpose: a process that prints its line and exits between the two
        // reads is still recognised from the log. In the other order its line would be missed.
        const bool running = listeners.process.running();
        const std::string log = test::readFile(listeners.logPath);
        if (log.find("connected ") != std::string::npos) {
            // The line break keeps 10 from matching "connected 100". A smaller number gives false
            // at once, since the process has finished trying, but its listeners go on reading.
            return log.find("connected " + std::to_string(count) + "\n") != std::string::npos;
        }
        if (!running || Clock::now() >= deadline) {
            return false;
        }
        sleepMs(50);
    }
}

void finishListeners(Listeners& listeners, int timeoutMs)
{
    // A listener process that does not finish in time is stopped, and whatever its log holds is
    // still used.
    if (listeners.process.wait(timeoutMs) < 0) {
        listeners.process.stop();
    }
    const std::string log = test::readFile(listeners.logPath);
    const size_t at = log.find("bytes ");
    listeners.summary = at == std::string::npos ? "no summary" : log.substr(at, log.find('\n', at) - at);
}

struct Window {
    double wall = 0;
    double cpu = 0;
    double icecastCpu = 0;
};

// Measures this process and the icecast2 process over the same wall time.
Window measure(pid_t icecast, double seconds)
{
    Window window;
    // The clock is read outside both pairs of CPU readings, so the wall time encloses them, and it
    // is the time that really passed, not the time asked for.
    const auto start = Clock::now();
    const double selfStart = processCpuSeconds(getpid());
    const double icecastStart = processCpuSeconds(icecast);
    // Just this thread sleeps; the relay and the capture thread go on working, and their CPU time
    // is what the difference shows.
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    window.cpu = processCpuSeconds(getpid()) - selfStart;
    window.icecastCpu = processCpuSeconds(icecast) - icecastStart;
    window.wall = std::chrono::duration<double>(Clock::now() - start).count();
    return window;
}

// For example, 2 s of CPU over 20 s with 100 listeners is 2 / (100 * 20 / 3600) = 3.6 s per
// listener-hour. Both divisors must be above zero, which main checks for its arguments.
double perListenerHour(double cpu, double wall, int listeners) { return cpu / (listeners * wall / 3600); }

}  // namespace

int main(int argc, char** argv)
{
    if (argc == 6 && std::string(argv[1]) == "--listen") {
        return runListeners(atoi(argv[2]), argv[3], atoi(argv[4]), atof(argv[5]));
    }
    const double seconds = argc > 1 ? atof(argv[1]) : 20;
    const int count = argc > 2 ? atoi(argv[2]) : 100;
    // atoi and atof give 0 for text that is no number, so such arguments end here too.
    if (seconds <= 0 || count <= 0) {
        fprintf(stderr, "usage: relay_bench [seconds > 0] [listeners > 0]\n");
        return 2;
    }
    char selfPath[4096] = {};
    // The link names the running executable whatever the working directory or PATH. readlink adds
    // no terminator, so the string is built from the returned length.
    const ssize_t selfLength = readlink("/proc/self/exe", selfPath, sizeof selfPath - 1);
    if (selfLength <= 0) {
        return 1;
    }
    const std::string self(selfPath, static_cast<size_t>(selfLength));
    // With the defaults, 20 + 1.5 + 4 = 25.5 s of reading, and a wait of 35500 ms for the process
    // to finish.
    const double listenSeconds = seconds + kSettleMs / 1000.0 + kListenerSlackSeconds;
    const int listenWaitMs = static_cast<int>(listenSeconds * 1000) + 10000;

    BenchIcecast icecast;
    if (!icecast.start(count) || !icecast.feed()) {
        fprintf(stderr, "cannot start icecast2 with an ffmpeg feeder\n");
        icecast.stop();
        return 1;
    }
    test::TempDir folder;

    // The engine's relay, fed by one capture reading the mount.
    int relayPort = 0;
    const int firstPort = test::freeLocalPort();
    auto source = std::make_unique<engine::StreamHeader>();
    snprintf(source->name, sizeof source->name, "Relay Bench");
    snprintf(source->content_type, sizeof source->content_type, "audio/mpeg");
    source->bitrate = kBitrateKbps;
    source->meta_interval = -1;
    source->http_code = 200;
    char header[engine::kRelayHeaderSize] = {};
    Capture capture;
    // As a user who wants this many listeners sets RelayMaxListeners.
    engine::relaylib_set_limits(static_cast<size_t>(count));
    // The order matters: the port and the header are set before accepting begins, and the capture
    // starts last. A failure at any step therefore leaves no capture thread running when the relay
    // is shut down.
    if (engine::relaylib_find_port(1, firstPort, firstPort + 100, &relayPort) != 0 ||
        engine::relaylib_build_header(source.get(), header, sizeof header) != 0 ||
        engine::relaylib_set_header(header) != 0 || engine::relaylib_start_accept() != 0 ||
        !capture.start(icecast.port())) {
        fprintf(stderr, "cannot start the relay and its capture\n");
        engine::relaylib_shutdown();
        icecast.stop();
        return 1;
    }
    Listeners relayListeners;
    relayListeners.logPath = folder.file("relay-listeners.log");
    // A shortfall does not end the run. The rates below still divide by the requested count, so
    // the client counts and the summary must be read with them.
    if (!startListeners(relayListeners, self, relayPort, "/", count, listenSeconds)) {
        fprintf(stderr, "not every listener joined the relay\n");
    }
    // Lets the work of joining, with its burst of buffered audio, pass before the window opens.
    sleepMs(kSettleMs);
    // Taken on both sides of the window, so listeners that dropped out during it show up in the
    // report.
    const size_t servedAtStart = engine::relaylib_client_count();
    const Window relay = measure(icecast.pid(), seconds);
    const size_t servedAtEnd = engine::relaylib_client_count();
    // The listeners leave first, then the capture thread is joined, and then the relay closes.
    // Shutting down earlier would let the capture call relaylib_send on a closed relay.
    finishListeners(relayListeners, listenWaitMs);
    capture.stop();
    engine::relaylib_shutdown();

    // Icecast2 serving the same mount to the same number of listeners.
    Listeners icecastListeners;
    icecastListeners.logPath = folder.file("icecast-listeners.log");
    // The capture and the relay are gone by now, so Icecast2's figure is not raised by feeding
    // them.
    if (!startListeners(icecastListeners, self, icecast.port(), kMount, count, listenSeconds)) {
        fprintf(stderr, "not every listener joined Icecast2\n");
    }
    sleepMs(kSettleMs);
    const Window direct = measure(icecast.pid(), seconds);
    finishListeners(icecastListeners, listenWaitMs);
    icecast.stop();

    // Each rate takes the CPU time of the process that served the listeners: this one for the
    // relay, icecast2 for the direct side. The relay's figure includes reading the mount in the
    // capture thread.
    const double relayRate = perListenerHour(relay.cpu, relay.wall, count);
    const double icecastRate = perListenerHour(direct.icecastCpu, direct.wall, count);
    printf("%d kbit/s mount, %d loopback listeners, %.1f s measured per side\n", kBitrateKbps, count, seconds);
    printf("engine relay   cpu %6.3f s over %5.2f s wall  %8.3f cpu s per listener-hour  (clients %zu -> %zu; %s)\n",
           relay.cpu, relay.wall, relayRate, servedAtStart, servedAtEnd, relayListeners.summary.c_str());
    printf("icecast2       cpu %6.3f s over %5.2f s wall  %8.3f cpu s per listener-hour  (%s)\n", direct.icecastCpu,
           direct.wall, icecastRate, icecastListeners.summary.c_str());
    // Shown for comparison and not subtracted from either rate.
    printf("icecast2 while feeding the relay's capture alone: cpu %.3f s over %.2f s wall\n", relay.icecastCpu,
           relay.wall);
    // Below 1 the relay spent less CPU per listener than Icecast2. If Icecast2's rate is not
    // positive, 0 is printed instead of dividing by it.
    printf("engine / icecast2 cpu per listener-hour: %.2f\n", icecastRate > 0 ? relayRate / icecastRate : 0.0);
    return 0;
}
