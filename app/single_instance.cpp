/*
 * Decides at start whether this process becomes the running copy or passes its arguments to the
 * one that is. Open alternates between trying the file lock and trying the socket until one
 * succeeds, the socket is refused or the time is up. In the running copy, each accepted socket
 * gets a Connection that collects bytes until DecodeArguments finds a whole message, answers with
 * one byte and reports to the channel, which calls the handler from the event loop. Receiving
 * therefore needs a running event loop, while Open blocks its caller for the time of its retries.
 */
#include "app/single_instance.h"

#include "win32/debug.h"

#include <QSocketNotifier>
#include <QTimer>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

#include <fcntl.h>
#include <poll.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

// Both sides must agree on these bytes; data that begins otherwise is rejected before any length
// is read.
constexpr const char kMagic[4] = {'O', 'V', 'A', '1'};
constexpr char kAnswer = 'K';
constexpr const char* kLockName = "instance.lock";
constexpr const char* kSocketName = "instance.sock";
// The pause between attempts in Open, and also the least time TryHandOver allows itself when the
// deadline is nearly reached.
constexpr int kRetryMs = 20;
constexpr int kBacklog = 8;

using Clock = std::chrono::steady_clock;

void trace(const std::string& text) { OutputDebugString(("Orvane: " + text + "\n").c_str()); }

// Lowest byte first whatever the machine's byte order: 258 becomes 02 01 00 00.
void appendNumber(std::string& data, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        data += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// Needs at to be no greater than data.size(), or the unsigned subtraction wraps. On false neither
// at nor value has changed.
bool readNumber(const std::string& data, size_t& at, uint32_t& value)
{
    if (data.size() - at < 4)
        return false;
    value = 0;
    for (int i = 0; i < 4; ++i)
        value |= static_cast<uint32_t>(static_cast<unsigned char>(data[at + i])) << (8 * i);
    at += 4;
    return true;
}

// A folder of the user's own that nobody else may enter, made when missing.
bool makePrivateFolder(const std::string& path)
{
    if (mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    // An existing name is accepted only after this check. lstat does not follow a symbolic link,
    // so a link, a plain file or another user's folder is refused.
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) || info.st_uid != geteuid())
        return false;
    if ((info.st_mode & 077) != 0 && chmod(path.c_str(), 0700) != 0)
        return false;
    return true;
}

// Accepts null and returns false for it. A relative path is refused because it would depend on the
// working directory of each copy.
bool isOwnDirectory(const char* path)
{
    struct stat info {};
    return path && path[0] == '/' && lstat(path, &info) == 0 && S_ISDIR(info.st_mode) && info.st_uid == geteuid();
}

// False when the path and its closing null do not fit into sun_path; it is not cut short, as that
// would name another socket.
bool fillAddress(const std::string& path, sockaddr_un& address)
{
    address = {};
    address.sun_family = AF_UNIX;
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Asks the kernel who is at the other end, so nothing the peer sends plays a part.
bool peerIsOwnUser(int fd)
{
    ucred credentials{};
    socklen_t size = sizeof credentials;
    return getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) == 0 && credentials.uid == geteuid();
}

// Held at 0 because poll takes a negative timeout as waiting without limit.
int remainingMs(Clock::time_point deadline)
{
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? static_cast<int>(left) : 0;
}

// Writes all of data before the deadline.
bool sendAll(int fd, const std::string& data, Clock::time_point deadline)
{
    size_t sent = 0;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a closed peer into an error; without it SIGPIPE could end the
        // program.
        const ssize_t n = send(fd, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n > 0) {
            sent += static_cast<size_t>(n);
            continue;
        }
        if (n < 0 && errno != EAGAIN && errno != EINTR)
            return false;
        // Reached when the socket buffer is full or a signal interrupted the send. Running out of
        // time here fails the whole send, even if part of the data has gone.
        pollfd ready{fd, POLLOUT, 0};
        if (poll(&ready, 1, remainingMs(deadline)) <= 0)
            return false;
    }
    return true;
}

}  // namespace

