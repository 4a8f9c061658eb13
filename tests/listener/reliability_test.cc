// The listener against clients that misbehave and resources that run out:
// peers that never read, bursts, descriptor, address-space and memory
// exhaustion, memory budgets, time-outs, and the log lines that report each.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <random>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "listener_test_helper.h"
#include "net/socket_state.h"
#include "support/child_process.h"
#include "support/heap_in_use.h"
#include "support/local_address.h"
#include "support/sanitized.h"
#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"
#include "value/allocator.h"
#include "value/allocator_test_helper.h"
#include "wire/encoder.h"

namespace {

using Clock = std::chrono::steady_clock;

// The log hook's lines, for every listener of the test.
struct LogLine {
    int level;
    std::string text;
};
std::mutex g_logMutex;
std::vector<LogLine> g_logLines;

void RecordLine(int level, const char* line) {
    std::lock_guard<std::mutex> hold(g_logMutex);
    g_logLines.push_back({level, line});
}

// The first line that contains text, within kPatience; level -1 when none.
LogLine AwaitLine(const std::string& text) {
    LogLine found{-1, ""};
    WaitUntil([&] {
        std::lock_guard<std::mutex> hold(g_logMutex);
        for (const LogLine& line : g_logLines) {
            if (line.text.find(text) != std::string::npos) {
                found = line;
                return true;
            }
        }
        return false;
    });
    return found;
}

// 1 MiB of random bytes that the compact form cannot pack, so an answer of
// them is as large on the wire as in memory.
const std::string& Unpackable() {
    static const std::string bytes = [] {
        std::string b(1024 * 1024, '\0');
        std::minstd_rand random(11);
        for (char& c : b) c = char(random());
        return b;
    }();
    return bytes;
}

std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int byte : bytes) text += char(byte);
    return text;
}

// A request frame of 262 KB of run pairs that decodes to 256 MiB of array.
std::string DecodeBomb() {
    std::string pairs;
    for (int i = 0; i < 131072; ++i) pairs += std::string("\x2A\x00", 2);
    std::string bomb = Bytes({0x28, 0x08, 0x04, 0x02, 0x00, 0x00, 0x00}) + pairs + Bytes({0x06});
    std::uint32_t length = std::uint32_t(bomb.size());
    return Bytes({int(length >> 24), int(length >> 16 & 0xFF), int(length >> 8 & 0xFF),
                  int(length & 0xFF)}) +
           bomb;
}

// Makes a client's socket half-closed: it sends no more, but stays open.
void ShutDownSending(TestClient& client) {
    CTqSocketRef handle = CTqSocketAccess::State(client.Socket())->Acquire();
    ASSERT_TRUE(handle);
    shutdown(handle->Fd(), SHUT_WR);
}

void SetReceiveBuffer(TestClient& client, int bytes) {
    client.Socket().SetSockOpt(SO_RCVBUF, reinterpret_cast<const char*>(&bytes), int(sizeof bytes),
                               SOL_SOCKET);
}

class ReliabilityTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_logMutex);
        g_logLines.clear();
    }
    void TearDown() override {
        listener.reset();
        CTqListener::SetMaxWorkers(kTqDefaultMaxWorkers);
        VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    }

    // A listener with the log hook set; configure runs before Startup.
    void StartListener(TestHost::Handler handler = TestHost::Echo,
                       const std::function<void(CTqListener&)>& configure = {}) {
        host = std::make_unique<TestHost>(std::move(handler));
        listener = std::make_unique<CTqListener>();
        listener->SetLogHook(RecordLine);
        if (configure) configure(*listener);
        ASSERT_EQ(host->Start(*listener), 0);
        port = listener->GetListeningPort();
    }

    std::unique_ptr<TestClient> Greeted(int number, const char* name) {
        int accepted = host->Count(HostEvent::kAccept);
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(number, name);
        EXPECT_TRUE(host->WaitForCount(HostEvent::kAccept, accepted + 1));
        return client;
    }

    void ExpectServed(int number) {
        std::unique_ptr<TestClient> client = Greeted(number, "good");
        DataPtr tag = MakeTag(number);
        client->SendRequest(tag.get(), 2, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*client->Read()), number);
    }

    static int BusyWorkers() {
        TqWorkerCounts counts = CTqListenerTestHelper::Workers();
        return counts.workers - counts.idle;
    }

    std::unique_ptr<TestHost> host;
    std::unique_ptr<CTqListener> listener;
    int port = 0;
};

