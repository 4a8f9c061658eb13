// The socket operations the module's upper layers use: whole sends with a
// time-out, waiting for input, and listening on a chosen address.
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

constexpr int kSendTimeoutMs = 200;

// A sender with a send time-out and a reader whose small receive buffer
// (set before the connection is made, as accepted sockets inherit it) cannot
// take in a large frame unless it reads.
struct TimedSender {
    explicit TimedSender(int timeoutMs) {
        EXPECT_EQ(SetIntOption(listening.socket, SO_RCVBUF, 16 * 1024), 0);
        reader = listening.Connect(sender);
        EXPECT_NE(reader, nullptr);
        TqSetSendTimeout(&sender, timeoutMs);
    }

    Listening listening;
    CBasicSocket sender;
    std::unique_ptr<CBasicSocket> reader;
};

TEST(SendWhole, PeerThatTakesNothingForTheTimeOutIsClosed) {
    TimedSender c(kSendTimeoutMs);
    const std::vector<char> frame(8 * 1024 * 1024, 'x');
    auto start = Clock::now();
    auto first = std::async(std::launch::async, [&] {
        return TqSendWhole(&c.sender, frame.data(), int(frame.size()));
    });
    std::this_thread::sleep_for(20ms);
    // Waits for the whole-send lock behind the first, then finds the socket closed.
    auto second = std::async(std::launch::async, [&] {
        return TqSendWhole(&c.sender, frame.data(), int(frame.size()));
    });
    ASSERT_EQ(first.wait_for(10s), std::future_status::ready);
    EXPECT_EQ(first.get(), ETIMEDOUT);
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kSendTimeoutMs));
    ASSERT_EQ(second.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(second.get(), ESHUTDOWN);
    EXPECT_FALSE(TqSocketIsOpen(&c.sender));
    EXPECT_TRUE(TqSocketSendTimedOut(&c.sender));
}

// Progress is what the peer takes. A reader that takes a little at a time
// frees room in steps too small for the sender to be woken within the
// time-out (the system reports room once a third of the send buffer is free),
// yet it acknowledges bytes all along, so the frame goes on to the end.
TEST(SendWhole, SlowReaderIsNotTimedOut) {
    TimedSender c(100);
    ASSERT_EQ(SetIntOption(c.sender, SO_SNDBUF, 128 * 1024), 0);
    const std::string frame(768 * 1024, 'y');
    auto reading = std::async(std::launch::async, [&] {
        std::string received;
        std::vector<char> chunk(8 * 1024);
        while (received.size() < frame.size()) {
            std::this_thread::sleep_for(20ms);  // about 400 KB/s
            int n = c.reader->Receive(chunk.data(), int(chunk.size()), 0);
            if (n <= 0) break;
            received.append(chunk.data(), std::size_t(n));
        }
        return received;
    });
    EXPECT_EQ(TqSendWhole(&c.sender, frame.data(), int(frame.size())), 0);
    c.sender.CloseDownSocket();  // ends the reader if the frame was cut
    EXPECT_TRUE(reading.get() == frame);
    EXPECT_FALSE(TqSocketSendTimedOut(&c.sender));
}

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
