#include "tarquen/basic_socket.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netdb.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "net/socket_internal.h"
#include "net/socket_ops.h"
#include "net/socket_state.h"

namespace {

using namespace std::chrono_literals;

// Long enough to leave a thread blocked in its call before another closes.
constexpr auto kSettle = 50ms;

// A service that is not found still gives a return value of 0, so the found pointer has to be
// checked too. The null protocol matches an entry of any protocol.
bool ServiceKnown(const char* name) {
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    return getservbyname_r(name, nullptr, &entry, scratch, sizeof scratch, &found) == 0 &&
           found != nullptr;
}

TEST(BasicSocket, ClosedObjectRefusesEveryCallWithoutTouchingErrno) {
    CBasicSocket socket;
    char byte = 0;
    int one = 1;
    // The odd value is a marker: GetLastError still gives it after the three refused calls, so
    // none of them reached the system or set errno.
    errno = 12345;
    EXPECT_EQ(socket.Send(&byte, 1, 0), -1);
    EXPECT_EQ(socket.Receive(&byte, 1, 0), -1);
    EXPECT_EQ(
        socket.SetSockOpt(SO_KEEPALIVE, reinterpret_cast<char*>(&one), sizeof one, SOL_SOCKET), -1);
    EXPECT_EQ(socket.GetLastError(), 12345);
    EXPECT_EQ(socket.AcceptConnection(), nullptr);
    EXPECT_STREQ(TqSocketPeerAddress(&socket), "");
    EXPECT_EQ(socket.GetLocalPort(), 0);
    // Closing an object that was never opened, and closing it again, must do nothing.
    socket.CloseDownSocket();
    socket.CloseDownSocket();
    socket.ForceCloseDownSocket();
}

TEST(BasicSocket, ConnectsAcceptsAndMovesBytesBothWays) {
    Listening listening;
    CBasicSocket client;
    // Only the low 16 bits of the port count; an unknown service is ignored.
    ASSERT_EQ(client.ConnectToServer("127.0.0.1", "tq-no-such-service", listening.port + 65536), 0);
    std::unique_ptr<CBasicSocket> server(listening.socket.AcceptConnection());
    ASSERT_NE(server, nullptr);
    // Both ends are on the loopback, so the accepted and the connecting object name the same peer
    // address.
    EXPECT_STREQ(TqSocketPeerAddress(server.get()), "127.0.0.1");
    EXPECT_STREQ(TqSocketPeerAddress(&client), "127.0.0.1");

    EXPECT_TRUE(SendAll(client, "ping"));
    EXPECT_EQ(ReceiveUpTo(*server, 4), "ping");
    EXPECT_TRUE(SendAll(*server, "pong"));
    EXPECT_EQ(ReceiveUpTo(client, 4), "pong");

    client.CloseDownSocket();
    char byte = 0;
    // Receive gives 0 for an orderly end of the connection, while the object that was closed here
    // refuses with -1.
    EXPECT_EQ(server->Receive(&byte, 1, 0), 0);
    EXPECT_EQ(client.Send("x", 1, 0), -1);
}

TEST(BasicSocket, ConnectsToLocalhostByName) {
    Listening listening;
    CBasicSocket client;
    EXPECT_EQ(client.ConnectToServer("localhost", nullptr, listening.port), 0);
}

TEST(BasicSocket, PortComesFromTheServicesDatabaseFirst) {
    struct Case {
        const char* service;
        int port;
        int chosen;
    };
    // Without a known service the low 16 bits of the argument decide: 65536 + 80 = 65616 leaves
    // 80, and -1, with all bits set, leaves 65535.
    const Case cases[] = {
        {nullptr, 5994, 5994},
        {"tq-no-such-service", 65536 + 80, 80},
        {nullptr, -1, 65535},
        {"", 7, 7},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(TqSockChoosePort(c.service, c.port), c.chosen)
            << (c.service ? c.service : "null") << " " << c.port;
    }
    // The skip comes after the table because those cases hold without a services database; what
    // follows needs one.
    if (!ServiceKnown("http")) GTEST_SKIP() << "no services database";
    EXPECT_EQ(TqSockChoosePort("http", 5994), 80);

    // The service's port (1) overrides the argument, which names a live
    // listener: the connection goes to port 1 and is refused.
    Listening listening;
    CBasicSocket client;
    // If tcpmux were unknown, the port argument would be used and the connection to the live
    // listener would succeed.
    ASSERT_TRUE(ServiceKnown("tcpmux"));
    EXPECT_EQ(client.ConnectToServer("127.0.0.1", "tcpmux", listening.port), ECONNREFUSED);
}

TEST(BasicSocket, FailedConnectReturnsTheErrorAndLeavesTheObjectClosedAndReusable) {
    // A label longer than 63 characters fails before any lookup is sent.
    const std::string unresolvable = std::string(70, 'x') + ".invalid";
    int freePort = 0;
    {
        Listening closedSoon;
        freePort = closedSoon.port;
    }
    struct Case {
        const char* name;
        const char* host;
        int port;
        int error;
    };
    const Case cases[] = {
        {"unresolvable host", unresolvable.c_str(), 5994, EAI_NONAME},
        {"refused port", "127.0.0.1", freePort, ECONNREFUSED},
    };
    Listening live;
    for (const Case& c : cases) {
        CBasicSocket client;
        EXPECT_EQ(client.ConnectToServer(c.host, nullptr, c.port), c.error) << c.name;
        EXPECT_EQ(client.Send("x", 1, 0), -1) << c.name;
        EXPECT_EQ(client.ConnectToServer("127.0.0.1", nullptr, live.port), 0) << c.name;
        std::unique_ptr<CBasicSocket> server(live.socket.AcceptConnection());
        EXPECT_TRUE(SendAll(client, "ok")) << c.name;
        EXPECT_EQ(ReceiveUpTo(*server, 2), "ok") << c.name;
    }
}

TEST(BasicSocket, ReopeningClosesTheSocketHeldBefore) {
    Listening first;
    Listening second;
    CBasicSocket client;
    std::unique_ptr<CBasicSocket> firstServer = first.Connect(client);
    ASSERT_NE(firstServer, nullptr);
    std::unique_ptr<CBasicSocket> secondServer = second.Connect(client);
    char byte = 0;
    EXPECT_EQ(firstServer->Receive(&byte, 1, 0), 0);  // the first connection was closed

    int oldPort = first.port;
    // Port 0 lets the system choose a port. The listener held before must be gone, so a connection
    // to its old port is refused.
    ASSERT_EQ(first.socket.CreateListeningSocket(nullptr, 0), 0);
    CBasicSocket late;
    EXPECT_EQ(late.ConnectToServer("127.0.0.1", nullptr, oldPort), ECONNREFUSED);
}

TEST(BasicSocket, FailedListenLeavesTheObjectAsItWas) {
    Listening taken;
    Listening other;
    // The port belongs to a live listener, so the call fails. The object keeps its old port and
    // still accepts, which means that the old socket may be given up only once the new one
    // listens.
    EXPECT_EQ(other.socket.CreateListeningSocket(nullptr, taken.port), EADDRINUSE);
    EXPECT_EQ(other.socket.GetLocalPort(), other.port);
    CBasicSocket client;
    EXPECT_NE(other.Connect(client), nullptr);
}

TEST(BasicSocket, SetSockOptTakesTheLevelLastAndSetsTheSocket) {
    Connection c;
    // With a receive time-out of 20 ms and no data, Receive must fail with EAGAIN; without the
    // option it would block.
    ASSERT_EQ(SetTimeout(*c.server, SO_RCVTIMEO, 20), 0);
    char byte = 0;
    EXPECT_EQ(c.server->Receive(&byte, 1, 0), -1);
    EXPECT_EQ(c.server->GetLastError(), EAGAIN);

    linger lingering = {1, 60};
    EXPECT_EQ(c.server->SetSockOpt(SO_LINGER, reinterpret_cast<const char*>(&lingering),
                                   sizeof lingering, SOL_SOCKET),
              0);
    // One byte is too short for a linger structure. The EINVAL shows that the length given reaches
    // the system call.
    EXPECT_EQ(
        c.server->SetSockOpt(SO_LINGER, reinterpret_cast<const char*>(&lingering), 1, SOL_SOCKET),
        -1);
    EXPECT_EQ(c.server->GetLastError(), EINVAL);
}

TEST(BasicSocket, SendingToAClosedPeerDoesNotRaiseSigpipe) {
    // With the default action a SIGPIPE would end the whole test program, so getting past the loop
    // is already part of the result.
    std::signal(SIGPIPE, SIG_DFL);
    Connection c;
    c.server.reset();
    std::vector<char> chunk(64 * 1024, 'z');
    int result = 0;
    // The first sends may still succeed, because the peer's reset takes time to arrive. Up to 100
    // chunks of 64 KiB, 6.25 MiB in all, give it that time.
    for (int i = 0; i < 100 && result >= 0; ++i) result = c.client.Send(chunk.data(), 64 * 1024, 0);
    EXPECT_EQ(result, -1);
    int error = c.client.GetLastError();
    EXPECT_TRUE(error == EPIPE || error == ECONNRESET) << std::strerror(error);
}

TEST(BasicSocket, ForceCloseWakesABlockedReceiveAndAccept) {
    Connection c;
    auto receiving = std::async(std::launch::async, [&] {
        char byte = 0;
        return c.server->Receive(&byte, 1, 0);
    });
    auto accepting =
        std::async(std::launch::async, [&] { return c.listening.socket.AcceptConnection(); });
    // The pause makes it likely that both threads are blocked. If one is late, it finds a closed
    // object and is refused, so the expectations hold either way.
    std::this_thread::sleep_for(kSettle);
    c.server->ForceCloseDownSocket();
    c.listening.socket.ForceCloseDownSocket();
    // The woken call may report the end of the stream (0) or an error (-1).
    EXPECT_LE(receiving.get(), 0);
    EXPECT_EQ(accepting.get(), nullptr);
    char byte = 0;
    EXPECT_EQ(c.client.Receive(&byte, 1, 0), 0);  // the peer saw the close
}

// An accepted socket lingers 60 s (as the listener sets it). A force-close
// while its peer reads nothing, with a send blocked on a full buffer, must
// neither wait for that send nor for the unsent data.
TEST(BasicSocket, ForceCloseWaitsNeitherForASendNorForLingeringData) {
    Connection c;
    linger lingering = {1, 60};
    ASSERT_EQ(c.server->SetSockOpt(SO_LINGER, reinterpret_cast<const char*>(&lingering),
                                   sizeof lingering, SOL_SOCKET),
              0);
    std::vector<char> chunk(1024 * 1024, 'q');
    // Sends that do not block fill the buffers until one fails; the next send, without the flag,
    // then has to block.
    while (c.server->Send(chunk.data(), int(chunk.size()), MSG_DONTWAIT) > 0) {
    }
    auto sending = std::async(std::launch::async,
                              [&] { return c.server->Send(chunk.data(), int(chunk.size()), 0); });
    std::this_thread::sleep_for(kSettle);
    auto closing = std::async(std::launch::async, [&] { c.server->ForceCloseDownSocket(); });
    // The 20 s allowed are well below the 60 s of lingering, so a close that waited for the unsent
    // data would fail here.
    ASSERT_EQ(closing.wait_for(20s), std::future_status::ready);
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready);
    // A send that was cut short gives -1 or a partial count, never the full chunk.
    EXPECT_LT(sending.get(), int(chunk.size()));
}

