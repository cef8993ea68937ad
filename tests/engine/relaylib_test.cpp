// The relay server against raw loopback listeners: port search, the header
// each listener gets, byte-exact blocks, clients leaving, and clients that
// send nothing or stop reading.
#include "engine/relaylib.h"

#include "engine/icy_client.h"
#include "engine/rip_errors.h"
#include "relay_listener.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

using namespace orvane::engine;
using orvane::test::connectLoopback;
using orvane::test::randomBytes;
using orvane::test::RelayListener;
using orvane::test::waitUntil;

namespace {

// The block size of relaylib_send calls in these tests. Data of 2 MiB + 123 bytes goes out as 512
// full blocks and a last one of 123 bytes.
constexpr size_t kBlock = 4096;

// Holds a port open so the relay cannot bind it.
struct PortTaker {
    int fd = -1;
    // Binding INADDR_ANY collides with a listener on whichever local address uses the port, so
    // success means that it was free on all of them. On failure fd is -1, which the destructor
    // skips.
    explicit PortTaker(int port)
    {
        fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_ANY);
        if (::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 1) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ~PortTaker()
    {
        if (fd >= 0) {
            ::close(fd);
        }
    }
};

// A port with the ten after it free right now.
int freePortRange()
{
    // Tries up to 50 starting ports from 20000 to 49999. The process id spreads test processes
    // that run side by side, and each retry moves on by 101: process 1000 starts at 20000 + 37000
    // % 30000 = 27000, then tries 27101.
    for (int attempt = 0; attempt < 50; ++attempt) {
        PortTaker probe(20000 + (static_cast<int>(getpid()) * 37 + attempt * 101) % 30000);
        if (probe.fd < 0) {
            continue;
        }
        sockaddr_in address{};
        socklen_t length = sizeof address;
        getsockname(probe.fd, reinterpret_cast<sockaddr*>(&address), &length);
        const int base = ntohs(address.sin_port);
        bool allFree = true;
        for (int port = base + 1; port <= base + 10 && allFree; ++port) {
            // The temporary gives its port back at the end of this statement, while probe keeps
            // base until the function returns. Nothing stays reserved after that, so callers
            // should bind soon.
            allFree = PortTaker(port).fd >= 0;
        }
        if (allFree) {
            return base;
        }
    }
    // No range was found; callers assert on 0 before they use the port.
    return 0;
}

std::string relayHeader()
{
    auto source = std::make_unique<StreamHeader>();
    // Fields not set below then read as zero or as empty strings.
    memset(source.get(), 0, sizeof *source);
    source->http_code = 200;
    // A nonzero interval makes the header test meaningful: the built header must leave out
    // icy-metaint even though the source has metadata.
    source->meta_interval = 8192;
    source->bitrate = 128;
    strcpy(source->name, "Orvane Test Radio");
    strcpy(source->genre, "Test");
    char header[kRelayHeaderSize];
    EXPECT_EQ(relaylib_build_header(source.get(), header, sizeof header), 0);
    return header;
}

// Gives each test a relay that is already accepting, brought up in the order bind, accept, header.
// The relay is driven through free functions with state shared by the whole process, so whatever a
// test changes has to be undone in TearDown.
class Relay : public ::testing::Test {
protected:
    void SetUp() override
    {
        base_ = freePortRange();
        ASSERT_NE(base_, 0);
        // port_ can end up above base_ if another program took base_ in the meantime, so tests
        // connect to port_.
        ASSERT_EQ(relaylib_find_port(1, base_, base_ + 10, &port_), 0);
        ASSERT_EQ(relaylib_start_accept(), 0);
        ASSERT_EQ(relaylib_set_header(relayHeader().c_str()), 0);
    }
    void TearDown() override
    {
        // Many tests have already shut the relay down by now, so a second call has to be harmless.
        relaylib_shutdown();
        // Puts back the listener limit and, through the default argument, the queue bound;
        // otherwise a test's low limits would carry over into the next one.
        relaylib_set_limits(kRelayDefaultListeners);
    }

    // Feeds blocks of data from from to to, pausing now and then so loopback
    // readers keep up.
    static void feed(const std::string& data, size_t from = 0, size_t to = std::string::npos)
    {
        to = std::min(to, data.size());
        for (size_t offset = from; offset < to; offset += kBlock) {
            relaylib_send(data.data() + offset, std::min(kBlock, to - offset));
            // Pauses after each 16 blocks, which is 64 KiB, counted from the start of data and not
            // from the start of this call. The status of relaylib_send is not looked at here;
            // tests judge by the client count and the received bodies.
            if ((offset / kBlock) % 16 == 15) {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            }
        }
    }