namespace SingleInstance {

// Copies find each other only if they arrive at the same folder, so the fallback name depends on
// the user id alone: /tmp/orvane-1000 for user 1000.
std::string GetRuntimeFolder()
{
    const char* runtime = std::getenv("XDG_RUNTIME_DIR");
    if (isOwnDirectory(runtime)) {
        const std::string folder = std::string(runtime) + "/orvane";
        if (makePrivateFolder(folder))
            return folder;
    }
    const std::string fallback = "/tmp/orvane-" + std::to_string(geteuid());
    return makePrivateFolder(fallback) ? fallback : std::string();
}

// The layout is the magic, the count, then a length and the bytes for each argument. The single
// argument -a takes 4 + 4 + 4 + 2 = 14 bytes. Lengths instead of separators let an argument hold
// any byte or be empty.
std::string EncodeArguments(const std::vector<std::string>& args)
{
    std::string data(kMagic, sizeof kMagic);
    appendNumber(data, static_cast<uint32_t>(args.size()));
    for (const std::string& arg : args) {
        appendNumber(data, static_cast<uint32_t>(arg.size()));
        data += arg;
    }
    return data;
}

// Called again from the start of the data after each chunk. Incomplete means that more bytes may
// still complete it, Invalid that none can. args is written only on Complete.
Decoded DecodeArguments(const std::string& data, std::vector<std::string>& args)
{
    // Compares as much of the magic as has arrived, so a wrong first byte is rejected without
    // waiting for the rest.
    const size_t known = std::min(data.size(), sizeof kMagic);
    if (std::memcmp(data.data(), kMagic, known) != 0)
        return Decoded::Invalid;
    if (data.size() > kMaxMessageBytes)
        return Decoded::Invalid;
    size_t at = sizeof kMagic;
    uint32_t count = 0;
    if (data.size() < at || !readNumber(data, at, count))
        return Decoded::Incomplete;
    if (count > kMaxArguments)
        return Decoded::Invalid;
    std::vector<std::string> read;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t length = 0;
        if (!readNumber(data, at, length))
            return Decoded::Incomplete;
        if (length > kMaxMessageBytes)
            return Decoded::Invalid;
        // Subtracting from the size, with at never beyond it, avoids the overflow that at + length
        // could have.
        if (data.size() - at < length)
            return Decoded::Incomplete;
        read.push_back(data.substr(at, length));
        at += length;
    }
    // One connection carries one message, so bytes after the last argument make it invalid.
    if (at != data.size())
        return Decoded::Invalid;
    args = std::move(read);
    return Decoded::Complete;
}

}  // namespace SingleInstance

// One connection of a second copy, read without blocking the UI thread and
// dropped when it does not deliver a whole message in time.
class CInstanceChannel::Connection : public QObject {
public:
    // Takes over fd. Being a child of the channel, it also goes when the channel is destroyed in
    // the middle of a message.
    Connection(int fd, CInstanceChannel* channel) : QObject(channel), m_fd(fd), m_pChannel(channel)
    {
        m_pNotifier = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
        connect(m_pNotifier.get(), &QSocketNotifier::activated, this, [this] { OnReadable(); });
        m_timer.setSingleShot(true);
        connect(&m_timer, &QTimer::timeout, this, [this] { Finish(false, {}); });
        // Started once and not restarted by arriving data, so a slow sender cannot hold the
        // connection open beyond kReceiveMs.
        m_timer.start(SingleInstance::kReceiveMs);
    }

private:
    void OnReadable()
    {
        char buffer[4096];
        for (;;) {
            const ssize_t n = recv(m_fd.get(), buffer, sizeof buffer, MSG_DONTWAIT);
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            // A result of 0 means that the sender closed before its message was whole.
            if (n <= 0)
                return Finish(false, {});
            m_data.append(buffer, static_cast<size_t>(n));
            std::vector<std::string> args;
            switch (SingleInstance::DecodeArguments(m_data, args)) {
            case SingleInstance::Decoded::Complete:
                [[maybe_unused]] ssize_t answered;
                // The outcome is ignored: the arguments are already here, and the sender may have
                // stopped waiting.
                answered = send(m_fd.get(), &kAnswer, 1, MSG_NOSIGNAL | MSG_DONTWAIT);
                return Finish(true, std::move(args));
            case SingleInstance::Decoded::Invalid: return Finish(false, {});
            case SingleInstance::Decoded::Incomplete: break;
            }
        }
    }

    // The notifier is switched off because a closed peer leaves the socket readable, and it would
    // fire again before the deferred deletion.
    void Finish(bool complete, std::vector<std::string> args)
    {
        m_pNotifier->setEnabled(false);
        m_timer.stop();
        m_pChannel->OnConnectionDone(m_fd.get(), complete, std::move(args));
    }

    owin32::UniqueFd m_fd;
    CInstanceChannel* m_pChannel;
    std::unique_ptr<QSocketNotifier> m_pNotifier;  // goes before the descriptor closes
    QTimer m_timer;
    std::string m_data;
};

CInstanceChannel::CInstanceChannel(ArgumentsHandler handler, QObject* parent)
    : QObject(parent), m_handler(std::move(handler))
{
}

// Only the copy that listens removes the socket file; a later copy would otherwise cut off the
// running one. m_lock is released after this body, so no new copy can have put its own socket
// there yet.
CInstanceChannel::~CInstanceChannel()
{
    if (m_listen) {
        delete m_pAcceptNotifier;
        m_listen.reset();
        unlink(GetSocketPath().c_str());
    }
}

std::string CInstanceChannel::GetSocketPath() const { return m_strFolder + "/" + kSocketName; }

