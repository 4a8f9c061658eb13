#include "net/socket_ops.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

namespace {

int NoDelay(int fd) {
    int value = -1;
    socklen_t length = sizeof value;
    EXPECT_EQ(getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &value, &length), 0);
    return value;
}

// Responses leave from several workers while requests are in flight, so both
// ends of every connection send without waiting for acknowledgements.
TEST(SocketOps, ConnectedAndAcceptedSocketsHaveNagleOff) {
    int listening = -1, client = -1, accepted = -1;
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(TqSockOpenStream(&listening), 0);
    ASSERT_EQ(TqSockBindAndListen(listening, loopback, 0, 5), 0);
    ASSERT_EQ(TqSockOpenStream(&client), 0);
    ASSERT_EQ(TqSockConnect(client, loopback, TqSockLocalPort(listening)), 0);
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
    int listening = -1;
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(TqSockOpenStream(&listening), 0);
    ASSERT_EQ(TqSockBindAndListen(listening, loopback, 0, 5), 0);
    int reuse = 0;
    socklen_t length = sizeof reuse;
    ASSERT_EQ(getsockopt(listening, SOL_SOCKET, SO_REUSEADDR, &reuse, &length), 0);
    EXPECT_NE(reuse, 0);
    TqSockClose(listening);
}

// A listen that fails after its bind succeeded is reported as the bind's
// failure would be: with its errno value (a datagram socket binds, but
// cannot listen).
TEST(SocketOps, AFailingListenIsReportedAsAFailingBindIs) {
    int datagram = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    ASSERT_GE(datagram, 0);
    in_addr loopback;
    loopback.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(TqSockBindAndListen(datagram, loopback, 0, 5), EOPNOTSUPP);
    TqSockClose(datagram);
}

}  // namespace