// Code 1 answers with 1 MiB of unpackable bytes; anything else is echoed.
CTqData* LargeAnswers(CTqConnection* connection, int code, CTqData* data, CTqData* header) {
    if (code != 1) return TestHost::Echo(connection, code, data, header);
    return new CTqData(int(Unpackable().size()), Unpackable().data());
}

// A client that sends requests for large answers and never reads them holds
// no worker: its answers wait in its output queue, its requests are no longer
// read once the queue passes its bound, and it is closed once its output has
// waited for the send time-out. It holds up no one else meanwhile.
TEST_F(ReliabilityTest, PeerThatNeverReadsHoldsNoWorkerAndIsClosedAfterTheSendTimeOut) {
    constexpr int kBound = 4;
    constexpr long long kQueueBound = 2 << 20;
    StartListener(LargeAnswers, [](CTqListener& l) {
        l.SetMaxCommandsInService(kBound);
        l.SetMaxQueuedOutputBytes(kQueueBound);
        l.SetSendTimeout(500);
    });
    std::unique_ptr<TestClient> stalled = Greeted(1, "stalled");
    SetReceiveBuffer(*stalled, 16 * 1024);
    DataPtr tag = MakeTag(1);
    for (int i = 0; i < 40; ++i) stalled->SendRequest(tag.get(), 1, nullptr, nullptr);

    std::int64_t mostHeld = 0;
    ExpectServed(2);
    EXPECT_TRUE(WaitUntil([&] {
        mostHeld = std::max(mostHeld, CTqListenerTestHelper::BudgetHeld(*listener));
        return host->Count(HostEvent::kShutdown) == 1;
    }));
    // The queue's bound, and what the commands in service answered past it.
    EXPECT_LE(mostHeld, kQueueBound + (kBound + 1) * std::int64_t(Unpackable().size() + 4096));
    LogLine closed = AwaitLine("connection 1 closed: send time-out (");
    EXPECT_EQ(closed.level, tqLogWarning);
    EXPECT_NE(closed.text.find("bytes of output not taken; after "), std::string::npos)
        << closed.text;
    EXPECT_TRUE(WaitUntil([] { return BusyWorkers() == 0; }));
    EXPECT_TRUE(WaitUntil([&] { return CTqListenerTestHelper::BudgetHeld(*listener) < 4096; }));
    ExpectServed(3);
}

// A non-reader that then half-closes: its thread sees the end at once and
// closing does not wait for the output queued for it.
TEST_F(ReliabilityTest, HalfClosingNonReaderEndsPromptly) {
    StartListener(LargeAnswers, [](CTqListener& l) { l.SetSendTimeout(1000); });
    std::unique_ptr<TestClient> stalled = Greeted(1, "stalled");
    SetReceiveBuffer(*stalled, 16 * 1024);
    DataPtr tag = MakeTag(1);
    for (int i = 0; i < 8; ++i) stalled->SendRequest(tag.get(), 1, nullptr, nullptr);
    ASSERT_TRUE(WaitUntil([&] {
        return CTqListenerTestHelper::BudgetHeld(*listener) > std::int64_t(Unpackable().size());
    }));
    ShutDownSending(*stalled);

    EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, 1));
    EXPECT_TRUE(WaitUntil([&] { return CTqListenerTestHelper::Records(*listener).clients == 0; }));
    EXPECT_TRUE(WaitUntil([] { return BusyWorkers() == 0; }));
    ExpectServed(2);
}

// At the process-wide cap, commands wait for a worker instead of making one.
TEST_F(ReliabilityTest, WorkerCapHoldsUnderABurst) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    std::atomic<int> inService{0};
    std::atomic<int> mostInService{0};
    Gate mayFinish;
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        int now = ++inService;
        int most = mostInService.load();
        while (now > most && !mostInService.compare_exchange_weak(most, now)) {
        }
        EXPECT_TRUE(mayFinish.Wait());
        --inService;
        return TestHost::Echo(connection, code, data, header);
    });
    const int cap = CTqListenerTestHelper::Workers().workers + 3;
    CTqListener::SetMaxWorkers(cap);
    listener->SetWorkerShare(cap);  // this listener may take the whole pool
    constexpr int kClients = 3;
    constexpr int kEach = 10;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kClients; ++c) clients.push_back(Greeted(c + 1, "burst"));
    DataPtr tag = MakeTag(9);
    for (auto& client : clients) {
        for (int i = 0; i < kEach; ++i) client->SendRequest(tag.get(), 1, nullptr, nullptr);
    }
    EXPECT_TRUE(WaitUntil([&] {
        return inService == cap &&
               CTqListenerTestHelper::Workers().queued == kClients * kEach - cap;
    }));
    EXPECT_EQ(CTqListenerTestHelper::Workers().workers, cap);
    mayFinish.Open();
    for (auto& client : clients) {
        for (int i = 0; i < kEach; ++i) EXPECT_EQ(ReplyNumber(*client->Read()), 9);
    }
    EXPECT_EQ(mostInService.load(), cap);
    EXPECT_LE(CTqListenerTestHelper::Workers().workers, cap);
}

