// The socket operations the module's upper layers use: waiting for input and
// listening on a chosen address (output queues: output_queue_test.cc).
#include "net/socket_internal.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "loopback.h"
#include "support/local_address.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

TEST(AwaitReadable, ReportsInputCloseAndTimeOut) {
    Connection quiet;
    EXPECT_EQ(TqAwaitReadable(quiet.server.get(), 50), ETIMEDOUT);

    Connection talking;
    ASSERT_TRUE(SendAll(talking.client, "x"));
    EXPECT_EQ(TqAwaitReadable(talking.server.get(), 5000), 0);

    Connection closing;
    closing.client.CloseDownSocket();
    EXPECT_EQ(TqAwaitReadable(closing.server.get(), 5000), 0);

    // A wait without limit returns when the socket is shut down.
    Connection waiting;
    auto wait =
        std::async(std::launch::async, [&] { return TqAwaitReadable(waiting.server.get(), -1); });
    std::this_thread::sleep_for(20ms);
    waiting.server->ForceCloseDownSocket();
    ASSERT_EQ(wait.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(wait.get(), 0);
    EXPECT_EQ(TqAwaitReadable(waiting.server.get(), 0), ESHUTDOWN);
}

bool Connects(const std::string& address, int port) {
    CBasicSocket client;
    return client.ConnectToServer(address.c_str(), nullptr, port) == 0;
}

TEST(ListenOn, BindsTheAddressGivenOrEveryAddress) {
    const std::string other = OtherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "this machine has only loopback";
    struct Case {
        const char* address;
        bool loopbackConnects;
        bool otherConnects;
    };
    const Case cases[] = {{"127.0.0.1", true, false}, {nullptr, true, true}};
    for (const Case& test : cases) {
        SCOPED_TRACE(test.address != nullptr ? test.address : "every address");
        CBasicSocket listening;
        ASSERT_EQ(TqListenOn(&listening, test.address, nullptr, 0, SOMAXCONN), 0);
        int port = listening.GetLocalPort();
        EXPECT_EQ(Connects("127.0.0.1", port), test.loopbackConnects);
        EXPECT_EQ(Connects(other, port), test.otherConnects);
    }
    EXPECT_EQ(Connects(other, 0), false);
}

TEST(ListenOn, RefusesWhatIsNotADottedAddress) {
    for (const char* address : {"localhost", "1.2.3", "256.0.0.1", ""}) {
        SCOPED_TRACE(address);
        CBasicSocket listening;
        EXPECT_EQ(TqListenOn(&listening, address, nullptr, 0, SOMAXCONN), EINVAL);
        EXPECT_FALSE(TqSocketIsOpen(&listening));
        EXPECT_FALSE(TqIsIPv4Address(address));
    }
    EXPECT_TRUE(TqIsIPv4Address("0.0.0.0"));
}

}  // namespace
