// Paths of the listener that rarely run: a first acceptor that cannot start,
// the linger of accepted sockets, an empty message after the hello, and a
// destruction that arrives just as accept returns.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <memory>
#include <mutex>
#include <string>

#include "listener_test_helper.h"
#include "net/socket_state.h"
#include "support/wait.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"

namespace {

// A port that nothing listens on a moment after this returns.
int FreePort() {
    CBasicSocket probe;
    EXPECT_EQ(probe.CreateListeningSocket(nullptr, 0), 0);
    return probe.GetLocalPort();
}

TEST(ListenerEdges, AFirstAcceptorThatCannotStartLeavesNothingListening) {
    int port = FreePort();
    TestHost host;
    CTqListener listener;
    CTqListenerTestHelper::FailThreadStarts(EAGAIN);
    int error = host.Start(listener, port);
    CTqListenerTestHelper::FailThreadStarts(0);
    EXPECT_EQ(error, EAGAIN);
    EXPECT_EQ(listener.GetListeningPort(), 0);
    // The socket it had bound is closed, so a client is refused at once
    // rather than left waiting for an accept that never comes.
    CBasicSocket client;
    EXPECT_EQ(client.ConnectToServer("127.0.0.1", nullptr, port), ECONNREFUSED);
}

// SO_LINGER of an accepted socket, read in the accept callback.
struct LingerSeen {
    std::mutex mutex;
    linger option{0, 0};
};

void ReadLinger(CTqConnection* connection) {
    CTqSocketRef handle = CTqSocketAccess::State(*connection->m_clientSocket)->Acquire();
    auto* seen = static_cast<LingerSeen*>(connection->m_context);
    std::lock_guard<std::mutex> hold(seen->mutex);
    socklen_t length = sizeof seen->option;
    getsockopt(handle->Fd(), SOL_SOCKET, SO_LINGER, &seen->option, &length);
}
void Ignore(CTqConnection*) {}
CTqData* Answer(CTqConnection*, int, CTqData*, CTqData*, int*) {
    return nullptr;
}

TEST(ListenerEdges, AcceptedSocketsLingerAsLongAsASendMayWaitAndAtMostAMinute) {
    struct Case {
        int sendTimeoutMs;  // 0: the default
        int lingerSeconds;
    };
    const Case cases[] = {{0, 30}, {120000, 60}, {5000, 5}, {1500, 2}};
    for (const Case& c : cases) {
        LingerSeen seen;
        CTqListener listener;
        if (c.sendTimeoutMs != 0) listener.SetSendTimeout(c.sendTimeoutMs);
        ASSERT_EQ(listener.Startup(&seen, "", 0, ReadLinger, Ignore, Answer), 0);
        TestClient client(listener.GetListeningPort());
        client.SendHello(1, "lingering");
        EXPECT_TRUE(WaitUntil([&] {
            std::lock_guard<std::mutex> hold(seen.mutex);
            return seen.option.l_onoff != 0;
        }));
        std::lock_guard<std::mutex> hold(seen.mutex);
        EXPECT_EQ(seen.option.l_linger, c.lingerSeconds) << c.sendTimeoutMs;
    }
}

TEST(ListenerEdges, AnEmptyMessageAfterTheHelloEndsTheConnectionWithOneShutdown) {
    // Frames whose message delivers the empty value: the empty value itself,
    // and an envelope with code 0 whose slot 1 is empty.
    const std::string frames[] = {std::string("\x00\x00\x00\x01\x06", 5),
                                  std::string("\x00\x00\x00\x04\x28\x08\x06\x06", 8)};
    for (const std::string& frame : frames) {
        TestHost host;
        CTqListener listener;
        ASSERT_EQ(host.Start(listener), 0);
        TestClient client(listener.GetListeningPort());
        client.SendHello(3, "empty");
        ASSERT_TRUE(host.WaitForCount(HostEvent::kAccept, 1));
        client.SendRaw(frame);
        EXPECT_TRUE(client.ReadsClosed());
        EXPECT_TRUE(host.WaitForCount(HostEvent::kShutdown, 1));
        EXPECT_EQ(host.Count(HostEvent::kShutdown), 1);
        EXPECT_EQ(host.Last(HostEvent::kShutdown).clientNumber, 3);
    }
}

TEST(ListenerEdges, ADestructionAsAcceptReturnsClosesTheClientWithoutCallbacks) {
    TestHost host;
    CTqListener listener;
    CTqListenerTestHelper::ForceCloseAsAcceptReturns(listener);
    ASSERT_EQ(host.Start(listener), 0);
    TestClient client(listener.GetListeningPort());
    client.SendHello(4, "too late");
    EXPECT_TRUE(client.ReadsClosed());
    EXPECT_EQ(host.Count(HostEvent::kAccept), 0);
    EXPECT_EQ(host.Count(HostEvent::kShutdown), 0);
}

}  // namespace