// A listener whose process ran out of descriptors sheds the connections it
// cannot hold, closing them at once, and accepts again once some are free.
TEST(ReliabilityChild, AcceptsAgainAfterDescriptorsRanOut) {
#ifdef TQ_UNDER_UBSAN
    GTEST_SKIP() << "the undefined-behaviour sanitizer needs free descriptors for its checks";
#endif
    CChildProcess child({LIMITED_LISTENER_PATH, "--open-files", "48"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 20s)) << child.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));

    std::vector<std::unique_ptr<TestClient>> crowd;
    int served = 0;
    int refused = 0;
    DataPtr tag = MakeTag(1);
    for (int i = 0; i < 80; ++i) {
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(i + 1, "crowd");
        client->SendRequest(tag.get(), 5, nullptr, nullptr);
        DataPtr answer = client->Read();
        (answer->IsEmpty() ? refused : served) += 1;
        crowd.push_back(std::move(client));
    }
    EXPECT_GT(served, 0);
    EXPECT_GT(refused, 0);
    crowd.clear();
    // The closed connections' descriptors come free as their threads end.
    std::this_thread::sleep_for(300ms);
    for (int i = 0; i < 3; ++i) {
        TestClient later(port);
        later.SendHello(100 + i, "later");
        later.SendRequest(tag.get(), 5, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*later.Read()), 1) << "client " << i << " after the crowd";
    }
    child.Signal(SIGKILL);
    child.Wait(5s);
    EXPECT_NE(
        child.Errors().find("accept failed: Too many open files; one waiting connection shed"),
        std::string::npos)
        << child.Errors();
}

// A burst of clients past the connection threads that the process's address
// space holds: every client is answered or closed at once, none waits in the
// backlog behind the others, and the shedding is logged once a second, not
// per client. The event engine, which needs no thread per client, answers
// them all.
TEST(ReliabilityChild, ABurstPastTheThreadsTheAddressSpaceHoldsLearnsAtOnce) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
    CChildProcess child({LIMITED_LISTENER_PATH, "--address-space-headroom", "120"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 20s)) << child.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));
    constexpr int kBurst = 400;
    DataPtr tag = MakeTag(1);
    const Clock::time_point start = Clock::now();
    std::vector<std::unique_ptr<TestClient>> burst;
    for (int i = 0; i < kBurst; ++i) {
        burst.push_back(std::make_unique<TestClient>(port));
        burst.back()->SendHello(i + 1, "burst");
        burst.back()->SendRequest(tag.get(), 5, nullptr, nullptr);
    }
    int answered = 0;
    int closed = 0;
    for (auto& client : burst) (client->Read()->IsEmpty() ? closed : answered) += 1;
    const auto took = Clock::now() - start;
    EXPECT_EQ(answered + closed, kBurst);
    if (TestEngineIsEvents()) {
        EXPECT_EQ(closed, 0);
    } else {
        EXPECT_GT(closed, 0) << "the burst never passed the threads the process holds";
        EXPECT_GT(answered, 0);
    }
    EXPECT_LE(took, 5s);
    child.Signal(SIGKILL);
    child.Wait(5s);
    const std::string& errors = child.Errors();
    int shedLines = 0;
    for (std::size_t at = errors.find("cannot start a connection thread"); at != std::string::npos;
         at = errors.find("cannot start a connection thread", at + 1)) {
        ++shedLines;
    }
    EXPECT_LE(shedLines, 2 + int(std::chrono::duration_cast<std::chrono::seconds>(took).count()))
        << errors;
}

