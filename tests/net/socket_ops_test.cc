#include "net/socket_ops.h"

#include <gtest/gtest.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <string>

namespace {

int NoDelay(int fd) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    return value;
}

// Responses leave from several workers while requests are in flight, so both
// ends of every connection send without waiting for acknowledgements.
TqSockAddress Loopback(int port) {
    TqSockAddress address;
    EXPECT_EQ(TqSockParseAddress("127.0.0.1", port, &address), 0);
    return address;
}

// A socket bound to address and listening, or -1.
int ListenOn(const TqSockAddress& address) {
    int fd = -1;
    if (TqSockOpenStream(address.Family(), &fd) != 0) return -1;
    if (TqSockBind(fd, address) != 0 || TqSockListen(fd, 5) != 0) {
        TqSockClose(fd);
        return -1;
    }
    return fd;
}

TEST(SocketOps, ConnectedAndAcceptedSocketsHaveNagleOff) {
    int client = -1, accepted = -1;
    int listening = ListenOn(Loopback(0));
    ASSERT_GE(listening, 0);
    ASSERT_EQ(TqSockOpenStream(AF_INET, &client), 0);
    ASSERT_EQ(TqSockConnect(client, Loopback(TqSockLocalPort(listening))), 0);
    ASSERT_EQ(TqSockAccept(listening, &accepted), 0);

    EXPECT_NE(NoDelay(client), 0);
    EXPECT_NE(NoDelay(accepted), 0);

    TqSockClose(accepted);
    TqSockClose(client);
    TqSockClose(listening);
}

// Listening sockets reuse their address, so a restarted server binds its
// port while connections of the last one still linger.
TEST(SocketOps, ListeningSocketsReuseTheirAddress) {
    int listening = ListenOn(Loopback(0));
    ASSERT_GE(listening, 0);
    int reuse = 0;
    socklen_t length = sizeof reuse;
    ASSERT_EQ(getsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_NE(reuse, 0);
    TqSockClose(listening);
}

// A listen that fails after its bind succeeded reports its errno value (a
// datagram socket binds, but cannot listen).
TEST(SocketOps, AFailingListenIsReportedAsAFailingBindIs) {
    int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    EXPECT_EQ(TqSockBind(datagram, Loopback(0)), 0);
    EXPECT_EQ(TqSockListen(datagram, 5), EOPNOTSUPP);
    TqSockClose(datagram);
}

// Addresses are read as numbers only, of either family, with a zone for a
// link-local one; names are left to the resolver.
TEST(SocketOps, ParsesIPv4AndIPv6AddressesButNoNames) {
    struct Case {
        const char* text;
        int family;  // 0: refused
    } cases[] = {{"127.0.0.1", AF_INET},
                 {"0.0.0.0", AF_INET},
                 {"::1", AF_INET6},
                 {"::", AF_INET6},
                 {"fd00::2", AF_INET6},
                 {"fe80::1%lo", AF_INET6},
                 {"localhost", 0},
                 {"1.2.3", 0},
                 {"256.0.0.1", 0},
                 {"::g", 0},
                 {"", 0},
                 {"[::1]", 0}};
    for (const Case& c : cases) {
        TqSockAddress address;
        int error = TqSockParseAddress(c.text, 5994, &address);
        EXPECT_EQ(error, c.family == 0 ? EINVAL : 0) << c.text;
        if (error == 0) {
            EXPECT_EQ(address.Family(), c.family) << c.text;
        }
    }
}

// A name that cannot be resolved gives the resolver's own (negative) code,
// which gai_strerror names, instead of a socket error that would mislead.
TEST(SocketOps, AnUnresolvableNameGivesTheResolversCode) {
    // A label longer than 63 characters fails before any lookup is sent.
    const std::string unresolvable = std::string(70, 'x') + ".invalid";
    TqSockAddressList addresses;
    int error = TqSockResolve(unresolvable.c_str(), 5994, &addresses);
    EXPECT_LT(error, 0);
    EXPECT_STRNE(gai_strerror(error), "");
    EXPECT_EQ(TqSockResolve("127.0.0.1", 5994, &addresses), 0);
    EXPECT_EQ(addresses.count, 1);
}

TEST(SocketOps, UnixAddressesHoldAtMost107Bytes) {
    TqSockAddress address;
    EXPECT_EQ(TqSockUnixAddress(std::string(107, 'a').c_str(), &address), 0);
    EXPECT_EQ(address.Family(), AF_UNIX);
    EXPECT_EQ(TqSockUnixAddress(std::string(108, 'a').c_str(), &address), ENAMETOOLONG);
    EXPECT_EQ(TqSockUnixAddress("", &address), EINVAL);
}

}  // namespace
