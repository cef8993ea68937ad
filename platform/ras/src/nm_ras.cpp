/*
 * Maps dial-up style calls onto NetworkManager: profiles are listed and matched by id, then
 * activated, and the active connection's object path serves as the handle. RasDial creates a
 * CDialWatch per dial, kept in m_watches under that path. The watch turns StateChanged signals
 * into queued reports, and Deliver filters them before they reach the notifier. The first error or
 * RASCS_Connected ends the watch through OnDialOver, while RasHangUp silences it early. Requests
 * share one named bus connection, opened on first use, and block while they wait.
 */
#include "nm_ras.h"

#include "power/power_control.h"
#include "win32/debug.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QList>
#include <QMap>
#include <QVariant>

#include <atomic>
#include <cstdlib>

using NMSettings = QMap<QString, QVariantMap>;
// Profile settings are a map of sections, each a map of keys to values. The alias keeps the comma
// of the template arguments out of the macro, which has to stand outside any namespace.
Q_DECLARE_METATYPE(NMSettings)

namespace ras {

namespace {

constexpr const char* kService = "org.freedesktop.NetworkManager";
constexpr const char* kManagerPath = "/org/freedesktop/NetworkManager";
constexpr const char* kManager = "org.freedesktop.NetworkManager";
constexpr const char* kSettingsPath = "/org/freedesktop/NetworkManager/Settings";
constexpr const char* kSettings = "org.freedesktop.NetworkManager.Settings";
constexpr const char* kProfile = "org.freedesktop.NetworkManager.Settings.Connection";
constexpr const char* kActive = "org.freedesktop.NetworkManager.Connection.Active";
constexpr const char* kProperties = "org.freedesktop.DBus.Properties";
constexpr const char* kSystemBus = "unix:path=/run/dbus/system_bus_socket";
// Limits a single call; listing the profiles makes one call per profile on top of the first.
constexpr int kCallTimeoutMs = 10000;

// NMActiveConnectionState.
constexpr uint kActivating = 1;
constexpr uint kActivated = 2;
constexpr uint kDeactivating = 3;
constexpr uint kDeactivated = 4;

// Qt looks connections up by name across the process, so two services must not share one.
std::atomic<int> g_connectionCount{0};

void trace(const std::string& text) { OutputDebugString(("ras: " + text).c_str()); }

// Names are tested before the type because NetworkManager's own errors have no type of their own
// in Qt and would all end in the default. Only the suffix counts, whatever interface prefix comes
// before it. A reply that is not an error but lacks arguments also lands in the default, 720.
DWORD ErrorFromDBus(const QDBusError& error)
{
    const QString name = error.name();
    if (name.endsWith(QLatin1String(".UnknownConnection")))
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
    if (name.endsWith(QLatin1String(".ConnectionNotActive")))
        return ERROR_INVALID_HANDLE_RAS;
    switch (error.type()) {
    case QDBusError::ServiceUnknown:
    case QDBusError::NoReply:
    case QDBusError::Disconnected:
    case QDBusError::NoServer:
    case QDBusError::Timeout:
    case QDBusError::TimedOut: return ERROR_RASMAN_CANNOT_INITIALIZE;
    default: return ERROR_DIAL_REFUSED;
    }
}

}  // namespace

// Anything but activated reads as ConnectDevice, an unknown state included, so callers must sort
// out the two ending states first.
UINT DialStateFromActiveState(uint activeState)
{
    return activeState == kActivated ? RASCS_Connected : RASCS_ConnectDevice;
}

// Takes the reason number that comes with StateChanged. Reason 10 gives 691, for example, while 0,
// 1, 3 and numbers not listed give the general 668.
DWORD ErrorFromActiveStateReason(uint reason)
{
    switch (reason) {
    case 2: return ERROR_USER_DISCONNECTION;  // user disconnected
    case 6:  // connect timeout
    case 7: return ERROR_PPP_TIMEOUT;  // service start timeout
    case 9:  // no secrets
    case 10: return ERROR_AUTHENTICATION_FAILURE;  // login failed
    case 11: return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;  // profile removed
    case 4:  // service stopped
    case 5:  // IP configuration invalid
    case 8:  // service start failed
    case 12:  // dependency failed
    case 13:  // device realize failed
    case 14: return ERROR_FROM_DEVICE;  // device removed
    default: return ERROR_DISCONNECTION;
    }
}

std::string RasGetErrorString(DWORD error)
{
    switch (error) {
    case ERROR_INVALID_HANDLE_RAS: return "The connection does not exist";
    case ERROR_CANNOT_FIND_PHONEBOOK_ENTRY: return "The connection profile was not found";
    case ERROR_USER_DISCONNECTION: return "The connection was closed by the user";
    case ERROR_FROM_DEVICE: return "The network device reported an error";
    case ERROR_DISCONNECTION: return "The connection was dropped";
    case ERROR_AUTHENTICATION_FAILURE: return "The login or password was refused";
    case ERROR_RASMAN_CANNOT_INITIALIZE: return "NetworkManager cannot be reached";
    case ERROR_PPP_TIMEOUT: return "The connection timed out";
    case ERROR_DIAL_REFUSED: return "NetworkManager refused to start the connection";
    // Success, 0, ends here as well and has no text.
    default: return {};
    }
}

CDialWatch::CDialWatch(CNetworkManagerRas* owner, HRASCONN conn, RasDialNotifier notifier)
    : m_pOwner(owner), m_conn(std::move(conn)), m_notifier(std::move(notifier))
{
}

// Queued even on the same thread, so that the notifier cannot run inside RasDial, before the
// caller has its handle and the watch is in the map. With the watch as context object, Qt drops
// what is still queued when the watch is destroyed.
void CDialWatch::Report(UINT state, DWORD error)
{
    QMetaObject::invokeMethod(
        this, [this, state, error] { Deliver(state, error); }, Qt::QueuedConnection);
}

void CDialWatch::Deliver(UINT state, DWORD error)
{
    // Repeats are dropped only without an error. RasDial's read of State and the signal may both
    // bring ConnectDevice, and the notifier hears it once; an error passes even when its state
    // equals the last one.
    if (m_bOver || (error == 0 && state == m_nLastState))
        return;
    m_nLastState = state;
    if (error != 0 || state == RASCS_Connected) {
        // Set before the notifier is called, so that later reports in the queue find the dial
        // finished.
        m_bOver = true;
        // The copy lets the last call run without the watch's members, as the watch has already
        // been given up by then.
        RasDialNotifier notifier = m_notifier;
        m_pOwner->OnDialOver(m_conn);  // deletes this later, never now
        if (notifier)
            notifier(state, error);
        return;
    }
    // The notifier may hang up from here: DropWatch defers the deletion, so this object outlives
    // the call.
    if (m_notifier)
        m_notifier(state, error);
}

// Signals go through the same queue as RasDial's own reports and so keep their order. An ending
// carries the last delivered state, or OpenPort when nothing has been delivered yet (~0u).
void CDialWatch::onStateChanged(uint state, uint reason)
{
    if (state == kActivating || state == kActivated)
        Report(DialStateFromActiveState(state), 0);
    else if (state == kDeactivating || state == kDeactivated)
        Report(m_nLastState == ~0u ? RASCS_OpenPort : m_nLastState, ErrorFromActiveStateReason(reason));
}

CNetworkManagerRas::CNetworkManagerRas(const std::string& busAddress)
    : m_address(busAddress), m_connectionName(QStringLiteral("orvane-ras-%1").arg(++g_connectionCount))
{
    if (m_address.empty()) {
        const char* system = std::getenv("DBUS_SYSTEM_BUS_ADDRESS");
        m_address = system && *system ? system : kSystemBus;
    }
    // Makes the nested settings map known to Qt's D-Bus type system.
    qDBusRegisterMetaType<NMSettings>();
}

CNetworkManagerRas::~CNetworkManagerRas()
{
    // Watches go before the connection whose signals they receive, and while the owner they point
    // to still exists. Those already handed to deleteLater may outlive this object, but they are
    // silenced and return before using the pointer.
    m_watches.clear();
    if (m_bTried)
        QDBusConnection::disconnectFromBus(m_connectionName);
}

bool CNetworkManagerRas::Connect()
{
    // The outcome of the one attempt is kept, failure included: after a failed connection later
    // calls return false at once. A refused address does not count as an attempt and is checked
    // again each time.
    if (m_bTried)
        return m_bConnected;
    std::string why;
    if (!power::IsBusAllowed(m_address, &why)) {
        trace(why);
        return false;
    }
    m_bTried = true;
    QDBusConnection connection = QDBusConnection::connectToBus(QString::fromStdString(m_address), m_connectionName);
    m_bConnected = connection.isConnected();
    if (!m_bConnected)
        trace("cannot reach the bus: " + connection.lastError().message().toStdString());
    return m_bConnected;
}

QDBusMessage CNetworkManagerRas::Call(const QDBusMessage& call)
{
    return QDBusConnection(m_connectionName).call(call, QDBus::Block, kCallTimeoutMs);
}

// Reads through the standard Properties interface, whose Get wraps the value in a variant; it is
// unwrapped once here. *value is left alone on an error.
DWORD CNetworkManagerRas::GetProperty(const QString& path, const char* interface, const char* name, QVariant* value)
{
    if (!Connect())
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    QDBusMessage call = QDBusMessage::createMethodCall(kService, path, kProperties, QStringLiteral("Get"));
    call << QString::fromLatin1(interface) << QString::fromLatin1(name);
    const QDBusMessage reply = Call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return ErrorFromDBus(QDBusError(reply));
    *value = qdbus_cast<QDBusVariant>(reply.arguments().first()).variant();
    return 0;
}

// Makes one call for the list and one per profile, so three profiles cost 1 + 3 = 4 blocking
// calls. Nothing is cached, which lets each lookup see renamed or new profiles.
DWORD CNetworkManagerRas::ListProfiles(std::vector<std::pair<std::string, QString>>* profiles)
{
    if (!Connect())
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    const QDBusMessage reply =
        Call(QDBusMessage::createMethodCall(kService, kSettingsPath, kSettings, QStringLiteral("ListConnections")));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return ErrorFromDBus(QDBusError(reply));
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().first());
    for (const QDBusObjectPath& path : paths) {
        const QDBusMessage settings =
            Call(QDBusMessage::createMethodCall(kService, path.path(), kProfile, QStringLiteral("GetSettings")));
        if (settings.type() != QDBusMessage::ReplyMessage || settings.arguments().isEmpty())
            continue;  // removed in the meantime
        const auto map = qdbus_cast<NMSettings>(settings.arguments().first());
        const QString id = map.value(QStringLiteral("connection")).value(QStringLiteral("id")).toString();
        // A profile without an id could not be named by a caller, so it is left out.
        if (!id.isEmpty())
            profiles->emplace_back(id.toStdString(), path.path());
    }
    return 0;
}