    int base_ = 0;
    int port_ = 0;
};

TEST(RelayPorts, SearchFindsTheFirstFreePortOrFailsKeepingThePort)
{
    const int base = freePortRange();
    ASSERT_NE(base, 0);
    // These stay bound until the test ends, which makes base + 3 the first free port of the range.
    PortTaker taken[] = {PortTaker(base), PortTaker(base + 1), PortTaker(base + 2)};
    for (const PortTaker& taker : taken) {
        ASSERT_GE(taker.fd, 0);
    }
    // port is set to -7 before each call, so the table also shows when it is written: a failed
    // bind reports the first port, while a first port of 0 or -5 leaves the variable alone.
    struct Case {
        int search;
        int first;
        int last;
        int status;
        int port;
    } cases[] = {
        {0, base, base + 10, CANT_BIND_ON_PORT, base},
        {1, base, base + 10, 0, base + 3},
        {1, base, base + 2, CANT_BIND_ON_PORT, base},
        {1, base + 3, base, 0, base + 3},  // a last port below the first tries the first
        {0, 0, 65535, CANT_BIND_ON_PORT, -7},
        {1, -5, 65535, CANT_BIND_ON_PORT, -7},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << "search " << c.search << " first " << c.first << " last " << c.last);
        int port = -7;
        EXPECT_EQ(relaylib_find_port(c.search, c.first, c.last, &port), c.status);
        EXPECT_EQ(port, c.port);
        // Frees the port this case may have bound. The second row gets base + 3, and the fourth
        // row needs it again.
        relaylib_shutdown();
    }
    EXPECT_EQ(relaylib_find_port(1, base, base + 10, nullptr), CANT_BIND_ON_PORT);
}

TEST(RelayPorts, ListensOnLoopbackUnlessAnotherAddressIsSet)
{
    const int base = freePortRange();
    ASSERT_NE(base, 0);
    int port = 0;
    // With the search off and both ends equal, this asks for exactly one port.
    ASSERT_EQ(relaylib_find_port(0, base, base, &port), 0);
    // Another program can still take the port on the other addresses.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(base));
    // Linux treats the whole 127 block as loopback, so this address needs no setup. The bind below
    // works only because the relay's socket is tied to a single address; a relay bound to all of
    // them would make it fail.
    inet_pton(AF_INET, "127.0.0.2", &address.sin_addr);
    const int other = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    EXPECT_EQ(::bind(other, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
    ::close(other);
    relaylib_shutdown();

    EXPECT_EQ(relaylib_set_bind_address("not an address"), INVALID_PARAM);
    ASSERT_EQ(relaylib_set_bind_address("0.0.0.0"), 0);
    ASSERT_EQ(relaylib_find_port(0, base, base, &port), 0);
    PortTaker taker(base);
    EXPECT_LT(taker.fd, 0);
    relaylib_shutdown();
    // Drops the address again, so that later tests in this process do not start with it.
    ASSERT_EQ(relaylib_set_bind_address(nullptr), 0);
}

TEST(RelayHeader, NamesTheRelayAndCarriesNoMetadata)
{
    const std::string header = relayHeader();
    // rfind from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(header.rfind("HTTP/1.0 200 OK\r\nContent-Type: audio/mpeg\r\n", 0), 0u) << header;
    EXPECT_NE(header.find("\r\nicy-name:[relay stream] Orvane Test Radio\r\n"), std::string::npos) << header;
    EXPECT_EQ(header.find("icy-metaint"), std::string::npos) << header;
    EXPECT_EQ(header.substr(header.size() - 4), "\r\n\r\n");

    auto longName = std::make_unique<StreamHeader>();
    memset(longName.get(), 0, sizeof *longName);
    longName->http_code = 200;
    // The last byte stays 0 from the memset, making this the longest name the field can hold as a
    // terminated string. Building a header from it must still succeed.
    memset(longName->name, 'x', sizeof longName->name - 1);
    char out[kRelayHeaderSize];
    EXPECT_EQ(relaylib_build_header(longName.get(), out, sizeof out), 0);
    EXPECT_EQ(relaylib_build_header(nullptr, out, sizeof out), INVALID_PARAM);
    EXPECT_EQ(relaylib_set_header(nullptr), INVALID_PARAM);
}

TEST_F(Relay, FiftyListenersGetTheHeaderAndEveryByte)
{
    constexpr int kListeners = 50;
    std::vector<std::unique_ptr<RelayListener>> listeners;
    for (int i = 0; i < kListeners; ++i) {
        listeners.push_back(std::make_unique<RelayListener>(port_));
        ASSERT_TRUE(listeners.back()->connected());
        listeners.back()->startReading();
    }
    // Feeding starts once all have been counted; a listener taken on later would miss the first
    // bytes and fail the body comparison.
    ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == kListeners; })) << relaylib_client_count();

    const std::string data = randomBytes(2 * 1024 * 1024 + 123, 1);
    feed(data);
    EXPECT_EQ(relaylib_client_count(), static_cast<size_t>(kListeners)) << "a listener was dropped";
    // Closing the connections ends the readers' loops; calling finish() first would wait for their
    // 60 s poll to run out. The bodies must be complete afterwards, so blocks still queued at
    // shutdown may not be lost.
    relaylib_shutdown();
    for (auto& listener : listeners) {
        listener->finish();
        EXPECT_EQ(listener->header(), relayHeader());
        EXPECT_TRUE(listener->body() == data) << "got " << listener->body().size() << " of " << data.size();
    }
}

