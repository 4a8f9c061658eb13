// No client and no host takes the workers that everyone else needs: peers
// that never read or read a trickle, a listener whose callbacks block, and
// the bounds that hold one connection back without holding back the others.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "listener_test_helper.h"
#include "support/sanitized.h"
#include "support/test_engine.h"
#include "support/thread_count.h"
#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"

namespace {

using Clock = std::chrono::steady_clock;

std::atomic<int> g_shedLines{0};

void CountShedLines(int, const char* line) {
    if (std::string(line).find("connection thread") != std::string::npos) ++g_shedLines;
}

class IsolationTest : public ::testing::Test {
  protected:
    void TearDown() override {
        listeners.clear();
        CTqListener::SetMaxWorkers(kTqDefaultMaxWorkers);
    }

    // A host that outlives every listener of the test.
    TestHost& NewHost(TestHost::Handler handler = TestHost::Echo) {
        hosts.push_back(std::make_unique<TestHost>(std::move(handler)));
        return *hosts.back();
    }

    // A listener of its own host; configure runs before Startup.
    CTqListener& Start(TestHost& host, const std::function<void(CTqListener&)>& configure = {}) {
        listeners.push_back(std::make_unique<CTqListener>());
        CTqListener& listener = *listeners.back();
        if (configure) configure(listener);
        EXPECT_EQ(host.Start(listener), 0);
        return listener;
    }

    static std::unique_ptr<TestClient> Greeted(CTqListener& listener, TestHost& host, int number) {
        int accepted = host.Count(HostEvent::kAccept);
        auto client = std::make_unique<TestClient>(listener.GetListeningPort());
        client->SendHello(number, "client");
        EXPECT_TRUE(host.WaitForCount(HostEvent::kAccept, accepted + 1));
        return client;
    }

    // The longest of count round trips of client, one every pause, also
    // recorded in the test's output.
    static Clock::duration SlowestRoundTrip(TestClient& client, int count,
                                            std::chrono::milliseconds pause) {
        Clock::duration slowest{0};
        for (int i = 0; i < count; ++i) {
            DataPtr tag = MakeTag(1000 + i);
            auto start = Clock::now();
            client.SendRequest(tag.get(), 2, nullptr, nullptr);
            EXPECT_EQ(ReplyNumber(*client.Read()), 1000 + i);
            slowest = std::max(slowest, Clock::now() - start);
            std::this_thread::sleep_for(pause);
        }
        RecordProperty("slowest_round_trip_us",
                       int(std::chrono::duration_cast<std::chrono::microseconds>(slowest).count()));
        return slowest;
    }

    std::vector<std::unique_ptr<TestHost>> hosts;
    std::vector<std::unique_ptr<CTqListener>> listeners;
};

// A request for an echo of size bytes that the compact form cannot shorten,
// as one frame.
std::string EchoRequestFrame(int size) {
    std::string bytes(std::size_t(size), '\0');
    std::minstd_rand random(7);
    for (char& c : bytes) c = char(random());
    CTqData data(size, bytes.data());
    DataPtr tag = MakeTag(1);
    return EnvelopeFrame(MakeRequest(tag.get(), 1, nullptr, &data)->GetOrnDataPtr(), 0);
}

// 100 clients that pipeline 64 KiB requests and never read the echoes, and
// 10 that read a few bytes now and then, beside a client that is answered
// every time at once. With a worker cap far below what the non-readers ask
// for, no worker waits in a send: the answers wait in each connection's
// queue, whose bound stops reading from that connection alone.
TEST_F(IsolationTest, NonReadersAndTricklersLeaveEveryoneElseServed) {
    constexpr int kNonReaders = 100;
    constexpr int kTricklers = 10;
    constexpr int kInService = 8;
    constexpr long long kQueueBound = 256 * 1024;
    constexpr int kRequestBytes = 64 * 1024;
    CTqListener::SetMaxWorkers(64);
    TestHost& host = NewHost();
    CTqListener& listener = Start(host, [](CTqListener& l) {
        l.SetMaxCommandsInService(kInService);
        l.SetMaxQueuedOutputBytes(kQueueBound);
    });
    const int threadsBefore = ThreadsInProcess();
    const std::string request = EchoRequestFrame(kRequestBytes);
    std::string pipelined;
    for (int i = 0; i < 64; ++i) pipelined += request;

    std::vector<std::unique_ptr<TestClient>> stalled;
    for (int i = 0; i < kNonReaders + kTricklers; ++i) {
        stalled.push_back(Greeted(listener, host, 10 + i));
        stalled.back()->SendRawNow(i < kNonReaders ? pipelined
                                                   : pipelined.substr(0, 16 * request.size()));
    }
    std::atomic<bool> stop{false};
    std::thread trickle([&] {
        char bytes[64];
        while (!stop) {
            for (int i = kNonReaders; i < kNonReaders + kTricklers; ++i) {
                stalled[i]->Socket().Receive(bytes, sizeof bytes, MSG_DONTWAIT);
            }
            std::this_thread::sleep_for(20ms);
        }
    });

    std::unique_ptr<TestClient> good = Greeted(listener, host, 1);
    std::this_thread::sleep_for(200ms);  // the stalled ones have filled what they can
    EXPECT_LE(SlowestRoundTrip(*good, 40, 50ms), kPromptly);
    // A thread per connection and the capped workers, none parked per request.
    EXPECT_LE(ThreadsInProcess() - threadsBefore, kNonReaders + kTricklers + 2 + 64);
    // Each connection's bound, and what its commands in service answered past it.
    const std::int64_t perConnection = kQueueBound + (kInService + 1) * (kRequestBytes + 4096);
    EXPECT_LE(CTqListenerTestHelper::BudgetHeld(listener),
              (kNonReaders + kTricklers) * perConnection);
    stop = true;
    trickle.join();
}

// One listener whose command callbacks all block (a database that stopped
// answering) holds no more than its share of the workers; another listener
// of the process goes on answering at once, and every blocked command is
// answered once the callbacks return. The share blocks twice as many
// workers as there are processors, so the other listener's requests come
// when more workers are awake than the pool wakes searchers for.
TEST_F(IsolationTest, AListenerWhoseCallbacksBlockLeavesWorkersForTheOthers) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    const int kCap = std::max(16, 4 * int(std::thread::hardware_concurrency()));
    const int kStuckClients = std::max(4, kCap / 8);  // 16 commands each, more than the share
    CTqListener::SetMaxWorkers(kCap);
    Gate unblock;
    std::atomic<int> blocked{0};
    std::atomic<int> mostBlocked{0};
    TestHost& stuckHost =
        NewHost([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
            int now = ++blocked;
            int most = mostBlocked.load();
            while (now > most && !mostBlocked.compare_exchange_weak(most, now)) {
            }
            EXPECT_TRUE(unblock.Wait(30s));
            --blocked;
            return TestHost::Echo(connection, code, data, header);
        });
    CTqListener& stuck = Start(stuckHost);
    TestHost& goodHost = NewHost();
    CTqListener& other = Start(goodHost);

