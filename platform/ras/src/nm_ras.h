// The remote-access calls over NetworkManager's D-Bus interface. One watch
// object per dial follows its active connection's state changes.
#pragma once

#include "ras/ras.h"

#include <QObject>
#include <QPointer>
#include <QDBusMessage>
#include <QString>
#include <QVariant>

#include <map>
#include <memory>
#include <string>

namespace ras {

class CNetworkManagerRas;

// Follows one dial: the active connection's StateChanged signal, and its
// State read once after subscribing, in case the change came first.
class CDialWatch : public QObject {
    Q_OBJECT
public:
    CDialWatch(CNetworkManagerRas* owner, HRASCONN conn, RasDialNotifier notifier);

    // Queues a dial state for the notifier (never reported twice in a row).
    void Report(UINT state, DWORD error);
    // Nothing more reaches the notifier, not even what is queued.
    void Silence() { m_bOver = true; }

public Q_SLOTS:
    void onStateChanged(uint state, uint reason);

private:
    void Deliver(UINT state, DWORD error);

    CNetworkManagerRas* m_pOwner;
    HRASCONN m_conn;
    RasDialNotifier m_notifier;
    UINT m_nLastState = ~0u;
    bool m_bOver = false;
};

class CNetworkManagerRas : public IRasService {
public:
    explicit CNetworkManagerRas(const std::string& busAddress);
    ~CNetworkManagerRas() override;
    CNetworkManagerRas(const CNetworkManagerRas&) = delete;
    CNetworkManagerRas& operator=(const CNetworkManagerRas&) = delete;

    DWORD RasEnumEntries(std::vector<std::string>* names) override;
    DWORD RasGetEntryDialParams(const std::string& entry) override;
    DWORD RasDial(const std::string& entry, RasDialNotifier notifier, HRASCONN* conn) override;
    DWORD RasHangUp(const HRASCONN& conn) override;
    DWORD RasGetConnectStatus(const HRASCONN& conn, UINT* state) override;
    DWORD RasEnumConnections(std::vector<RASCONN>* conns) override;

    // A dial ended: its watch goes on a later turn of the loop.
    void OnDialOver(const HRASCONN& conn);

private:
    bool Connect();
    QDBusMessage Call(const QDBusMessage& call);
    // A property's value; 0 or an error.
    DWORD GetProperty(const QString& path, const char* interface, const char* name, QVariant* value);
    // The profile paths by name, in the service's order.
    DWORD ListProfiles(std::vector<std::pair<std::string, QString>>* profiles);
    void DropWatch(const HRASCONN& conn);

    std::string m_address;
    QString m_connectionName;
    bool m_bTried = false;
    bool m_bConnected = false;
    std::map<HRASCONN, std::unique_ptr<CDialWatch>> m_watches;
};

// NetworkManager's states of an active connection, and the dial error for
// the reason it ended.
UINT DialStateFromActiveState(uint activeState);
DWORD ErrorFromActiveStateReason(uint reason);

}  // namespace ras
