/*
 * Runs a dbus-daemon on a socket in a temporary folder and, on request, one mock service on it.
 * start() comes first: it sets address_, which startMock() and hasOwner() need, and exports it to
 * the environment. Readiness is found out by polling, first for the socket file and then, through
 * dbus-send, for the owner of a name.
 */
#include "support/private_bus.h"

#include "support/wait.h"

#include <cstdlib>

#include <sys/stat.h>

namespace orvane::test {

namespace {

constexpr int kStartTimeoutMs = 10000;

}  // namespace

PrivateBus::~PrivateBus()
{
    // The mock is a client of the bus, so it ends before the daemon. An empty address_ means that
    // start() never reached the variables, which are then left alone.
    stopMock();
    daemon_.stop();
    if (!address_.empty()) {
        unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
        unsetenv("ORVANE_TEST_BUS_ADDRESS");
    }
}

bool PrivateBus::start()
{
    const std::string socket = dir_.file("bus");
    const std::string config = dir_.file("bus.conf");
    if (!writeFile(config,
                   "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
                   " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
                   "<busconfig><type>system</type><listen>unix:path=" +
                       socket +
                       "</listen><auth>EXTERNAL</auth><policy context=\"default\"><allow "
                       "send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/><allow "
                       "own=\"*\"/></policy></busconfig>\n"))
        return false;
    if (!daemon_.start({"dbus-daemon", "--config-file=" + config, "--nofork", "--nopidfile"}, dir_.file("bus.log")))
        return false;
    struct stat info {};
    if (!waitUntil([&] { return stat(socket.c_str(), &info) == 0; }, kStartTimeoutMs))
        return false;
    address_ = "unix:path=" + socket;
    setenv("DBUS_SYSTEM_BUS_ADDRESS", address_.c_str(), 1);
    setenv("ORVANE_TEST_BUS_ADDRESS", address_.c_str(), 1);
    // The socket file may be there before the daemon answers, so a real call has to succeed too.
    return waitUntil([&] { return hasOwner("org.freedesktop.DBus"); }, kStartTimeoutMs);
}

bool PrivateBus::hasOwner(const std::string& busName) const
{
    std::string output;
    const int code = runCommand({"dbus-send", "--bus=" + address_, "--print-reply", "--dest=org.freedesktop.DBus",
                                 "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + busName},
                                5000, &output);
    return code == 0 && output.find("boolean true") != std::string::npos;
}

bool PrivateBus::startMock(const std::string& templateName, const std::string& busName,
                           const std::string& parametersJson)
{
    // There is one mock at a time; a new one replaces the old, even when the start then fails.
    stopMock();
    if (address_.empty())
        return false;
    // A template given as a file of the tests' own is named after the file.
    std::string name = templateName.substr(templateName.find_last_of('/') + 1);
    // logind stays as it is, and /tests/radio.py gives radio, the base name for the .calls and
    // .log files.
    if (name.size() > 3 && name.compare(name.size() - 3, 3, ".py") == 0)
        name.resize(name.size() - 3);
    mockLog_ = dir_.file(name + ".calls");
    writeFile(mockLog_, "");
    mock_ = std::make_unique<ChildProcess>();
    // Debian's python3, where python3-dbusmock is installed, whatever python3 the PATH finds first.
    if (!mock_->start({"/usr/bin/python3", "-m", "dbusmock", "--system", "--template", templateName, "--parameters",
                       parametersJson, "--logfile", mockLog_},
                      dir_.file(name + ".log")))
        return false;
    return waitUntil([&] { return hasOwner(busName); }, kStartTimeoutMs);
}

void PrivateBus::stopMock()
{
    if (mock_) {
        mock_->stop();
        mock_.reset();
    }
}

// The path outlives the mock, so the log can still be read after stopMock().
std::string PrivateBus::callLog() const { return mockLog_.empty() ? std::string() : readFile(mockLog_); }

}  // namespace orvane::test