TEST_F(Relay, ListenerLeavingKeepsTheOthersServed)
{
    RelayListener first(port_), second(port_), third(port_);
    first.startReading();
    third.startReading();
    ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == 3; }));

    const std::string before = randomBytes(64 * 1024, 2);
    feed(before);
    ::shutdown(second.fd(), SHUT_RDWR);
    // The relay sees the closed connection on a later send.
    const std::string filler(kBlock, 'f');
    std::string after;
    // Each attempt also reaches the two remaining listeners, so the block is added to after on
    // each pass, including the last. Skipping one would make the expected body shorter than what
    // they receive.
    ASSERT_TRUE(waitUntil([&] {
        relaylib_send(filler.data(), filler.size());
        after += filler;
        return relaylib_client_count() == 2;
    }));
    relaylib_shutdown();
    first.finish();
    third.finish();
    EXPECT_TRUE(first.body() == before + after);
    EXPECT_TRUE(third.body() == before + after);
}

TEST_F(Relay, LastListenerLeavingReportsNoHostAndTheNextIsServed)
{
    // With nobody connected, a send reports this status instead of success.
    EXPECT_EQ(relaylib_send("x", 1), HOST_NOT_CONNECTED);
    {
        RelayListener only(port_);
        ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == 1; }));
        ::shutdown(only.fd(), SHUT_RDWR);
    }
    const std::string filler(kBlock, 'f');
    // The relay notices the closed connection while sending, so this keeps sending until the last
    // listener has been dropped.
    ASSERT_TRUE(waitUntil([&] { return relaylib_send(filler.data(), filler.size()) == HOST_NOT_CONNECTED; }));
    EXPECT_EQ(relaylib_client_count(), 0u);

    RelayListener next(port_);
    next.startReading();
    ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == 1; }));
    EXPECT_EQ(relaylib_send("next", 4), 0);
    relaylib_shutdown();
    next.finish();
    EXPECT_EQ(next.header(), relayHeader());
    // Exactly these four bytes: the filler sent before this listener joined is not replayed to it.
    EXPECT_EQ(next.body(), "next");
}

TEST_F(Relay, SilentOrStalledListenersCannotStallTheRelay)
{
    // Connects and never sends its request.
    const int silent = connectLoopback(port_);
    ASSERT_GE(silent, 0);
    // Sends its request, then never reads.
    RelayListener stalled(port_);
    const int small = 4096;
    setsockopt(stalled.fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    RelayListener reader(port_);
    reader.startReading();
    // Two, not three: the silent client connected first, but without a request it does not count
    // as a listener.
    ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == 2; })) << "the silent client blocked the accept loop";

    // Far more than the stalled client's socket buffers and queue can hold,
    // fed no faster than the live reader takes it (a slow machine must not
    // make it lag by a whole queue).
    const std::string data = randomBytes(24 * 1024 * 1024, 3);
    constexpr size_t kLead = 256 * 1024;
    for (size_t offset = 0; offset < data.size(); offset += kLead) {
        const size_t end = std::min(offset + kLead, data.size());
        feed(data, offset, end);
        // bytes() includes the relay's header, so when this wait ends the reader may still lack as
        // many body bytes as the header is long.
        ASSERT_TRUE(waitUntil([&] { return reader.bytes() >= end; })) << "the reader was held back at " << offset;
    }
    EXPECT_EQ(relaylib_client_count(), 1u) << "the stalled listener was kept";
    relaylib_shutdown();
    reader.finish();
    EXPECT_TRUE(reader.body() == data) << "got " << reader.body().size() << " of " << data.size();
    ::close(silent);
}

