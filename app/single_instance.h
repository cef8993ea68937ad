// One running copy of the program per user. The first copy holds an
// exclusive lock on a file in the user's private runtime folder and listens
// on a local socket beside it; a later copy finds the lock taken, hands its
// arguments over through the socket as a list and ends. The kernel drops the
// lock of a copy that dies, so a crashed copy never blocks the next start.
// Only processes of the same user are spoken to or heard. UI thread.
#pragma once

#include "win32/unique_fd.h"

#include <QObject>

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace SingleInstance {

// Limits of one hand-over.
inline constexpr size_t kMaxArguments = 256;
inline constexpr size_t kMaxMessageBytes = 256 * 1024;
// How long a second copy tries to reach the first, and how long the first
// waits for a whole message from a connection.
inline constexpr int kHandOverMs = 2000;
inline constexpr int kReceiveMs = 2000;

// $XDG_RUNTIME_DIR/orvane, else /tmp/orvane-UID: made when missing, owned by
// the user and closed to everyone else; empty when no such folder can be had.
std::string GetRuntimeFolder();

std::string EncodeArguments(const std::vector<std::string>& args);
enum class Decoded { Complete, Incomplete, Invalid };
Decoded DecodeArguments(const std::string& data, std::vector<std::string>& args);

}  // namespace SingleInstance

class CInstanceChannel : public QObject {
    Q_OBJECT
public:
    enum class Outcome {
        First,  // this is the running copy now
        Alone,  // no private folder: runs without looking for another copy
        HandedOver,  // the arguments went to the running copy
        NoAnswer,  // another copy holds the lock but did not take the arguments
        Refused,  // the socket is not the user's own
    };
    // Called on the UI thread with every hand-over's arguments.
    using ArgumentsHandler = std::function<void(const std::vector<std::string>& args)>;

    explicit CInstanceChannel(ArgumentsHandler handler, QObject* parent = nullptr);
    ~CInstanceChannel() override;

    // Takes the instance lock, or hands args to the copy that holds it.
    Outcome Open(const std::vector<std::string>& args);
    // Why a hand-over did not happen, for the user.
    const std::string& GetProblem() const { return m_strProblem; }
    std::string GetSocketPath() const;

private:
    class Connection;

    bool TryLock();
    bool Listen();
    // 1 handed over, 0 nobody listens yet, -1 refused (m_strProblem says why).
    int TryHandOver(const std::vector<std::string>& args, int remainingMs);
    void OnAcceptReady();
    void OnConnectionDone(int fd, bool complete, std::vector<std::string> args);

    ArgumentsHandler m_handler;
    std::string m_strFolder;
    std::string m_strProblem;
    owin32::UniqueFd m_lock;
    owin32::UniqueFd m_listen;
    class QSocketNotifier* m_pAcceptNotifier = nullptr;
    std::map<int, Connection*> m_connections;
};
