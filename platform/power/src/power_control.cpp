/*
 * Turns a power action into blocking calls on logind's manager object: a permission query first,
 * then the action itself. Can and Do both pass through Connect, which puts the address to
 * IsBusAllowed before it opens a bus connection registered under a name of the object's own. Ask
 * and Do then look that connection up by name instead of holding it. Both replace a hibernation
 * that is not allowed with suspend, so their fallback rules must stay in step.
 */
#include "power/power_control.h"

#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <atomic>
#include <cstdlib>

namespace power {

namespace {

constexpr const char* kService = "org.freedesktop.login1";
constexpr const char* kPath = "/org/freedesktop/login1";
constexpr const char* kManager = "org.freedesktop.login1.Manager";
constexpr const char* kSystemBus = "unix:path=/run/dbus/system_bus_socket";
// Applies to each call, not to a whole request: a Do for Hibernate that falls back makes two
// queries and the action, so it can block for up to 3 x 25 = 75 seconds.
constexpr int kCallTimeoutMs = 25000;

// Qt keeps bus connections in a process-wide table by name, and connecting under a name already in
// use returns the old connection. Counting gives each object its own entry.
std::atomic<int> g_connectionCount{0};

const char* actionMethod(PowerAction action)
{
    switch (action) {
    case PowerAction::PowerOff: return "PowerOff";
    case PowerAction::Reboot: return "Reboot";
    case PowerAction::Suspend: return "Suspend";
    case PowerAction::Hibernate: return "Hibernate";
    case PowerAction::LogOff: return "TerminateSession";
    }
    return "";
}

const char* canMethod(PowerAction action)
{
    switch (action) {
    case PowerAction::PowerOff: return "CanPowerOff";
    case PowerAction::Reboot: return "CanReboot";
    case PowerAction::Suspend: return "CanSuspend";
    case PowerAction::Hibernate: return "CanHibernate";
    // LogOff has no query here; Can and Do both branch on it before they would pass this null to
    // Ask.
    case PowerAction::LogOff: return nullptr;
    }
    return nullptr;
}

bool allowed(Permission permission) { return permission == Permission::Yes || permission == Permission::Challenge; }

}  // namespace

bool IsBusAllowed(const std::string& address, std::string* why)
{
    // Being set is enough, even to an empty value.
    if (!std::getenv("ORVANE_TESTING"))
        return true;
    const char* testBus = std::getenv("ORVANE_TEST_BUS_ADDRESS");
    const bool isMachineBus =
        address.find("/run/dbus/") != std::string::npos || address.find("system_bus_socket") != std::string::npos;
    // The match is exact text: with unix:path=/tmp/bus named, unix:path=/tmp/bus,guid=1 is
    // refused. Naming the machine's own bus as the test bus does not help either.
    if (testBus && *testBus && address == testBus && !isMachineBus)
        return true;
    if (why)
        *why = "Refused in a test run: " + address + " is not the test's private bus";
    return false;
}

CLogindPowerControl::CLogindPowerControl(std::string busAddress)
    : m_address(std::move(busAddress)), m_connectionName("orvane-power-" + std::to_string(++g_connectionCount))
{
    if (m_address.empty()) {
        const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_address = system && *system ? system : kSystemBus;
    }
}

CLogindPowerControl::~CLogindPowerControl()
{
    // Also runs after a failed attempt, since the name was registered then too.
    if (m_connected)
        QDBusConnection::disconnectFromBus(QString::fromStdString(m_connectionName));
}

bool CLogindPowerControl::Connect(std::string* error)
{
    // Stands before the early return so that the environment is checked on each call, not just on
    // the first.
    if (!IsBusAllowed(m_address, error))
        return false;
    if (m_connected)
        return true;
    QDBusConnection connection =
        QDBusConnection::connectToBus(QString::fromStdString(m_address), QString::fromStdString(m_connectionName));
    m_connected = true;  // the named connection exists now, connected or not
    if (!connection.isConnected()) {
        if (error)
            *error = "Cannot reach the login manager: " + connection.lastError().message().toStdString();
        return false;
    }
    return true;
}

Permission CLogindPowerControl::Ask(const char* method)
{
    if (!Connect(nullptr))
        return Permission::No;
    QDBusConnection connection(QString::fromStdString(m_connectionName));
    QDBusMessage reply = connection.call(QDBusMessage::createMethodCall(kService, kPath, kManager, method),
                                         QDBus::Block, kCallTimeoutMs);
    // A failed call, a timeout or an answer without arguments counts as No, and so does an unknown
    // word below; the cause is not passed on.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return Permission::No;
    const QString answer = reply.arguments().first().toString();
    if (answer == QLatin1String("yes"))
        return Permission::Yes;
    if (answer == QLatin1String("challenge"))
        return Permission::Challenge;
    if (answer == QLatin1String("na"))
        return Permission::NotAvailable;
    return Permission::No;
}

Permission CLogindPowerControl::Can(PowerAction action)
{
    if (action == PowerAction::LogOff) {
        // Ending one's own session needs no privilege.
        std::string why;
        return Connect(&why) ? Permission::Yes : Permission::No;
    }
    const Permission permission = Ask(canMethod(action));
    // With "na" for hibernation and "yes" for suspend the result is Yes, and the caller cannot
    // tell which of the two it stands for.
    if (action == PowerAction::Hibernate && !allowed(permission))
        return Can(PowerAction::Suspend);
    return permission;
}

bool CLogindPowerControl::Do(PowerAction action, std::string* error)
{
    std::string why;
    // Ask drops the reason for a failed connection, so it is fetched here first.
    if (!Connect(&why)) {
        if (error)
            *error = why;
        return false;
    }
    Permission permission = Permission::Yes;
    if (action != PowerAction::LogOff) {
        permission = Ask(canMethod(action));
        // The fallback is repeated here instead of calling Can, because the action itself must
        // change too: it selects the method called below.
        if (action == PowerAction::Hibernate && !allowed(permission)) {
            action = PowerAction::Suspend;
            permission = Ask(canMethod(action));
        }
        if (!allowed(permission)) {
            if (error)
                *error = permission == Permission::NotAvailable ? "Not available on this machine"
                                                                : "Not permitted for this user";
            return false;
        }
    }
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kManager, actionMethod(action));
    // TerminateSession takes a session id as a string, while the other four methods take a
    // boolean.
    if (action == PowerAction::LogOff) {
        const char* session = std::getenv("XDG_SESSION_ID");
        call << QString::fromUtf8(session && *session ? session : "auto");
    } else {
        call << QVariant(permission == Permission::Challenge);  // interactive: polkit may ask the user
    }
    QDBusConnection connection(QString::fromStdString(m_connectionName));
    const QDBusMessage reply = connection.call(call, QDBus::Block, kCallTimeoutMs);
    // The actions answer with no arguments, so an empty reply is success; a timeout arrives as an
    // error message.
    if (reply.type() == QDBusMessage::ErrorMessage) {
        if (error)
            *error = reply.errorMessage().toStdString();
        return false;
    }
    return true;
}

}  // namespace power
