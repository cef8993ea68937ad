/*
 * Checks the power control against a mock logind on a private bus, by what it returns and by what
 * the mock was asked. A test starts the bus with the mock's answers, lets a CLogindPowerControl
 * act, and reads the call log back as plain method lines. The log grows over a whole test, so the
 * tests look at its end or remember how far they have read. The last test checks which bus
 * addresses are accepted at all.
 */
#include "power/power_control.h"

#include "support/private_bus.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

using namespace power;

namespace {

// The methods the mock logged, without their time stamps.
std::vector<std::string> calls(const std::string& log)
{
    std::vector<std::string> out;
    std::istringstream lines(log);
    for (std::string line; std::getline(lines, line);) {
        // Cuts at the first blank alone, so arguments stay: a stamp followed by "PowerOff False"
        // gives "PowerOff False". A line without a blank is dropped.
        const size_t blank = line.find(' ');
        if (blank != std::string::npos)
            out.push_back(line.substr(blank + 1));
    }
    return out;
}

class PowerControl : public ::testing::Test {
protected:
    static void SetUpTestSuite()
    {
        // Static because QCoreApplication keeps referring to argc and argv for as long as it
        // lives, which is beyond this function.
        static int argc = 1;
        static char name[] = "opower_tests";
        static char* argv[] = {name, nullptr};
        // A process may have one application object, so one that already exists is used.
        if (!QCoreApplication::instance())
            new QCoreApplication(argc, argv);
    }

    void startLogind(const std::string& parameters)
    {
        // The bus has to run before the mock can take logind's name on it.
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(bus.startMock("logind", "org.freedesktop.login1", parameters));
    }

    orvane::test::PrivateBus bus;
};

}  // namespace

// Each action is the one logind method, asked after its Can... answer.
TEST_F(PowerControl, EachActionCallsItsLogindMethod)
{
    // Logging off names the session to end, taken from this variable; it comes back as "c7" in the
    // expected call.
    setenv("XDG_SESSION_ID", "c7", 1);
    startLogind("{}");
    struct Case {
        PowerAction action;
        std::vector<std::string> expected;
    } const cases[] = {
        {PowerAction::PowerOff, {"CanPowerOff", "PowerOff False"}},
        {PowerAction::Reboot, {"CanReboot", "Reboot False"}},
        {PowerAction::Suspend, {"CanSuspend", "Suspend False"}},
        {PowerAction::Hibernate, {"CanHibernate", "Hibernate False"}},
        {PowerAction::LogOff, {"TerminateSession \"c7\""}},
    };
    CLogindPowerControl control;
    // How many log lines earlier cases account for. PowerOff logs two, so the Reboot case compares
    // from index 2 on.
    size_t seen = 0;
    for (const Case& c : cases) {
        std::string error;
        EXPECT_TRUE(control.Do(c.action, &error)) << error;
        const std::vector<std::string> all = calls(bus.callLog());
        // Fatal, since a log shorter than before would put the start of the range below past its
        // end.
        ASSERT_GE(all.size(), seen);
        EXPECT_EQ(std::vector<std::string>(all.begin() + static_cast<long>(seen), all.end()), c.expected);
        seen = all.size();
    }
    unsetenv("XDG_SESSION_ID");
}

TEST_F(PowerControl, HibernationFallsBackToSuspend)
{
    startLogind(R"({"CanHibernate": "na"})");
    CLogindPowerControl control;
    // Yes although hibernation is "na": the answer already counts the suspend that Do will send in
    // its place.
    EXPECT_EQ(control.Can(PowerAction::Hibernate), Permission::Yes);
    std::string error;
    EXPECT_TRUE(control.Do(PowerAction::Hibernate, &error)) << error;
    const std::vector<std::string> all = calls(bus.callLog());
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.back(), "Suspend False");
}

TEST_F(PowerControl, PermissionsDecideWhetherAndHowToAsk)
{
    // Suspend is "na" here as well, which leaves hibernation nothing to fall back to.
    startLogind(R"({"CanPowerOff": "challenge", "CanReboot": "no", "CanHibernate": "na", "CanSuspend": "na"})");
    CLogindPowerControl control;
    EXPECT_EQ(control.Can(PowerAction::PowerOff), Permission::Challenge);
    EXPECT_EQ(control.Can(PowerAction::Reboot), Permission::No);
    EXPECT_EQ(control.Can(PowerAction::Hibernate), Permission::NotAvailable);

    std::string error;
    EXPECT_TRUE(control.Do(PowerAction::PowerOff, &error)) << error;
    EXPECT_EQ(calls(bus.callLog()).back(), "PowerOff True");  // polkit may ask the user

    EXPECT_FALSE(control.Do(PowerAction::Reboot, &error));
    EXPECT_EQ(error, "Not permitted for this user");
    EXPECT_FALSE(control.Do(PowerAction::Hibernate, &error));
    EXPECT_EQ(error, "Not available on this machine");
    // rfind at position 0 tests for a prefix. Over the whole test the mock may have heard
    // questions and the one permitted PowerOff; the refused Reboot and Hibernate were not sent.
    for (const std::string& call : calls(bus.callLog()))
        EXPECT_TRUE(call.rfind("Can", 0) == 0 || call == "PowerOff True") << call;
}

TEST_F(PowerControl, AFailedRequestIsReported)
{
    ASSERT_TRUE(bus.start());
    CLogindPowerControl control;  // no logind on the bus
    std::string error;
    EXPECT_FALSE(control.Do(PowerAction::PowerOff, &error));
    // The text comes from the failed call, so the test asks just that there is one. Can has no
    // error to give and answers No.
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(control.Can(PowerAction::Reboot), Permission::No);
}

// No test can reach a real bus: anything but the private one is refused
// before a connection is made.
TEST_F(PowerControl, ATestRunRefusesEveryOtherBus)
{
    // With both variables gone, no address is named as the test's bus, and each one below has to
    // be refused, the empty one included.
    unsetenv("DBUS_SYSTEM_BUS_ADDRESS");
    unsetenv("ORVANE_TEST_BUS_ADDRESS");
    for (const std::string& address :
         {std::string(), std::string("unix:path=/run/dbus/system_bus_socket"),
          std::string("unix:path=/var/run/dbus/system_bus_socket"), std::string("unix:path=/tmp/other")}) {
        CLogindPowerControl control(address);
        std::string error;
        EXPECT_FALSE(control.Do(PowerAction::PowerOff, &error)) << address;
        EXPECT_NE(error.find("Refused in a test run"), std::string::npos) << error;
        EXPECT_EQ(control.Can(PowerAction::PowerOff), Permission::No);
    }
    startLogind("{}");
    // The machine's socket stays refused even when named as the test's bus.
    setenv("ORVANE_TEST_BUS_ADDRESS", "unix:path=/run/dbus/system_bus_socket", 1);
    std::string why;
    EXPECT_FALSE(IsBusAllowed("unix:path=/run/dbus/system_bus_socket", &why));
    // The permission follows the variable as it is at the time of the call: with the private bus
    // named again, its address passes and another still fails.
    setenv("ORVANE_TEST_BUS_ADDRESS", bus.address().c_str(), 1);
    EXPECT_FALSE(IsBusAllowed("unix:path=/tmp/other", &why));
    EXPECT_TRUE(IsBusAllowed(bus.address(), &why));
    // The mock was running during these checks and heard nothing, not even a Can question: judging
    // an address makes no call.
    EXPECT_EQ(calls(bus.callLog()), std::vector<std::string>{});
}