// Clients that announce large frames and send only their 4-byte length hold
// nothing for the bytes that never came: under an address-space limit far
// below what the lengths announce, the listener goes on serving.
TEST(ReliabilityChild, AnnouncedLengthsTakeNoAddressSpace) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
    CChildProcess child({LIMITED_LISTENER_PATH, "--address-space-headroom", "768"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 20s)) << child.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));
    // 40 frames of 64 MiB announce 2.5 GiB.
    std::vector<std::unique_ptr<TestClient>> announcers;
    for (int i = 0; i < 40; ++i) {
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(i + 1, "announcer");
        client->SendRaw(Bytes({0x04, 0x00, 0x00, 0x00}));
        announcers.push_back(std::move(client));
    }
    std::this_thread::sleep_for(200ms);
    TestClient good(port);
    good.SendHello(99, "good");
    DataPtr tag = MakeTag(7);
    good.SendRequest(tag.get(), 5, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*good.Read()), 7);
    EXPECT_EQ(waitpid(child.Pid(), nullptr, WNOHANG), 0) << "the listener's process ended";
    // Every announcer still waits for the rest of its frame: none was closed
    // for want of memory.
    int open = 0;
    for (auto& announcer : announcers) {
        char byte = 0;
        if (announcer->Socket().Receive(&byte, 1, MSG_DONTWAIT) < 0 &&
            announcer->Socket().GetLastError() == EAGAIN) {
            ++open;
        }
    }
    EXPECT_EQ(open, int(announcers.size()));
}

// A decode bomb that the address space cannot hold (a 256 MiB array under a
// limit of 160 MiB more than the listener uses) ends that connection for want
// of memory; the process goes on and serves the next client.
TEST(ReliabilityChild, ATreeTheAddressSpaceCannotHoldClosesOnlyItsConnection) {
    if (kSanitized)
        GTEST_SKIP() << "the sanitizers' shadow memory needs an unlimited address space";
    // The whole budget for one connection: the address space runs out first.
    CChildProcess child(
        {LIMITED_LISTENER_PATH, "--address-space-headroom", "160", "--memory-share", "1024"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 20s)) << child.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));
    TestClient bomber(port);
    bomber.SendHello(1, "bomber");
    bomber.SendRaw(DecodeBomb());
    EXPECT_TRUE(bomber.ReadsClosed());
    TestClient good(port);
    good.SendHello(2, "good");
    DataPtr tag = MakeTag(7);
    good.SendRequest(tag.get(), 5, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*good.Read()), 7);
    EXPECT_EQ(waitpid(child.Pid(), nullptr, WNOHANG), 0) << "the listener's process ended";
    child.Signal(SIGKILL);
    child.Wait(5s);
    EXPECT_NE(child.Errors().find("connection 1 closed: out of memory"), std::string::npos)
        << child.Errors();
}

// Many clients announcing large frames and sending part of them, then several
// decode bombs at once (262 KB of run pairs each, 256 MiB of array): the
// listener holds no more than its budget, ends the connections that ask past
// it, and serves the rest.
// Clients that keep large requests in service hold at most their share of
// the budget each; a hoard that fills the budget anyway costs a hoarder its
// connection (the one holding the most), never a small request of someone
// else, while the hoarders' requests still hold their memory.
TEST(ReliabilityChild, ClientsThatHoardMemoryNeverCostAnotherClientItsRequest) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    constexpr int kHoarders = 6;  // their shares (24 MiB each) pass the 64 MiB budget
    CChildProcess child({LIMITED_LISTENER_PATH, "--memory-budget", "64", "--memory-share", "24",
                         "--address-space-headroom", kSanitized ? "0" : "2048", "--echo",
                         "--hold-ms", "5000"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 20s)) << child.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));
    const std::string large(256 << 10, 'h');
    std::vector<std::unique_ptr<TestClient>> hoarders;
    for (int h = 0; h < kHoarders; ++h) {
        hoarders.push_back(std::make_unique<TestClient>(port));
        hoarders.back()->SendHello(10 + h, "hoarder");
        CTqData data(large.c_str());
        std::string request =
            EnvelopeFrame(MakeRequest(MakeTag(h).get(), 9, nullptr, &data)->GetOrnDataPtr(), 0);
        // 16 MiB held in service for seconds, within its share, in steps so
        // small that the hoard fills the budget to the brim.
        std::string requests;
        for (int i = 0; i < 64; ++i) requests += request;
        hoarders.back()->SendRaw(requests);
    }
    std::this_thread::sleep_for(500ms);

    const std::string megabyte(1 << 20, 'm');
    for (int i = 0; i < 42; ++i) {
        SCOPED_TRACE(i);
        TestClient client(port);
        client.SendHello(i + 1, "small");
        CTqData data(i % 2 == 0 ? "100 bytes of request, give or take a few" : megabyte.c_str());
        DataPtr tag = MakeTag(i);
        client.SendRequest(tag.get(), 1, nullptr, &data);
        DataPtr answer = client.Read();
        ASSERT_FALSE(answer->IsEmpty()) << child.Errors();
        EXPECT_EQ(ReplyNumber(*answer), i);
    }
    EXPECT_EQ(waitpid(child.Pid(), nullptr, WNOHANG), 0) << "the listener's process ended";
    child.Signal(SIGKILL);
    child.Wait(5s);
    // Only hoarders (connections 1 to kHoarders) lost their connections.
    const std::regex closed("connection ([0-9]+) closed: memory budget exhausted");
    int hoardersClosed = 0;
    const std::string& errors = child.Errors();
    for (auto at = std::sregex_iterator(errors.begin(), errors.end(), closed);
         at != std::sregex_iterator(); ++at) {
        EXPECT_LE(std::stoi((*at)[1]), kHoarders) << errors;
        ++hoardersClosed;
    }
    EXPECT_GE(hoardersClosed, 1) << errors;
}

