#include "support/child_process.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>

namespace {

// A socket on 127.0.0.1:port; its errno after bind (0: bound), and after
// connect when it connects instead.
int Try(int port, bool reuse, bool connectInstead)
{
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return errno;
    const int on = 1;
    if (reuse)
        setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    const auto* target = reinterpret_cast<const sockaddr*>(&address);
    const int result = connectInstead ? connect(fd, target, sizeof address) : bind(fd, target, sizeof address);
    const int error = result == 0 ? 0 : errno;
    close(fd);
    return error;
}

}  // namespace

// While a server is away its port is refused to clients and kept from
// other tests, and the server can take it up again before the hold goes.
TEST(PortHold, RefusesConnectionsKeepsOthersOutAndLetsItsServerBack)
{
    const int port = orvane::test::freeLocalPort();
    ASSERT_GT(port, 0);
    {
        orvane::test::PortHold hold(port);
        EXPECT_EQ(Try(port, false, true), ECONNREFUSED);
        EXPECT_EQ(Try(port, false, false), EADDRINUSE);
        EXPECT_EQ(Try(port, true, false), 0) << "a server that reuses addresses binds it";
    }
    EXPECT_EQ(Try(port, false, false), 0) << "free again";
}