TEST_F(Relay, ListenersBeyondTheLimitAreRefusedWithAStatusLine)
{
    // The limit is changed on a relay that is already accepting and has to apply to the
    // connections that follow.
    relaylib_set_limits(3);
    std::vector<std::unique_ptr<RelayListener>> served;
    for (int i = 0; i < 3; ++i) {
        served.push_back(std::make_unique<RelayListener>(port_));
        served.back()->startReading();
    }
    // All three must be counted before the next one connects, or it could take one of their
    // places.
    ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == 3; }));
    RelayListener refused(port_);
    refused.startReading();
    refused.finish();  // the relay closes it
    // The match is exact, so neither the stream header nor audio may be sent along with the
    // refusal.
    EXPECT_EQ(refused.received(), kRelayRefusal);
    EXPECT_EQ(relaylib_client_count(), 3u);

    // Those served go on getting every byte.
    const std::string data = randomBytes(256 * 1024, 5);
    feed(data);
    relaylib_shutdown();
    for (auto& listener : served) {
        listener->finish();
        EXPECT_EQ(listener->header(), relayHeader());
        EXPECT_TRUE(listener->body() == data);
    }
}

TEST_F(Relay, QueuedBytesAreBoundedForTheWholeRelay)
{
    // Eight listeners that stop reading, each allowed a queue of its own far
    // above what the whole relay may hold: the slowest go first, and the
    // bytes queued never pass the bound.
    constexpr size_t kBound = 512 * 1024;
    relaylib_set_limits(kRelayDefaultListeners, kBound);
    std::vector<std::unique_ptr<RelayListener>> stalled;
    const int small = 4096;
    for (int i = 0; i < 8; ++i) {
        stalled.push_back(std::make_unique<RelayListener>(port_));
        setsockopt(stalled.back()->fd(), SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    }
    RelayListener reader(port_);
    reader.startReading();
    ASSERT_TRUE(waitUntil([] { return relaylib_client_count() == 9; }));

    const std::string data = randomBytes(16 * 1024 * 1024, 6);
    constexpr size_t kLead = 128 * 1024;
    size_t mostQueued = 0;
    // Calls relaylib_send directly rather than feed(), so that the queue can be measured after
    // each block. The lead of 128 KiB is a quarter of kBound, which keeps the live reader's
    // backlog small beside those of the stalled listeners, and it must survive while they are
    // dropped.
    for (size_t offset = 0; offset < data.size(); offset += kLead) {
        const size_t end = std::min(offset + kLead, data.size());
        for (size_t at = offset; at < end; at += kBlock) {
            relaylib_send(data.data() + at, std::min(kBlock, end - at));
            mostQueued = std::max(mostQueued, relaylib_queued_bytes());
        }
        ASSERT_TRUE(waitUntil([&] { return reader.bytes() >= end; })) << "the reader was held back at " << offset;
    }
    EXPECT_LE(mostQueued, kBound);
    // Only the reader is left, so all eight stalled listeners were dropped.
    EXPECT_EQ(relaylib_client_count(), 1u) << "the stalled listeners were kept";
    relaylib_shutdown();
    reader.finish();
    EXPECT_TRUE(reader.body() == data) << "got " << reader.body().size() << " of " << data.size();
}

TEST_F(Relay, ShutdownWhileListenersJoinAndLeave)
{
    std::atomic<bool> stop{false};
    std::thread churn([&] {
        while (!stop) {
            RelayListener listener(port_);
            listener.startReading();
            // Leaves the relay a moment to take the connection on. The shutdown() that follows
            // makes the reader's recv return, so the destructor can join its thread without
            // waiting for the relay to close.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
            ::shutdown(listener.fd(), SHUT_RDWR);
        }
    });
    const std::string block(kBlock, 'b');
    // 500 sends at least 200 microseconds apart overlap with many joins and departures. The status
    // is ignored, since there may be no listener at a given moment.
    for (int i = 0; i < 500; ++i) {
        relaylib_send(block.data(), block.size());
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    stop = true;
    // The thread has to be joined before its std::thread object is destroyed, and stop set before
    // that, or this would wait forever.
    churn.join();
    EXPECT_TRUE(relaylib_shutdown());
    EXPECT_FALSE(relaylib_running());
    EXPECT_EQ(relaylib_client_count(), 0u);
}

}  // namespace
