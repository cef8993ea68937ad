#include "ras/ras.h"

#include "support/private_bus.h"
#include "support/qt_test_app.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

using namespace ras;
using orvane::test::qtRunUntil;

namespace {

struct DialEvent {
    UINT state;
    DWORD error;
};

class Ras : public ::testing::Test {
protected:
    void SetUp() override { orvane::test::qtTestApp(); }

    void startNetworkManager(const std::string& parameters)
    {
        ASSERT_TRUE(bus.start());
        ASSERT_TRUE(bus.startMock(NM_MOCK_TEMPLATE, "org.freedesktop.NetworkManager", parameters));
        service = CreateNetworkManagerRas();
    }

    // Dials and waits for the end of the dial; the states heard.
    std::vector<DialEvent> dialToEnd(const std::string& entry, HRASCONN* conn)
    {
        std::vector<DialEvent> events;
        bool over = false;
        const DWORD result = service->RasDial(
            entry,
            [&](UINT state, DWORD error) {
                events.push_back({state, error});
                over = over || error != 0 || state == RASCS_Connected;
            },
            conn);
        EXPECT_EQ(result, 0u) << RasGetErrorString(result);
        EXPECT_TRUE(qtRunUntil([&] { return over; }, 20000));
        return events;
    }

    std::vector<std::string> activeNames()
    {
        std::vector<RASCONN> conns;
        EXPECT_EQ(service->RasEnumConnections(&conns), 0u);
        std::vector<std::string> names;
        for (const RASCONN& conn : conns)
            names.push_back(conn.szEntryName);
        return names;
    }

    orvane::test::PrivateBus bus;
    std::unique_ptr<IRasService> service;
};

}  // namespace

// The phone book is the list of profiles, by name; a name that is not in it
// cannot be dialled.
TEST_F(Ras, ListsProfilesByName)
{
    startNetworkManager(R"({"connections": {"Office DSL": "succeed", "Mobile; rm -rf ~": "succeed"}})");
    std::vector<std::string> names;
    ASSERT_EQ(service->RasEnumEntries(&names), 0u);
    EXPECT_EQ(names, (std::vector<std::string>{"Office DSL", "Mobile; rm -rf ~"}));
    EXPECT_EQ(service->RasGetEntryDialParams("Office DSL"), 0u);
    EXPECT_EQ(service->RasGetEntryDialParams("office dsl"), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    HRASCONN conn;
    EXPECT_EQ(service->RasDial("Gone", nullptr, &conn), ERROR_CANNOT_FIND_PHONEBOOK_ENTRY);
    EXPECT_TRUE(conn.empty());
}

// A dial that comes up reports its states in order and ends with
// RASCS_Connected; the connection is listed until it is hung up, and the
// handle is invalid afterwards. A name with shell characters is only data.
TEST_F(Ras, DialFollowsTheConnectionUpAndHangUpTakesItDown)
{
    startNetworkManager(R"({"connections": {"Office DSL": "succeed", "Mobile; rm -rf ~": "succeed"}})");
    HRASCONN conn;
    const std::vector<DialEvent> events = dialToEnd("Mobile; rm -rf ~", &conn);
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front().state, RASCS_OpenPort);
    EXPECT_EQ(events.back().state, RASCS_Connected);
    EXPECT_EQ(events.back().error, 0u);
    for (size_t i = 1; i < events.size(); ++i)
        EXPECT_NE(events[i].state, events[i - 1].state) << "a state reported twice";
    EXPECT_EQ(activeNames(), std::vector<std::string>{"Mobile; rm -rf ~"});
    UINT state = 0;
    EXPECT_EQ(service->RasGetConnectStatus(conn, &state), 0u);
    EXPECT_EQ(state, RASCS_Connected);

    EXPECT_EQ(service->RasHangUp(conn), 0u);
    EXPECT_EQ(service->RasGetConnectStatus(conn, &state), ERROR_INVALID_HANDLE_RAS);
    EXPECT_TRUE(activeNames().empty());
    EXPECT_EQ(service->RasHangUp(conn), ERROR_INVALID_HANDLE_RAS);
    EXPECT_NE(bus.callLog().find("DeactivateConnection"), std::string::npos);
}

// Failures end the dial with an error that has a text: the reasons
// NetworkManager gives, and a refusal to start at all.
TEST_F(Ras, FailuresEndTheDialWithAnError)
{
    startNetworkManager(
        R"({"connections": {"Bad login": "fail:10", "Slow": "fail:6", "Cable out": "fail:3", "Refused": "refuse"}})");
    struct Case {
        const char* entry;
        DWORD error;
    } cases[] = {
        {"Bad login", ERROR_AUTHENTICATION_FAILURE},
        {"Slow", ERROR_PPP_TIMEOUT},
        {"Cable out", ERROR_DISCONNECTION},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.entry);
        HRASCONN conn;
        const std::vector<DialEvent> events = dialToEnd(c.entry, &conn);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(events.back().error, c.error);
        EXPECT_FALSE(RasGetErrorString(c.error).empty());
        UINT state = 0;
        EXPECT_EQ(service->RasGetConnectStatus(conn, &state), ERROR_INVALID_HANDLE_RAS);
    }
    HRASCONN conn;
    EXPECT_EQ(service->RasDial("Refused", nullptr, &conn), ERROR_DIAL_REFUSED);
    EXPECT_TRUE(activeNames().empty());
}

// A dial hung up while it runs tells its notifier nothing more.
TEST_F(Ras, HangingUpADialSilencesIt)
{
    startNetworkManager(R"({"connections": {"Stuck": "hang"}})");
    int heard = 0;
    HRASCONN conn;
    ASSERT_EQ(service->RasDial(
                  "Stuck", [&](UINT, DWORD) { ++heard; }, &conn),
              0u);
    ASSERT_TRUE(qtRunUntil([&] { return activeNames().size() == 1; }));
    EXPECT_EQ(service->RasHangUp(conn), 0u);
    const int before = heard;
    qtRunUntil([] { return false; }, 300);
    EXPECT_EQ(heard, before);
    EXPECT_TRUE(activeNames().empty());
}

// No NetworkManager on the bus, and in a test run any bus but the private
// one, give the service error, never a call elsewhere.
TEST_F(Ras, WithoutNetworkManagerOrOnAnotherBusNothingIsReached)
{
    ASSERT_TRUE(bus.start());
    service = CreateNetworkManagerRas();
    std::vector<std::string> names;
    EXPECT_EQ(service->RasEnumEntries(&names), ERROR_RASMAN_CANNOT_INITIALIZE);
    auto machine = CreateNetworkManagerRas("unix:path=/run/dbus/system_bus_socket");
    EXPECT_EQ(machine->RasEnumEntries(&names), ERROR_RASMAN_CANNOT_INITIALIZE);
    std::vector<RASCONN> conns;
    EXPECT_EQ(machine->RasEnumConnections(&conns), ERROR_RASMAN_CANNOT_INITIALIZE);
    EXPECT_TRUE(names.empty());
    EXPECT_FALSE(RasGetErrorString(ERROR_RASMAN_CANNOT_INITIALIZE).empty());
    EXPECT_TRUE(RasGetErrorString(12345).empty());
}