DWORD CNetworkManagerRas::RasEnumEntries(std::vector<std::string>* names)
{
    std::vector<std::pair<std::string, QString>> profiles;
    if (DWORD error = ListProfiles(&profiles))
        return error;
    // Appends without clearing; what the caller's vector already holds stays. Profiles sharing an
    // id appear once each.
    for (const auto& profile : profiles)
        names->push_back(profile.first);
    return 0;
}

DWORD CNetworkManagerRas::RasGetEntryDialParams(const std::string& entry)
{
    std::vector<std::pair<std::string, QString>> profiles;
    if (DWORD error = ListProfiles(&profiles))
        return error;
    for (const auto& profile : profiles) {
        if (profile.first == entry)
            return 0;
    }
    return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;
}

// Returns 0 once NetworkManager has accepted the activation, not when the link is up; how the dial
// goes on is left to the notifier. On each error path *conn stays empty and no watch exists.
DWORD CNetworkManagerRas::RasDial(const std::string& entry, RasDialNotifier notifier, HRASCONN* conn)
{
    conn->clear();
    std::vector<std::pair<std::string, QString>> profiles;
    if (DWORD error = ListProfiles(&profiles))
        return error;
    QString profilePath;
    for (const auto& profile : profiles) {
        if (profile.first == entry) {
            profilePath = profile.second;
            // Ids need not be unique; the first match in the service's order is dialled.
            break;
        }
    }
    if (profilePath.isEmpty())
        return ERROR_CANNOT_FIND_PHONEBOOK_ENTRY;

    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("ActivateConnection"));
    // The two "/" paths stand for the device and the specific object, and leave both choices to
    // NetworkManager.
    call << QVariant::fromValue(QDBusObjectPath(profilePath)) << QVariant::fromValue(QDBusObjectPath("/"))
         << QVariant::fromValue(QDBusObjectPath("/"));
    const QDBusMessage reply = Call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        trace("activating \"" + entry + "\" failed: " + reply.errorMessage().toStdString());
        return ErrorFromDBus(QDBusError(reply));
    }
    const QString activePath = qdbus_cast<QDBusObjectPath>(reply.arguments().first()).path();
    *conn = activePath.toStdString();

    auto watch = std::make_unique<CDialWatch>(this, *conn, std::move(notifier));
    // Subscribing has to come before State is read below. The other way round, a change between
    // the two steps would be lost and the dial might never be reported as ended.
    QDBusConnection(m_connectionName)
        .connect(kService, activePath, kActive, QStringLiteral("StateChanged"), watch.get(),
                 SLOT(onStateChanged(uint, uint)));
    // Queued first, so the notifier hears OpenPort before whatever the read finds. An activated
    // connection gives OpenPort, then Connected (0x2000), after which a late signal is ignored.
    watch->Report(RASCS_OpenPort, 0);
    UINT state = 0;
    const DWORD status = RasGetConnectStatus(*conn, &state);
    // The connection has already ended or vanished, so its signal may have been missed; without
    // this report the notifier could wait forever. The reason is unknown, hence the general error.
    // If the bus itself failed, nothing is added here.
    if (status == ERROR_INVALID_HANDLE_RAS)
        watch->Report(RASCS_OpenPort, ERROR_DISCONNECTION);
    else if (status == 0)
        watch->Report(state, 0);
    // Still in time for the reports above, which are delivered from the event loop; OnDialOver
    // needs to find the watch here.
    m_watches[*conn] = std::move(watch);
    return 0;
}