    std::vector<std::unique_ptr<TestClient>> waiting;
    DataPtr tag = MakeTag(5);
    for (int c = 0; c < kStuckClients; ++c) {
        waiting.push_back(Greeted(stuck, stuckHost, 10 + c));
        for (int i = 0; i < 16; ++i) waiting.back()->SendRequest(tag.get(), 1, nullptr, nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] { return blocked == kCap / 2; }));

    std::unique_ptr<TestClient> good = Greeted(other, goodHost, 1);
    EXPECT_LE(SlowestRoundTrip(*good, 20, 20ms), kPromptly);
    EXPECT_EQ(mostBlocked.load(), kCap / 2);

    unblock.Open();
    for (auto& client : waiting) {
        for (int i = 0; i < 16; ++i) EXPECT_EQ(ReplyNumber(*client->Read()), 5);
    }
    EXPECT_EQ(mostBlocked.load(), kCap / 2);
}

// A connection is read until exactly its bound of commands is in service,
// not one more.
TEST_F(IsolationTest, ReadingPausesAtExactlyTheBoundOfCommandsInService) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    constexpr int kBound = 5;
    Gate unblock;
    std::atomic<int> running{0};
    TestHost& host =
        NewHost([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
            ++running;
            EXPECT_TRUE(unblock.Wait());
            return TestHost::Echo(connection, code, data, header);
        });
    CTqListener& listener = Start(host, [](CTqListener& l) { l.SetMaxCommandsInService(kBound); });
    std::unique_ptr<TestClient> client = Greeted(listener, host, 1);
    DataPtr tag = MakeTag(3);
    for (int i = 0; i < 2 * kBound; ++i) client->SendRequest(tag.get(), 1, nullptr, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return running == kBound; }));
    std::this_thread::sleep_for(200ms);  // time for one more to be read, if it could be
    EXPECT_EQ(running.load(), kBound);
    unblock.Open();
    for (int i = 0; i < 2 * kBound; ++i) EXPECT_EQ(ReplyNumber(*client->Read()), 3);
}

// Accept errors that pass (a connection aborted, buffers short for a moment)
// are retried: accepting never ends while the listening socket is open.
TEST_F(IsolationTest, AcceptingGoesOnAfterAnyAcceptError) {
    for (int error : {ECONNABORTED, ENOBUFS, EPROTO, EPERM}) {
        SCOPED_TRACE(error);
        TestHost& host = NewHost();
        CTqListener& listener =
            Start(host, [&](CTqListener& l) { CTqListenerTestHelper::FailAccepts(l, error, 2); });
        std::unique_ptr<TestClient> client = Greeted(listener, host, 1);
        DataPtr tag = MakeTag(4);
        client->SendRequest(tag.get(), 1, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*client->Read()), 4);
        listeners.clear();
    }
}

// A burst of clients past the threads the process can start: every client
// is closed at once (not one per pause while the rest wait in the backlog),
// and the shedding is logged once a second, not per connection.
TEST_F(IsolationTest, ABurstPastTheThreadsThatCanStartIsShedAtOnce) {
    if (TestEngineIsEvents()) GTEST_SKIP() << "the event engine starts no thread per client";
    constexpr int kBurst = 200;
    TestHost& host = NewHost();
    CTqListener& listener = Start(host, [](CTqListener& l) { l.SetLogHook(CountShedLines); });
    ASSERT_TRUE(
        WaitUntil([&] { return CTqListenerTestHelper::Records(listener).waitingInAccept == 1; }));
    CTqListenerTestHelper::FailThreadStarts(EAGAIN);
    auto start = Clock::now();
    std::vector<std::unique_ptr<TestClient>> burst;
    for (int i = 0; i < kBurst; ++i)
        burst.push_back(std::make_unique<TestClient>(listener.GetListeningPort()));
    for (auto& client : burst) EXPECT_TRUE(client->ReadsClosed());
    const auto took = Clock::now() - start;
    CTqListenerTestHelper::FailThreadStarts(0);
    EXPECT_LE(took, kSanitized ? 10s : 3s);
    EXPECT_LE(g_shedLines.load(),
              2 + int(std::chrono::duration_cast<std::chrono::seconds>(took).count()));
    std::unique_ptr<TestClient> after = Greeted(listener, host, 1);
    DataPtr tag = MakeTag(6);
    after->SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*after->Read()), 6);
}

}  // namespace