// The resident memory of process pid in KiB, from /proc; -1 when unknown.
long long ResidentKiB(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") {
            long long kib = -1;
            status >> kib;
            return kib;
        }
    }
    return -1;
}

// Memory that a burst took goes back when the load falls. The burst makes a
// thousand workers, each with an arena of the C library's, and leaves large
// blocks free in the heap; the workers leave once idle and the heap is given
// back, so that within 10 s the server is back near its size before.
TEST(ReliabilityChild, MemoryTakenByABurstGoesBackWhenTheLoadFalls) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    if (kSanitized) GTEST_SKIP() << "the sanitizers keep freed memory in quarantine";
    CChildProcess child({LIMITED_LISTENER_PATH, "--echo", "--hold-ms", "300"});
    std::string line;
    ASSERT_TRUE(child.ReadLine(&line, 20s)) << child.Errors();
    int port = std::stoi(line.substr(line.rfind(' ') + 1));
    {
        TestClient warm(port);
        warm.SendHello(1, "warm");
        warm.SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
        warm.Read();
    }
    const long long before = ResidentKiB(child.Pid());
    ASSERT_GT(before, 0);

    constexpr int kClients = 64;
    constexpr int kEach = 16;  // held at once: a worker each, up to the cap of 1024
    const std::string large(1 << 20, 'b');
    std::atomic<long long> peak{0};
    std::vector<std::thread> burst;
    for (int c = 0; c < kClients; ++c) {
        burst.emplace_back([&, c] {
            TestClient client(port);
            client.SendHello(c + 2, "burst");
            CTqData big(large.c_str());
            for (int i = 0; i < kEach; ++i) {
                client.SendRequest(MakeTag(i).get(), 9, nullptr, &big);
            }
            for (int i = 0; i < kEach; ++i) client.Read();
            long long now = ResidentKiB(child.Pid());
            long long most = peak.load();
            while (now > most && !peak.compare_exchange_weak(most, now)) {
            }
        });
    }
    for (std::thread& thread : burst) thread.join();
    long long after = 0;
    bool back = WaitUntil(
        [&] {
            after = ResidentKiB(child.Pid());
            return after <= 2 * before;
        },
        12s);
    RecordProperty("resident_kib_before", int(before));
    RecordProperty("resident_kib_peak", int(peak.load()));
    RecordProperty("resident_kib_after", int(after));
    EXPECT_TRUE(back) << "before " << before << " KiB, at the peak " << peak.load()
                      << " KiB, 12 s after " << after << " KiB";
    child.Signal(SIGKILL);
    child.Wait(5s);
}

TEST_F(ReliabilityTest, MemoryStaysWithinTheListenerBudget) {
    constexpr long long kBudget = 32LL << 20;
    constexpr std::int64_t kMargin = 24 << 20;
    StartListener(TestHost::Echo, [](CTqListener& l) { l.SetMemoryBudgetBytes(kBudget); });
    ExpectServed(1);
    const std::int64_t before = HeapBytesInUse();
    HeapPeak peak;

    std::vector<std::unique_ptr<TestClient>> announcers;
    const std::string part(2 * 1024 * 1024, 'a');
    for (int i = 0; i < 24; ++i) {
        auto client = Greeted(10 + i, "announcer");
        client->SendRaw(Bytes({0x03, 0xC0, 0x00, 0x00}) + part);  // 60 MiB announced
        announcers.push_back(std::move(client));
    }
    EXPECT_EQ(AwaitLine("closed: memory budget exhausted").level, tqLogWarning);
    ExpectServed(2);
    announcers.clear();
    ASSERT_TRUE(WaitUntil([&] { return CTqListenerTestHelper::BudgetHeld(*listener) < 1 << 20; }));

    const std::string bomb = DecodeBomb();
    std::vector<std::unique_ptr<TestClient>> bombers;
    for (int i = 0; i < 6; ++i) bombers.push_back(Greeted(100 + i, "bomber"));
    std::vector<std::thread> sends;
    for (auto& bomber : bombers) sends.emplace_back([&] { bomber->SendRaw(bomb); });
    for (std::thread& send : sends) send.join();
    for (auto& bomber : bombers) EXPECT_TRUE(bomber->ReadsClosed());
    ExpectServed(3);
    EXPECT_LT(peak.Peak() - before, kBudget + kMargin);
}

