// Dial-up connections in place of the remote-access service: the "phone
// book" is NetworkManager's list of connection profiles, an entry is named
// by the profile's id, dialling activates the profile and follows the
// active connection's state changes, hanging up deactivates it. Spoken over
// D-Bus to org.freedesktop.NetworkManager on the system bus; in a test run
// (ORVANE_TESTING set) only the private bus named in ORVANE_TEST_BUS_ADDRESS
// is used. Names go over the bus as data, never through a shell. The
// secrets of a profile stay with NetworkManager and its agents: nothing here
// reads or keeps a password. UI thread: dial notifications arrive on the
// thread that made the service, from its event loop.
#pragma once

#include "win32/types.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

#define ORAS_API __attribute__((visibility("default")))

namespace ras {

// A connection being dialled or up: the active connection's object path;
// empty for none.
using HRASCONN = std::string;

// Dial states reported to the notifier.
enum RASCONNSTATE : UINT {
    RASCS_OpenPort = 0,
    RASCS_PortOpened = 1,
    RASCS_ConnectDevice = 2,
    RASCS_DeviceConnected = 3,
    RASCS_AllDevicesConnected = 4,
    RASCS_Authenticate = 5,
    RASCS_AuthAck = 12,
    RASCS_ReAuthenticate = 13,
    RASCS_Authenticated = 14,
    RASCS_WaitForModemReset = 16,
    RASCS_WaitForCallback = 17,
    RASCS_Connected = 0x2000,
};

// Error numbers; RasGetErrorString has a text for each.
inline constexpr DWORD ERROR_SUCCESS_RAS = 0;
inline constexpr DWORD ERROR_INVALID_HANDLE_RAS = 6;
inline constexpr DWORD ERROR_CANNOT_FIND_PHONEBOOK_ENTRY = 623;
inline constexpr DWORD ERROR_USER_DISCONNECTION = 631;
inline constexpr DWORD ERROR_FROM_DEVICE = 651;
inline constexpr DWORD ERROR_DISCONNECTION = 668;
inline constexpr DWORD ERROR_AUTHENTICATION_FAILURE = 691;
inline constexpr DWORD ERROR_RASMAN_CANNOT_INITIALIZE = 711;
inline constexpr DWORD ERROR_PPP_TIMEOUT = 718;
inline constexpr DWORD ERROR_DIAL_REFUSED = 720;
inline constexpr DWORD ERROR_NO_NETWORKING = 721;

struct RASCONN {
    HRASCONN hrasconn;
    std::string szEntryName;
};

// Told of every state of a dial, then of its end: RASCS_Connected with error
// 0, or the error that ended it (the state then is the last one reached).
using RasDialNotifier = std::function<void(UINT state, DWORD error)>;

class IRasService {
public:
    virtual ~IRasService() = default;

    // The entry names of the phone book, in the service's order. 0 or an error.
    virtual DWORD RasEnumEntries(std::vector<std::string>* names) = 0;
    // 0 when the entry exists and can be dialled; ERROR_CANNOT_FIND_PHONEBOOK_ENTRY otherwise.
    virtual DWORD RasGetEntryDialParams(const std::string& entry) = 0;
    // Starts dialling the entry and returns at once with the handle in *conn;
    // the notifier hears the states on later turns of the event loop until
    // the dial ends or the handle is hung up. An error when it cannot start.
    virtual DWORD RasDial(const std::string& entry, RasDialNotifier notifier, HRASCONN* conn) = 0;
    // Ends the dial or the connection; the notifier hears nothing more.
    virtual DWORD RasHangUp(const HRASCONN& conn) = 0;
    // The handle's state; ERROR_INVALID_HANDLE_RAS once it is gone.
    virtual DWORD RasGetConnectStatus(const HRASCONN& conn, UINT* state) = 0;
    // The connections that are up or coming up.
    virtual DWORD RasEnumConnections(std::vector<RASCONN>* conns) = 0;
};

// The text of an error number; empty when there is none.
ORAS_API std::string RasGetErrorString(DWORD error);

// The service over NetworkManager. busAddress: empty for the system bus
// ($DBUS_SYSTEM_BUS_ADDRESS, else the standard socket).
ORAS_API std::unique_ptr<IRasService> CreateNetworkManagerRas(const std::string& busAddress = {});

}  // namespace ras