// Does nothing for a handle without a watch, such as a dial that is over or a connection started
// elsewhere.
void CNetworkManagerRas::DropWatch(const HRASCONN& conn)
{
    auto it = m_watches.find(conn);
    if (it == m_watches.end())
        return;
    // Reports already queued can run before the deferred deletion does, so silencing is what stops
    // them.
    it->second->Silence();
    // Deliver may be on the stack of this very watch, and conn may refer to its m_conn. Letting
    // the unique_ptr destroy it here would free both while in use.
    it->second.release()->deleteLater();
    m_watches.erase(it);
}

void CNetworkManagerRas::OnDialOver(const HRASCONN& conn) { DropWatch(conn); }

DWORD CNetworkManagerRas::RasHangUp(const HRASCONN& conn)
{
    // Dropped before the call, so that the state changes caused by the deactivation do not reach
    // the notifier. The watch is gone even if the call then fails.
    DropWatch(conn);
    if (conn.empty())
        return ERROR_INVALID_HANDLE_RAS;
    if (!Connect())
        return ERROR_RASMAN_CANNOT_INITIALIZE;
    QDBusMessage call =
        QDBusMessage::createMethodCall(kService, kManagerPath, kManager, QStringLiteral("DeactivateConnection"));
    call << QVariant::fromValue(QDBusObjectPath(QString::fromStdString(conn)));
    const QDBusMessage reply = Call(call);
    if (reply.type() != QDBusMessage::ReplyMessage)
        return ErrorFromDBus(QDBusError(reply));
    return 0;
}

