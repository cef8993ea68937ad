// A D-Bus daemon of the test's own on a socket in a private folder, standing
// in for the system bus, and python3-dbusmock services on it (logind,
// NetworkManager templates). Starting the bus exports its address as
// DBUS_SYSTEM_BUS_ADDRESS and ORVANE_TEST_BUS_ADDRESS, so layers that refuse
// any other bus in a test run accept it; stopping it puts both back.
#pragma once

#include "support/child_process.h"
#include "support/temp_dir.h"

#include <memory>
#include <string>

namespace orvane::test {

class PrivateBus {
public:
    PrivateBus() = default;
    ~PrivateBus();
    PrivateBus(const PrivateBus&) = delete;
    PrivateBus& operator=(const PrivateBus&) = delete;

    // False when the daemon did not come up within a few seconds.
    bool start();
    const std::string& address() const { return address_; }
    // Starts a dbusmock template ("logind", or the path of a template file
    // of the tests' own) with its JSON parameters and
    // waits until it owns busName. The calls it receives go to callLog().
    bool startMock(const std::string& templateName, const std::string& busName,
                   const std::string& parametersJson = "{}");
    void stopMock();
    // What the mock has logged so far: one "time Method args" line per call.
    std::string callLog() const;
    // True once busName has an owner on the bus.
    bool hasOwner(const std::string& busName) const;

private:
    TempDir dir_;
    std::string address_;
    ChildProcess daemon_;
    std::unique_ptr<ChildProcess> mock_;
    std::string mockLog_;
};

}  // namespace orvane::test