// The lock is tried again in each round, so this copy takes over if the holder ends meanwhile. A
// holder that has the lock but does not listen yet gives 0 from TryHandOver, and the loop waits 20
// ms and retries. A failed Listen still returns First, since the lock is held.
CInstanceChannel::Outcome CInstanceChannel::Open(const std::vector<std::string>& args)
{
    m_strFolder = SingleInstance::GetRuntimeFolder();
    if (m_strFolder.empty()) {
        trace("no private runtime folder; running without looking for another copy");
        return Outcome::Alone;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(SingleInstance::kHandOverMs);
    for (;;) {
        if (TryLock()) {
            if (!Listen())
                trace("the hand-over socket could not be opened: " + std::string(std::strerror(errno)));
            return Outcome::First;
        }
        const int handed = TryHandOver(args, remainingMs(deadline));
        if (handed > 0)
            return Outcome::HandedOver;
        if (handed < 0)
            return Outcome::Refused;
        if (Clock::now() >= deadline)
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(kRetryMs));
    }
    m_strProblem = "Orvane is running already, but it did not take the arguments.";
    return Outcome::NoAnswer;
}

bool CInstanceChannel::TryLock()
{
    if (!m_lock) {
        const std::string path = m_strFolder + "/" + kLockName;
        // The descriptor must not reach started programs: the lock belongs to the open file, so a
        // child that inherited it would keep it held after this copy ends.
        m_lock.reset(open(path.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!m_lock)
            return false;
    }
    return flock(m_lock.get(), LOCK_EX | LOCK_NB) == 0;
}

// Call only with the lock held, because it deletes whatever has the socket's name; bind fails on a
// name that exists.
bool CInstanceChannel::Listen()
{
    const std::string path = GetSocketPath();
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return false;
    // A socket left by a copy that died; the lock says none runs now.
    unlink(path.c_str());
    m_listen.reset(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    if (!m_listen)
        return false;
    // The file mode is narrowed before listen, so no connection is accepted under a wider one.
    if (bind(m_listen.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        chmod(path.c_str(), 0600) != 0 || listen(m_listen.get(), kBacklog) != 0) {
        m_listen.reset();
        return false;
    }
    m_pAcceptNotifier = new QSocketNotifier(m_listen.get(), QSocketNotifier::Read, this);
    connect(m_pAcceptNotifier, &QSocketNotifier::activated, this, [this] { OnAcceptReady(); });
    return true;
}

int CInstanceChannel::TryHandOver(const std::vector<std::string>& args, int leftMs)
{
    const std::string path = GetSocketPath();
    struct stat info {};
    if (lstat(path.c_str(), &info) != 0)
        return 0;
    if (!S_ISSOCK(info.st_mode) || info.st_uid != geteuid()) {
        m_strProblem = "Orvane did not hand its arguments over: " + path + " is not a socket of this user.";
        return -1;
    }
    sockaddr_un address{};
    if (!fillAddress(path, address))
        return 0;
    owin32::UniqueFd fd(socket(AF_UNIX, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0));
    // A stale socket file or a full queue makes connect fail; both count as nobody listening and
    // are tried again.
    if (!fd || ::connect(fd.get(), reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        return 0;
    if (!peerIsOwnUser(fd.get())) {
        m_strProblem =
            "Orvane did not hand its arguments over: the running copy at " + path + " belongs to another user.";
        return -1;
    }
    const auto deadline = Clock::now() + std::chrono::milliseconds(std::max(leftMs, kRetryMs));
    // Returning 0 after a partial send cannot run the arguments twice: the receiver drops a
    // message that ends early.
    if (!sendAll(fd.get(), SingleInstance::EncodeArguments(args), deadline))
        return 0;
    // What was sent stays readable after this copy ends; the answer only
    // says that the running copy has it already.
    pollfd ready{fd.get(), POLLIN, 0};
    char answer = 0;
    if (poll(&ready, 1, remainingMs(deadline)) > 0 && recv(fd.get(), &answer, 1, 0) == 1 && answer == kAnswer)
        trace("arguments handed over");
    else
        trace("arguments sent; the running copy has not answered yet");
    // Also 1 without an answer, because the whole message is in the socket and sending it again
    // could act on it twice.
    return 1;
}

// Takes all waiting connections in one go; the listening socket does not block, so accept4 fails
// when none is left.
void CInstanceChannel::OnAcceptReady()
{
    for (;;) {
        const int fd = accept4(m_listen.get(), nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        if (!peerIsOwnUser(fd)) {
            trace("a hand-over from another user was refused");
            close(fd);
            continue;
        }
        m_connections[fd] = new Connection(fd, this);
    }
}

void CInstanceChannel::OnConnectionDone(int fd, bool complete, std::vector<std::string> args)
{
    auto found = m_connections.find(fd);
    if (found == m_connections.end())
        return;
    // Deferred because the connection's own handler is still on the stack. Its descriptor stays
    // open until then, so a new connection cannot get the same number as key.
    found->second->deleteLater();
    m_connections.erase(found);
    if (!complete) {
        trace("an incomplete hand-over was dropped");
        return;
    }
    // Acted on from the loop, so a dialog the arguments open does not run
    // inside the socket's handler.
    QTimer::singleShot(0, this, [this, args = std::move(args)] {
        if (m_handler)
            m_handler(args);
    });
}