// A connection that the server closes from another thread (a worker that
// drops its command when the header filled in with the client's long name
// cannot be made) ends there and then, with its line and its shutdown
// callback, though its client keeps the socket open. On the event engine,
// with one loop, that loop's last failed call was accepting's EAGAIN, which
// the read of the closed socket must not take for its own.
TEST_F(ReliabilityTest, AConnectionTheServerClosesEndsWhileItsClientStaysConnected) {
    const std::string longName(2 << 20, 'n');
    StartListener(TestHost::Echo, [](CTqListener& l) { l.SetEventLoops(1); });
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int number = 1; number <= 3; ++number) {
        SCOPED_TRACE(number);
        clients.push_back(Greeted(number, longName.c_str()));
        DataPtr tag = MakeTag(number);
        VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
        clients.back()->SendRequest(tag.get(), 2, nullptr, nullptr);
        const std::string id = "connection " + std::to_string(number);
        EXPECT_EQ(AwaitLine(id + " closed: out of memory").level, tqLogError);
        VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
        EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, number));
    }
    // The close follows the shutdown callback.
    EXPECT_TRUE(WaitUntil([&] {
        TqListenerMetrics metrics;
        listener->GetMetrics(&metrics);
        return metrics.connectionsOpen == 0;
    }));
    ExpectServed(9);
}

// What memory cannot hold for one client (its request's tree, the header
// filled in with its long name, the answer to it) closes that client's
// connection, logged as the server's shortage; the process goes on, and so
// does every other client, during the shortage and after it. Requests of
// more than 1 MiB fail meanwhile; the command callback begins the shortage
// for the answer itself, once it has made it.
TEST_F(ReliabilityTest, AllocationsThatFailForOneClientCloseOnlyItsConnection) {
    const std::string longName(2 << 20, 'n');
    struct Case {
        const char* what;
        const char* name;
        int code;        // 1: answered with 1 MiB, then the shortage begins
        bool largeData;  // 1 MiB of command data, which the decoder cannot make
        const char* dropped;
    };
    const Case cases[] = {
        {"the request's tree", "short", 2, true, nullptr},
        {"the header filled in", longName.c_str(), 2, false,
         "command with reply number 9 dropped: out of memory; connection closed"},
        {"the answer", "short", 1, false,
         "response with reply number 9 dropped: out of memory; connection closed"},
    };
    StartListener([](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        if (code != 1) return TestHost::Echo(connection, code, data, header);
        CTqData* answer = LargeAnswers(connection, code, data, header);
        VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
        return answer;
    });
    std::unique_ptr<TestClient> bystander = Greeted(1, "bystander");
    DataPtr tag = MakeTag(9);
    int number = 1;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        int shutdowns = host->Count(HostEvent::kShutdown);
        std::unique_ptr<TestClient> client = Greeted(++number, test.name);
        DataPtr data(test.largeData ? new CTqData(int(Unpackable().size()), Unpackable().data())
                                    : nullptr);
        // Encoded here before the shortage, which this process shares.
        const std::string request = EnvelopeFrame(
            MakeRequest(tag.get(), test.code, nullptr, data.get())->GetOrnDataPtr(), 0);
        if (test.code != 1) VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
        client->SendRaw(request);
        EXPECT_TRUE(client->ReadsClosed());
        const std::string id = "connection " + std::to_string(number);
        EXPECT_EQ(AwaitLine(id + " closed: out of memory").level, tqLogError);
        if (test.dropped != nullptr) {
            EXPECT_EQ(AwaitLine(id + ": " + test.dropped).level, tqLogError);
        }
        DataPtr bystanderTag = MakeTag(number);
        bystander->SendRequest(bystanderTag.get(), 2, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*bystander->Read()), number);
        VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
        EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, shutdowns + 1));
    }
    ExpectServed(99);
}

