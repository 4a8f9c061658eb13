// A server socket's output queue: sends that never wait for the peer, whole
// frames in order, the bound a reader waits at, and the send time-out that
// closes a peer whose output waited too long, silent or trickling.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "base/byte_budget.h"
#include "loopback.h"
#include "net/socket_internal.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int kFrameBytes = 256 * 1024;

std::atomic<int> g_released{0};

void ReleaseBytes(void* bytes) {
    ++g_released;
    std::free(bytes);
}

// A frame of our own for these tests: 4 bytes of length (little-endian is
// enough here), then size bytes of fill.
void* Frame(int size, char fill) {
    auto* bytes = static_cast<char*>(std::malloc(std::size_t(size) + 4));
    std::memcpy(bytes, &size, 4);
    std::memset(bytes + 4, fill, std::size_t(size));
    return bytes;
}

int SendFrame(CBasicSocket* socket, int size, char fill, CTqByteBudget* budget = nullptr) {
    if (budget != nullptr) budget->Take(size + 4);
    return TqSendOwned(socket, Frame(size, fill), size + 4, ReleaseBytes,
                       CTqBudgetHold(budget, size + 4));
}

// Reads one frame of SendFrame's; "" when the connection ended first. A frame
// whose bytes are not all its fill reads as "mixed".
std::string ReadFrame(CBasicSocket& reader) {
    std::string prefix = ReceiveUpTo(reader, 4);
    if (prefix.size() < 4) return "";
    int size = 0;
    std::memcpy(&size, prefix.data(), 4);
    std::string payload = ReceiveUpTo(reader, size);
    if (int(payload.size()) < size) return "";
    if (payload.find_first_not_of(payload[0]) != std::string::npos) return "mixed";
    return std::string(1, payload[0]) + std::to_string(size);
}

// A sender with an output queue (as a server's sockets have) and a reader
// whose small receive buffer (set before the connection is made, as
// accepted sockets inherit it) takes in little unless it reads.
struct QueuedConnection {
    explicit QueuedConnection(int sendTimeoutMs) {
        EXPECT_EQ(SetIntOption(listening.socket, SO_RCVBUF, 16 * 1024), 0);
        reader = listening.Connect(sender);
        EXPECT_NE(reader, nullptr);
        EXPECT_EQ(SetIntOption(sender, SO_SNDBUF, 16 * 1024), 0);
        EXPECT_EQ(TqQueueOutput(&sender, sendTimeoutMs), 0);
    }

    Listening listening;
    CBasicSocket sender;
    std::unique_ptr<CBasicSocket> reader;
};

// Time until the socket's output timed out, or a minute when it did not.
Clock::duration TimeUntilTimedOut(CBasicSocket* socket, Clock::time_point start) {
    while (!TqSocketSendTimedOut(socket) && Clock::now() - start < 60s)
        std::this_thread::sleep_for(5ms);
    return Clock::now() - start;
}

TEST(OutputQueue, SendsNeverWaitAndThePeerGetsEveryFrameWholeInOrder) {
    QueuedConnection c(10000);
    CTqByteBudget budget(1LL << 30);
    const int released = g_released.load();
    auto start = Clock::now();
    for (int i = 0; i < 16; ++i)
        ASSERT_EQ(SendFrame(&c.sender, kFrameBytes, char('a' + i), &budget), 0);
    EXPECT_LT(Clock::now() - start, 2s);  // 4 MiB for a peer that reads nothing yet
    EXPECT_GT(TqQueuedOutputBytes(&c.sender), 0);
    EXPECT_GT(budget.Held(), 0);  // queued output stays charged

    for (int i = 0; i < 16; ++i) {
        EXPECT_EQ(ReadFrame(*c.reader),
                  std::string(1, char('a' + i)) + std::to_string(kFrameBytes));
    }
    EXPECT_EQ(TqQueuedOutputBytes(&c.sender), 0);
    EXPECT_EQ(budget.Held(), 0);
    EXPECT_EQ(g_released.load() - released, 16);
    EXPECT_FALSE(TqSocketSendTimedOut(&c.sender));
}