// Also works for connections not dialled here, since it asks the bus and not m_watches. *state is
// written only on success.
DWORD CNetworkManagerRas::RasGetConnectStatus(const HRASCONN& conn, UINT* state)
{
    if (conn.empty())
        return ERROR_INVALID_HANDLE_RAS;
    QVariant value;
    // A vanished object makes the read fail with some D-Bus error, perhaps mapped to 720; all of
    // these become 6, the handle is gone. Only 711 passes unchanged, as it says nothing about the
    // handle.
    if (const DWORD error = GetProperty(QString::fromStdString(conn), kActive, "State", &value))
        return error == ERROR_RASMAN_CANNOT_INITIALIZE ? error : ERROR_INVALID_HANDLE_RAS;
    const uint active = value.toUInt();
    if (active == kDeactivating || active == kDeactivated)
        return ERROR_INVALID_HANDLE_RAS;
    *state = DialStateFromActiveState(active);
    return 0;
}

DWORD CNetworkManagerRas::RasEnumConnections(std::vector<RASCONN>* conns)
{
    QVariant value;
    if (const DWORD error = GetProperty(kManagerPath, kManager, "ActiveConnections", &value))
        return error;
    // An array of object paths inside a variant arrives still marshalled, so it is taken out as a
    // QDBusArgument and then converted.
    const auto paths = qdbus_cast<QList<QDBusObjectPath>>(value.value<QDBusArgument>());
    for (const QDBusObjectPath& path : paths) {
        UINT state = 0;
        QVariant id;
        // The status call also filters out connections that are going down, as it returns an error
        // for those. Each entry costs two further blocking calls.
        if (RasGetConnectStatus(path.path().toStdString(), &state) != 0 || GetProperty(path.path(), kActive, "Id", &id))
            continue;  // gone in the meantime
        conns->push_back({path.path().toStdString(), id.toString().toStdString()});
    }
    return 0;
}

std::unique_ptr<IRasService> CreateNetworkManagerRas(const std::string& busAddress)
{
    // Does not touch the bus yet; an unreachable one shows up as an error from the first call that
    // needs it.
    return std::make_unique<CNetworkManagerRas>(busAddress);
}

}  // namespace ras
