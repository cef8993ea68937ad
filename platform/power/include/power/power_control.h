// Powering the machine off, restarting it, suspending, hibernating and
// logging the user off, in place of ExitWindowsEx, SetSystemPowerState,
// SetSuspendState and the shutdown privilege. The logind control asks
// org.freedesktop.login1 on the system bus over D-Bus: its Can... answers are
// the privilege step, and the action is a call that logind may still refuse
// (its inhibitors apply; nothing is forced). In a test run (ORVANE_TESTING
// set) it reaches only the private bus the test started and named in
// ORVANE_TEST_BUS_ADDRESS, never the machine's own. One thread at a time.
#pragma once

#include <memory>
#include <string>

#define OPOWER_API __attribute__((visibility("default")))

namespace power {

enum class PowerAction { PowerOff, Reboot, Suspend, Hibernate, LogOff };

enum class Permission {
    Yes,  // allowed as it is
    Challenge,  // allowed once the user confirms (polkit asks)
    No,  // not allowed for this user
    NotAvailable,  // the machine cannot do it
};

class IPowerControl {
public:
    virtual ~IPowerControl() = default;
    // For Hibernate, the answer for what would be done: suspend where the
    // machine cannot hibernate.
    virtual Permission Can(PowerAction action) = 0;
    // Asks for the action (hibernation falling back to suspend). False with
    // a reason when it is not allowed or the request failed.
    virtual bool Do(PowerAction action, std::string* error) = 0;
};

class OPOWER_API CLogindPowerControl : public IPowerControl {
public:
    // busAddress: empty for the system bus ($DBUS_SYSTEM_BUS_ADDRESS, else
    // the standard socket).
    explicit CLogindPowerControl(std::string busAddress = {});
    ~CLogindPowerControl() override;
    CLogindPowerControl(const CLogindPowerControl&) = delete;
    CLogindPowerControl& operator=(const CLogindPowerControl&) = delete;

    Permission Can(PowerAction action) override;
    bool Do(PowerAction action, std::string* error) override;

    const std::string& BusAddress() const { return m_address; }

private:
    bool Connect(std::string* error);
    Permission Ask(const char* method);

    std::string m_address;
    std::string m_connectionName;
    bool m_connected = false;
};

// False with the reason when the bus at this address may not be used: in a
// test run, any bus but the test's private one.
OPOWER_API bool IsBusAllowed(const std::string& address, std::string* why);

}  // namespace power