// 1,000 clients that connect at the same moment, each with a hello and one
// request, are all answered: the backlog holds them and accepting keeps up.
TEST_F(ReliabilityTest, SimultaneousConnectsAreAllServed) {
    // The sanitizers slow thread starts; 300 still overflow a small backlog.
    constexpr int kClients = kSanitized ? 300 : 1000;
    StartListener();
    DataPtr tag = MakeTag(4);
    CTqData hello("burst");
    CTqData request;
    request.AddDataToArray(1, tag.get());
    const std::string bytes =
        EnvelopeFrame(hello.GetOrnDataPtr(), 1) + EnvelopeFrame(request.GetOrnDataPtr(), 0);

    struct Client {
        int fd;
        std::size_t sent;
        std::string received;
        bool answered;
    };
    std::vector<Client> clients(kClients);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(std::uint16_t(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    for (Client& c : clients) {
        c = {socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0), 0, "", false};
        ASSERT_GE(c.fd, 0);
        connect(c.fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    auto deadline = Clock::now() + 20s;
    int answered = 0;
    while (answered < kClients && Clock::now() < deadline) {
        std::vector<pollfd> watch;
        for (Client& c : clients) {
            short events = c.answered ? 0 : short(c.sent < bytes.size() ? POLLOUT : POLLIN);
            watch.push_back({c.fd, events, 0});
        }
        if (poll(watch.data(), watch.size(), 100) <= 0) continue;
        for (std::size_t i = 0; i < clients.size(); ++i) {
            Client& c = clients[i];
            if (watch[i].revents == 0 || c.answered) continue;
            if (c.sent < bytes.size()) {
                ssize_t n = send(c.fd, bytes.data() + c.sent, bytes.size() - c.sent, MSG_NOSIGNAL);
                if (n > 0) c.sent += std::size_t(n);
                continue;
            }
            char buffer[512];
            ssize_t n = recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) c.received.append(buffer, std::size_t(n));
            // A whole response frame: its length and that many bytes.
            if (c.received.size() >= 4) {
                std::size_t length = 0;
                for (int b = 0; b < 4; ++b) {
                    length = length << 8 | static_cast<unsigned char>(c.received[std::size_t(b)]);
                }
                if (c.received.size() >= 4 + length) {
                    c.answered = true;
                    ++answered;
                }
            }
        }
    }
    for (Client& c : clients) close(c.fd);
    EXPECT_EQ(answered, kClients);
}

// The busy client is served all along; the silent one is closed; the one
// whose command takes longer than the idle time is not closed before its
// answer, only after it.
TEST_F(ReliabilityTest, IdleConnectionsCloseWhenNothingIsInService) {
    StartListener(
        [&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
            if (code == 3) std::this_thread::sleep_for(1200ms);
            return TestHost::Echo(connection, code, data, header);
        },
        [](CTqListener& l) { l.SetIdleTimeout(400); });
    std::unique_ptr<TestClient> silent = Greeted(1, "silent");
    std::unique_ptr<TestClient> busy = Greeted(2, "busy");
    std::unique_ptr<TestClient> waiting = Greeted(3, "waiting");
    DataPtr tag = MakeTag(5);
    waiting->SendRequest(tag.get(), 3, nullptr, nullptr);  // answered after 1200 ms
    auto start = Clock::now();
    // A request every 50 ms keeps the busy client well inside the time-out,
    // even when a loaded machine slows each round trip.
    for (int i = 0; i < 24; ++i) {
        busy->SendRequest(tag.get(), 2, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*busy->Read()), 5);
        std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(silent->ReadsClosed());
    EXPECT_EQ(ReplyNumber(*waiting->Read()), 5);  // not closed while waiting for it
    EXPECT_TRUE(waiting->ReadsClosed());
    EXPECT_GE(Clock::now() - start, 1600ms);
    EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, 2));
    EXPECT_EQ(AwaitLine("connection 1 closed: idle time-out").level, tqLogWarning);
}