// Closing waits for no call: a send blocked on a peer that reads nothing
// returns when the socket is shut down, and the close does not wait for it.
TEST(BasicSocket, CloseDownSocketDoesNotWaitBehindABlockedSend) {
    Connection c;
    std::vector<char> chunk(1024 * 1024, 'q');
    while (c.server->Send(chunk.data(), int(chunk.size()), MSG_DONTWAIT) > 0) {
    }
    auto sending = std::async(std::launch::async,
                              [&] { return c.server->Send(chunk.data(), int(chunk.size()), 0); });
    std::this_thread::sleep_for(kSettle);
    auto closing = std::async(std::launch::async, [&] { c.server->CloseDownSocket(); });
    // The outcome is kept rather than asserted at once, because leaving the test would destroy the
    // futures of std::async, which wait for their threads to end.
    bool closedInTime = closing.wait_for(5s) == std::future_status::ready;
    if (!closedInTime) c.server->ForceCloseDownSocket();  // frees the send, so the test ends
    EXPECT_TRUE(closedInTime);
    ASSERT_EQ(sending.wait_for(20s), std::future_status::ready);
    EXPECT_LT(sending.get(), int(chunk.size()));
}

// A length below 0 never reaches the socket: nothing around the buffer is
// written and nothing is received or sent.
TEST(BasicSocket, NegativeLengthsAreRefused) {
    Connection c;
    ASSERT_TRUE(SendAll(c.client, "abc"));
    const std::string untouched(48, 'g');
    // Turned into an unsigned size, a negative length becomes huge: -1 would ask for the largest
    // size there is.
    for (int length : {-1, -84, INT_MIN}) {
        SCOPED_TRACE(length);
        std::string buffer = untouched;  // the calls get buffer + 16
        errno = 0;
        EXPECT_EQ(c.server->Receive(buffer.data() + 16, length, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        errno = 0;
        EXPECT_EQ(c.server->Send(buffer.data() + 16, length, 0), -1);
        EXPECT_EQ(errno, EINVAL);
        EXPECT_EQ(buffer, untouched);
    }
    // The three bytes sent before the loop are still there in full, so no refused Receive took any
    // of them.
    EXPECT_EQ(ReceiveUpTo(*c.server, 3), "abc");
    char byte = 0;
    // EAGAIN means that nothing is waiting, so no refused Send put a byte on the connection.
    EXPECT_EQ(c.client.Receive(&byte, 1, MSG_DONTWAIT), -1);
    EXPECT_EQ(c.client.GetLastError(), EAGAIN);
}

// Every call holds a reference to the descriptor while it runs (here taken as
// a call takes it). Closing the object must leave the descriptor open until
// that reference goes, so that its number cannot be given to a new socket
// under the call.
TEST(BasicSocket, DescriptorIsClosedOnlyWhenNoCallStillUsesIt) {
    // The closers take the unique_ptr itself so that destroying the object can be one of them.
    const std::pair<const char*, std::function<void(std::unique_ptr<CBasicSocket>&)>> closes[] = {
        {"CloseDownSocket", [](std::unique_ptr<CBasicSocket>& s) { s->CloseDownSocket(); }},
        {"ForceCloseDownSocket",
         [](std::unique_ptr<CBasicSocket>& s) { s->ForceCloseDownSocket(); }},
        {"destructor", [](std::unique_ptr<CBasicSocket>& s) { s.reset(); }},
    };
    for (const auto& [label, close] : closes) {
        SCOPED_TRACE(label);
        Connection c;
        CTqSocketRef inUse = CTqSocketAccess::State(*c.server)->Acquire();
        ASSERT_TRUE(inUse);
        // The number is kept apart from the reference because it is still tested after the
        // reference is gone.
        const int fd = inUse->Fd();
        close(c.server);
        EXPECT_NE(fcntl(fd, F_GETFD), -1) << "closed under a call";
        // A new socket gets the lowest free number, so if the descriptor had been closed too
        // early, its number could come back here.
        int fresh = socket(AF_INET, SOCK_STREAM, 0);
        EXPECT_NE(fresh, fd);
        ::close(fresh);
        // Assigning an empty reference drops the last one, and that is the moment the descriptor
        // must close.
        inUse = CTqSocketRef();
        EXPECT_EQ(fcntl(fd, F_GETFD), -1);
        EXPECT_EQ(errno, EBADF);
    }
}

// The text returned on one thread must stay intact while the other thread looks up the address of
// another socket, 200 times each.
TEST(BasicSocket, PeerAddressIsSafeOnSeveralThreads) {
    Connection c;
    auto lookUp = [](CBasicSocket* socket) {
        for (int i = 0; i < 200; ++i) {
            if (std::strcmp(TqSocketPeerAddress(socket), "127.0.0.1") != 0) return false;
        }
        return true;
    };
    auto first = std::async(std::launch::async, lookUp, c.server.get());
    auto second = std::async(std::launch::async, lookUp, &c.client);
    EXPECT_TRUE(first.get());
    EXPECT_TRUE(second.get());
}

}  // namespace