// Frames from several threads at once, to a reader that reads slowly: none
// is split by another.
TEST(OutputQueue, FramesOfManyThreadsNeverInterleave) {
    QueuedConnection c(10000);
    constexpr int kThreads = 6;
    constexpr int kFramesEach = 20;
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        senders.emplace_back([&, t] {
            for (int i = 0; i < kFramesEach; ++i) {
                EXPECT_EQ(SendFrame(&c.sender, 1000 + 7919 * (i % 9), char('A' + t)), 0);
            }
        });
    }
    std::vector<int> seen(kThreads, 0);
    for (int i = 0; i < kThreads * kFramesEach; ++i) {
        std::string frame = ReadFrame(*c.reader);
        ASSERT_FALSE(frame.empty() || frame == "mixed") << "frame " << i << ": " << frame;
        ++seen[frame[0] - 'A'];
    }
    for (std::thread& sender : senders) sender.join();
    for (int t = 0; t < kThreads; ++t) EXPECT_EQ(seen[t], kFramesEach);
}

TEST(OutputQueue, AReaderWaitsAtTheBoundUntilThePeerReadsOrTheSocketCloses) {
    QueuedConnection c(10000);
    for (int i = 0; i < 8; ++i) ASSERT_EQ(SendFrame(&c.sender, kFrameBytes, 'x'), 0);
    auto waiting =
        std::async(std::launch::async, [&] { return TqAwaitQueuedOutputAtMost(&c.sender, 0); });
    EXPECT_EQ(waiting.wait_for(200ms), std::future_status::timeout);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(ReadFrame(*c.reader), "x" + std::to_string(kFrameBytes));
    ASSERT_EQ(waiting.wait_for(10s), std::future_status::ready);
    EXPECT_TRUE(waiting.get());

    for (int i = 0; i < 8; ++i) ASSERT_EQ(SendFrame(&c.sender, kFrameBytes, 'y'), 0);
    auto closing =
        std::async(std::launch::async, [&] { return TqAwaitQueuedOutputAtMost(&c.sender, 0); });
    EXPECT_EQ(closing.wait_for(100ms), std::future_status::timeout);
    c.sender.ForceCloseDownSocket();
    ASSERT_EQ(closing.wait_for(10s), std::future_status::ready);
    EXPECT_FALSE(closing.get());
}

TEST(OutputQueue, ClosingDropsTheOutputAndRefusesLaterSends) {
    QueuedConnection c(10000);
    CTqByteBudget budget(1LL << 30);
    const int released = g_released.load();
    for (int i = 0; i < 8; ++i) ASSERT_EQ(SendFrame(&c.sender, kFrameBytes, 'z', &budget), 0);
    c.sender.CloseDownSocket();
    EXPECT_EQ(budget.Held(), 0);
    EXPECT_EQ(g_released.load() - released, 8);
    EXPECT_EQ(SendFrame(&c.sender, 10, 'z'), ESHUTDOWN);
    EXPECT_EQ(g_released.load() - released, 9);
    EXPECT_FALSE(TqSocketSendTimedOut(&c.sender));
}

// Output that waits longer than the time-out closes the socket once, at about
// the time-out: the first bytes that fill the socket's buffers do not start a
// second wait, and a peer that takes a little now and then does not restart it.
TEST(OutputQueue, OutputThatWaitsLongerThanTheTimeOutClosesTheSocket) {
    constexpr int kTimeoutMs = 600;
    struct Case {
        const char* reader;
        bool trickles;
    };
    for (const Case& test : {Case{"silent", false}, Case{"trickling", true}}) {
        SCOPED_TRACE(test.reader);
        QueuedConnection c(kTimeoutMs);
        CTqByteBudget budget(1LL << 30);
        auto start = Clock::now();
        for (int i = 0; i < 8; ++i) ASSERT_EQ(SendFrame(&c.sender, kFrameBytes, 't', &budget), 0);
        std::atomic<bool> stop{false};
        std::thread trickle([&] {
            char byte[512];
            while (test.trickles && !stop && c.reader->Receive(byte, sizeof byte, 0) > 0) {
                std::this_thread::sleep_for(20ms);
            }
        });
        Clock::duration waited = TimeUntilTimedOut(&c.sender, start);
        stop = true;
        c.reader->ForceCloseDownSocket();
        trickle.join();
        EXPECT_GE(waited, std::chrono::milliseconds(kTimeoutMs));
        EXPECT_LT(waited, std::chrono::milliseconds(2 * kTimeoutMs));
        EXPECT_EQ(TqQueuedOutputBytes(&c.sender), 0);
        EXPECT_EQ(budget.Held(), 0);
        EXPECT_EQ(SendFrame(&c.sender, 10, 't'), ETIMEDOUT);
    }
}

}  // namespace