TEST_F(ReliabilityTest, FrameThatDoesNotCompleteInTimeEndsItsConnection) {
    StartListener(TestHost::Echo, [](CTqListener& l) { l.SetFrameTimeout(200); });
    std::unique_ptr<TestClient> trickling = Greeted(1, "trickling");
    trickling->SendRaw(Bytes({0x00, 0x00, 0x01, 0x00, 0x28}));
    std::unique_ptr<TestClient> slowButInTime = Greeted(2, "slow");
    DataPtr tag = MakeTag(6);
    CTqData request;
    request.AddDataToArray(1, tag.get());
    const std::string frame = EnvelopeFrame(request.GetOrnDataPtr(), 0);
    for (std::size_t at = 0; at < frame.size(); at += 4) {
        slowButInTime->SendRaw(frame.substr(at, 4));
        std::this_thread::sleep_for(20ms);
    }
    EXPECT_EQ(ReplyNumber(*slowButInTime->Read()), 6);
    EXPECT_TRUE(trickling->ReadsClosed());
    EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, 1));
    EXPECT_EQ(AwaitLine("connection 1 closed: frame time-out").level, tqLogWarning);
}

struct CauseCase {
    const char* label;
    std::function<void(TestClient&)> misbehave;
    const char* line;
    int level;
};

TEST_F(ReliabilityTest, LogHookReportsConnectionsHellosAndWhyTheyEnded) {
    const CauseCase cases[] = {
        {"peer closed", [](TestClient& c) { c.Close(); }, "closed: peer closed", tqLogInfo},
        {"frame too large",
         [](TestClient& c) {
             c.SendRaw(Bytes({0x7F, 0xFF, 0xFF, 0xFF}));
         },
         "closed: frame too large", tqLogWarning},
        {"malformed frame",
         [](TestClient& c) {
             c.SendRaw(Bytes({0, 0, 0, 2, 0x28, 0x08}));
         },
         "closed: malformed frame", tqLogWarning},
    };
    StartListener();
    int number = 0;
    for (const CauseCase& cause : cases) {
        SCOPED_TRACE(cause.label);
        std::unique_ptr<TestClient> client = Greeted(++number, "logged\n\"name\"");
        std::string id = "connection " + std::to_string(number);
        EXPECT_EQ(AwaitLine(id + " from 127.0.0.1").level, tqLogInfo);
        // Client text cannot break a line or a quote.
        EXPECT_EQ(AwaitLine(id + " hello: client " + std::to_string(number) +
                            " \"logged\\x0A\\x22name\\x22\"")
                      .level,
                  tqLogInfo);
        cause.misbehave(*client);
        EXPECT_EQ(AwaitLine(id + " " + cause.line).level, cause.level);
    }
    std::unique_ptr<TestClient> lastOne = Greeted(++number, "last");
    listener.reset();
    EXPECT_EQ(AwaitLine("connection 4 closed: force-closed").level, tqLogInfo);
}

// A request whose record was detached (as the listener's destruction detaches
// them) is dropped: no callback starts for it.
TEST_F(ReliabilityTest, RequestOfADetachedRecordIsDroppedWithoutACallback) {
    std::atomic<int> commands{0};
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        ++commands;
        return TestHost::Echo(connection, code, data, header);
    });
    std::unique_ptr<TestClient> client = Greeted(7, "detached");
    CTqConnectionRef record = CTqListenerTestHelper::Detach(*listener, 7);
    ASSERT_TRUE(record);
    const auto servedBefore = record->LastServiceEnd();
    DataPtr tag = MakeTag(1);
    client->SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_TRUE(WaitUntil([&] { return record->LastServiceEnd() != servedBefore; }));
    EXPECT_EQ(commands.load(), 0);
    client->Close();
    EXPECT_TRUE(WaitUntil([&] { return CTqListenerTestHelper::Records(*listener).clients == 0; }));
    EXPECT_EQ(host->Count(HostEvent::kShutdown), 0);
}

TEST_F(ReliabilityTest, BindAddressLimitsWhoCanConnect) {
    const std::string other = OtherLocalAddress();
    if (other.empty()) GTEST_SKIP() << "this machine has only loopback";
    StartListener(TestHost::Echo,
                  [](CTqListener& l) { EXPECT_EQ(l.SetBindAddress("127.0.0.1"), 0); });
    CBasicSocket fromOther;
    EXPECT_NE(fromOther.ConnectToServer(other.c_str(), nullptr, port), 0);
    ExpectServed(1);
    EXPECT_EQ(listener->SetBindAddress("0.0.0.0"), EISCONN);

    CTqListener everywhere;
    EXPECT_EQ(everywhere.SetBindAddress("localhost"), EINVAL);
    ASSERT_EQ(host->Start(everywhere), 0);
    CBasicSocket viaOther;
    EXPECT_EQ(viaOther.ConnectToServer(other.c_str(), nullptr, everywhere.GetListeningPort()), 0);
}

}  // namespace
