// The listener over loopback: records, hello, requests, workers, lifetimes.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "listener_test_helper.h"
#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"
#include "value/error.h"

namespace {

constexpr const char* kLoopback = "127.0.0.1";

// A running listener and its host. The listener goes first, so that its
// destruction (which waits for running callbacks) happens while the host
// still exists.
class ListenerTest : public ::testing::Test {
  protected:
    // The payload limit is set before Start, so it holds from the first connection on; 0 leaves
    // the listener's default. A failed ASSERT in here ends this function but not the test that
    // called it.
    void StartListener(TestHost::Handler handler = TestHost::Echo, int maxPayloadBytes = 0) {
        host = std::make_unique<TestHost>(std::move(handler));
        listener = std::make_unique<CTqListener>();
        if (maxPayloadBytes > 0) listener->SetMaxPayloadBytes(maxPayloadBytes);
        ASSERT_EQ(host->Start(*listener), 0);
        port = listener->GetListeningPort();
        ASSERT_NE(port, 0);
    }

    // Needs a living listener, so it must not be called after listener.reset().
    RecordCounts Records() { return CTqListenerTestHelper::Records(*listener); }

    // A client whose hello the listener has taken (its accept callback ran).
    std::unique_ptr<TestClient> Greeted(int number, const char* name) {
        // The count is taken before connecting and the wait is for one more, so no other client
        // may be on its way to being accepted at the same time. The client is returned even if the
        // wait fails, with the failure recorded.
        int accepted = host->Count(HostEvent::kAccept);
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(number, name);
        EXPECT_TRUE(host->WaitForCount(HostEvent::kAccept, accepted + 1));
        return client;
    }

    // The counts belong to the process, not to one listener: the helper takes no listener, and
    // workers left by earlier tests are included. Both numbers come from one call, so they are
    // compared as they stood together.
    static bool AllWorkersIdle() {
        TqWorkerCounts counts = CTqListenerTestHelper::Workers();
        return counts.idle == counts.workers;
    }

    std::unique_ptr<TestHost> host;
    std::unique_ptr<CTqListener> listener;
    int port = 0;
};

TEST_F(ListenerTest, KeepsOneRecordPerClientBesideItsAcceptor) {
    // The thread engine's acceptor is a record that waits in accept.
    const int acceptors = TestEngineIsEvents() ? 0 : 1;
    StartListener();
    EXPECT_EQ(Records().records, acceptors);
    EXPECT_EQ(Records().waitingInAccept, acceptors);

    constexpr int kClients = 3;
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 1; i <= kClients; ++i) clients.push_back(Greeted(i, "client"));
    EXPECT_TRUE(WaitUntil([&] {
        RecordCounts counts = Records();
        return counts.clients == kClients && counts.waitingInAccept == acceptors;
    }));

    for (auto& client : clients) client->Close();
    EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, kClients));
    EXPECT_TRUE(WaitUntil([&] { return Records().records == acceptors; }));
}

// Here send writes the hello to a connected client; number and name are what the accept callback
// must report for it.
struct HelloCase {
    const char* label;
    std::function<void(TestClient&)> send;
    int number;
    const char* name;
};

TEST_F(ListenerTest, ReadsTheHelloInItsVariants) {
    // Turns a function that fills an array into one that sends it as the hello. The inner lambda
    // copies build, because it is called long after sendArray has returned.
    auto sendArray = [](std::function<void(CTqData&)> build) {
        return [build](TestClient& client) {
            CTqData hello;
            // Makes the value an array even if build adds nothing. Without this the "empty array"
            // case would send the empty value, which ends the connection instead of being
            // accepted.
            hello.MakeArray(0);
            build(hello);
            client.Send(hello, 0);
        };
    };
    const HelloCase cases[] = {
        {"name as data, number as code", [](TestClient& c) { c.SendHello(7, "alpha"); }, 7,
         "alpha"},
        {"only element 0", sendArray([](CTqData& h) { h.AddDataToArray(0, 5); }), 5, ""},
        {"empty array", sendArray([](CTqData&) {}), 0, ""},
        {"extra elements ignored", sendArray([](CTqData& h) {
             h.AddDataToArray(0, 9);
             h.AddDataToArray(1, "beta");
             h.AddDataToArray(2, "extra");
             h.AddDataToArray(3, 4);
         }),
         9, "beta"},
        {"number rounded, name formatted", sendArray([](CTqData& h) {
             // 2.5 must give 3: cutting off the fraction, or rounding halves to even, would give
             // 2. The integer 34 below becomes the text "34".
             h.AddDataToArray(0, 2.5);
             h.AddDataToArray(1, 34);
         }),
         3, "34"},
        {"numeric text as number", sendArray([](CTqData& h) {
             // The spaces around the digits must not keep the text from being read as the number
             // 12.
             h.AddDataToArray(0, " 12 ");
             h.AddDataToArray(1, "n");
         }),
         12, "n"},
    };
    StartListener();
    int accepted = 0;
    for (const HelloCase& hello : cases) {
        SCOPED_TRACE(hello.label);
        TestClient client(port);
        hello.send(client);
        ASSERT_TRUE(host->WaitForCount(HostEvent::kAccept, ++accepted));
        HostEvent event = host->Last(HostEvent::kAccept);
        EXPECT_EQ(event.clientNumber, hello.number);
        // Once a hello is taken the name is set even when it is empty. This tells an accepted
        // client without a name from a connection that never sent a hello, for which hasName is
        // false.
        EXPECT_TRUE(event.hasName);
        EXPECT_EQ(event.clientName, hello.name);
        EXPECT_EQ(event.peerAddress, kLoopback);
    }
}

TEST_F(ListenerTest, EndsAConnectionWithoutHelloWithShutdownOnly) {
    const std::pair<const char*, std::function<void(TestClient&)>> cases[] = {
        {"closed without sending", [](TestClient& c) { c.Close(); }},
        {"message with an empty value",
         [](TestClient& c) {
             CTqData empty;
             c.Send(empty, 0);
         }},
    };
    StartListener();
    int ended = 0;
    for (const auto& [label, send] : cases) {
        SCOPED_TRACE(label);
        TestClient client(port);
        send(client);
        ASSERT_TRUE(host->WaitForCount(HostEvent::kShutdown, ++ended));
        HostEvent event = host->Last(HostEvent::kShutdown);
        EXPECT_EQ(event.clientNumber, -1);
        EXPECT_FALSE(event.hasName);
        EXPECT_TRUE(WaitUntil([&] { return Records().clients == 0; }));
    }
    EXPECT_EQ(host->Count(HostEvent::kAccept), 0);
}

struct RequestCase {
    const char* label;
    std::function<void(TestClient&)> send;
    const char* response;  // as the client reads it
};

// Code 99 answers null; every other command is echoed as [code, header, data].
CTqData* EchoOrNull(CTqConnection* connection, int code, CTqData* data, CTqData* header) {
    // Every code but 99 keeps its header and data visible in the answer, which the table below
    // relies on.
    return code == 99 ? nullptr : TestHost::Echo(connection, code, data, header);
}

TEST_F(ListenerTest, FillsInTheHeaderAndServesMissingPartsWithDefaults) {
    DataPtr tag = MakeTag(42);
    // The elements run from 100 to 109, so the expected text shows which slots the listener
    // overwrites: 103 to 106 give way to the address, reply number, name and client number, while
    // 107 to 109 stay. With two elements the header grows to seven and slot 2 is left empty.
    DataPtr tenElements = MakeArrayOf(10, 100);
    DataPtr twoElements = MakeArrayOf(2, 100);
    CTqData payload("payload");
    const RequestCase cases[] = {
        {"header of 10 elements",
         [&](TestClient& c) { c.SendRequest(tag.get(), 5, tenElements.get(), &payload); },
         R"([87, [87, [0, 42], [5, [100, 101, 102, "127.0.0.1", 42, "hdr", 8, 107, 108, 109], "payload"]], -])"},
        {"header of 2 elements",
         [&](TestClient& c) { c.SendRequest(tag.get(), 5, twoElements.get(), &payload); },
         R"([87, [87, [0, 42], [5, [100, 101, -, "127.0.0.1", 42, "hdr", 8], "payload"]], -])"},
        {"no header", [&](TestClient& c) { c.SendRequest(tag.get(), 5, nullptr, &payload); },
         R"([87, [87, [0, 42], [5, [-, -, -, "127.0.0.1", 42, "hdr", 8], "payload"]], -])"},
        {"no reply tag", [&](TestClient& c) { c.SendRequest(nullptr, 5, nullptr, nullptr); },
         R"([87, [87, -, [5, [-, -, -, "127.0.0.1", 0, "hdr", 8], -]], -])"},
        {"request without element 2",
         [&](TestClient& c) {
             // Sends [0, tag] without a command. The code then reads as 0 and the data as empty,
             // but the header is still made and the reply number 42 still filled in.
             CTqData request;
             request.AddDataToArray(0, 0);
             request.AddDataToArray(1, tag.get());
             c.Send(request, 0);
         },
         R"([87, [87, [0, 42], [0, [-, -, -, "127.0.0.1", 42, "hdr", 8], -]], -])"},
        {"null result", [&](TestClient& c) { c.SendRequest(tag.get(), 99, nullptr, &payload); },
         R"([87, [87, [0, 42], -], -])"},
    };
    StartListener(EchoOrNull);
    // The name "hdr" and the number 8 are chosen to be recognised in header slots 5 and 6 of every
    // answer.
    std::unique_ptr<TestClient> client = Greeted(8, "hdr");
    for (const RequestCase& request : cases) {
        SCOPED_TRACE(request.label);
        request.send(*client);
        DataPtr response = client->Read();
        EXPECT_EQ(Describe(*response), request.response);
    }
}

TEST_F(ListenerTest, AnswersConcurrentRequestsInTheOrderTheyFinish) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    Gate firstMayFinish;
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        if (code == 1) {
            EXPECT_TRUE(firstMayFinish.Wait());
        }
        return TestHost::Echo(connection, code, data, header);
    });
    std::unique_ptr<TestClient> client = Greeted(1, "c");
    DataPtr slowTag = MakeTag(1);
    DataPtr quickTag = MakeTag(2);
    client->SendRequest(slowTag.get(), 1, nullptr, nullptr);
    client->SendRequest(quickTag.get(), 2, nullptr, nullptr);

    EXPECT_EQ(ReplyNumber(*client->Read()), 2);
    firstMayFinish.Open();
    EXPECT_EQ(ReplyNumber(*client->Read()), 1);
}

TEST_F(ListenerTest, PoolGrowsToTheLargestBurstAndNoFurther) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    constexpr int kBurst = 6;
    std::atomic<int> inService{0};
    Gate bursts[2];
    // The code names the burst; every request of a burst is held until all
    // of them are in service at once.
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        ++inService;
        EXPECT_TRUE(bursts[code].Wait());
        --inService;
        return TestHost::Echo(connection, code, data, header);
    });
    std::unique_ptr<TestClient> client = Greeted(1, "c");
    ASSERT_TRUE(WaitUntil(AllWorkersIdle));
    int before = CTqListenerTestHelper::Workers().workers;

    for (int burst = 0; burst < 2; ++burst) {
        SCOPED_TRACE(burst);
        DataPtr tag = MakeTag(burst);
        for (int i = 0; i < kBurst; ++i) client->SendRequest(tag.get(), burst, nullptr, nullptr);
        EXPECT_TRUE(WaitUntil([&] { return inService == kBurst; }));
        bursts[burst].Open();
        for (int i = 0; i < kBurst; ++i) EXPECT_EQ(ReplyNumber(*client->Read()), burst);
        ASSERT_TRUE(WaitUntil(AllWorkersIdle));
        EXPECT_EQ(CTqListenerTestHelper::Workers().workers, std::max(before, kBurst));
    }
}

TEST_F(ListenerTest, ShutdownDoesNotWaitForARequestInService) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    Gate entered;
    std::atomic<bool> sawShutdown{false};
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        entered.Open();
        sawShutdown = host->WaitForCount(HostEvent::kShutdown, 1);
        // The record outlives its connection thread while the request runs.
        EXPECT_STREQ(connection->m_clientName, "leaving");
        return TestHost::Echo(connection, code, data, header);
    });
    std::unique_ptr<TestClient> client = Greeted(3, "leaving");
    DataPtr tag = MakeTag(1);
    client->SendRequest(tag.get(), 1, nullptr, nullptr);
    ASSERT_TRUE(entered.Wait());
    client->Close();

    EXPECT_TRUE(WaitUntil([&] { return sawShutdown.load(); }));
    EXPECT_TRUE(WaitUntil(AllWorkersIdle));
    EXPECT_TRUE(WaitUntil([&] { return Records().clients == 0; }));
    EXPECT_EQ(host->Count(HostEvent::kShutdown), 1);
}

TEST_F(ListenerTest, DestructionClosesConnectionsWithoutShutdownCallbacks) {
    StartListener();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int i = 1; i <= 3; ++i) clients.push_back(Greeted(i, "c"));
    ASSERT_TRUE(WaitUntil([&] { return Records().clients == 3; }));

    auto start = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_GE(std::chrono::steady_clock::now() - start, 500ms);

    for (auto& client : clients) EXPECT_TRUE(client->ReadsClosed());
    EXPECT_EQ(host->Count(HostEvent::kShutdown), 0);
}

TEST_F(ListenerTest, NoCallbackAfterDestructionWhileClientsKeepComing) {
    StartListener();
    std::atomic<bool> stop{false};
    std::thread arrivals([&] {
        constexpr std::size_t kOpenAtOnce = 32;
        std::vector<std::unique_ptr<CBasicSocket>> open;
        while (!stop) {
            auto client = std::make_unique<CBasicSocket>();
            // Once the listener is gone connects fail, and the loop goes on trying until stop is
            // set.
            if (client->ConnectToServer(kLoopback, nullptr, port) != 0) continue;
            CTqData hello("arriving");
            // Sent with code 1, this makes a hello with the name as data and the number as code.
            hello.SendData(client.get(), 1);
            DataPtr tag = MakeTag(1);
            CTqData request;
            // Only the tag is set, so the request has no command and is served with code 0.
            request.AddDataToArray(1, tag.get());
            request.SendData(client.get(), 0);
            open.push_back(std::move(client));
            // Keeps the newest 32 connections open and drops the oldest, so that live connections
            // exist whenever the destruction begins.
            if (open.size() > kOpenAtOnce) open.erase(open.begin());
            // Paced: beyond the backlog of 5, connects stall in retransmits.
            std::this_thread::sleep_for(1ms);
        }
    });
    // Waits until traffic is flowing before the listener is destroyed. It is an EXPECT because an
    // ASSERT would return while the thread is still joinable, and destroying such a std::thread
    // ends the process.
    EXPECT_TRUE(host->WaitForCount(HostEvent::kAccept, 20));
    listener.reset();
    // Read as soon as the destructor has returned. A callback that runs in the 50 ms after that,
    // while clients still try to connect, would change the counts compared at the end.
    int accepts = host->Count(HostEvent::kAccept);
    int shutdowns = host->Count(HostEvent::kShutdown);
    std::this_thread::sleep_for(50ms);
    stop = true;
    arrivals.join();
    EXPECT_EQ(host->Count(HostEvent::kAccept), accepts);
    EXPECT_EQ(host->Count(HostEvent::kShutdown), shutdowns);
}

TEST_F(ListenerTest, DestructionWaitsForARunningCommandCallback) {
    Gate entered;
    Gate mayReturn;
    std::atomic<bool> returned{false};
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        entered.Open();
        EXPECT_TRUE(mayReturn.Wait());
        // Read after the destruction has begun, so it also shows that the record is still there
        // for a running callback.
        EXPECT_EQ(connection->m_clientNumber, 4);
        returned = true;
        return TestHost::Echo(connection, code, data, header);
    });
    std::unique_ptr<TestClient> client = Greeted(4, "c");
    DataPtr tag = MakeTag(1);
    client->SendRequest(tag.get(), 1, nullptr, nullptr);
    ASSERT_TRUE(entered.Wait());

    std::atomic<bool> destroyed{false};
    // The destruction needs a thread of its own, because it blocks until the callback returns and
    // this thread has to open the gate.
    std::thread destroyer([&] {
        listener.reset();
        destroyed = true;
    });
    std::this_thread::sleep_for(700ms);  // past the destructor's pause
    // Only now does this say anything: before the pause is over, destroyed would be false even if
    // the destructor ignored the callback.
    EXPECT_FALSE(destroyed);
    // Must come before the join, or the join would wait for a destructor that waits for this gate.
    mayReturn.Open();
    destroyer.join();
    EXPECT_TRUE(returned);
    // The answer to a force-closed connection is dropped.
    EXPECT_TRUE(client->ReadsClosed());
}

// Large answers that a peer which never reads cannot take: bytes that the
// compact form cannot pack, so each frame is larger than the socket buffers
// (zeros would pack to about 130 KB and could fit, leaving a worker idle).
constexpr int kLargeAnswerBytes = 8 * 1024 * 1024;

// Made once, on first use. Several workers may call this at the same moment, and C++ lets only one
// of them run the initialiser while the others wait. The fixed seed gives the same bytes in every
// run.
const std::vector<char>& UnpackableBytes() {
    static const std::vector<char> bytes = [] {
        std::vector<char> b(kLargeAnswerBytes);
        std::minstd_rand random(7);
        for (char& c : b) c = char(random());
        return b;
    }();
    return bytes;
}

TEST_F(ListenerTest, PeerThatDoesNotReadBlocksNeitherOthersNorDestruction) {
    std::atomic<int> largeAnswers{0};
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        if (code != 1) return TestHost::Echo(connection, code, data, header);
        ++largeAnswers;
        return new CTqData(kLargeAnswerBytes, UnpackableBytes().data());
    });
    constexpr int kRequests = 3;
    std::unique_ptr<TestClient> stalled = Greeted(1, "stalled");
    // A small receive buffer, so that the answers cannot all be taken in.
    int receiveBytes = 64 * 1024;
    stalled->Socket().SetSockOpt(SO_RCVBUF, reinterpret_cast<const char*>(&receiveBytes),
                                 int(sizeof receiveBytes), SOL_SOCKET);
    DataPtr tag = MakeTag(1);
    for (int i = 0; i < kRequests; ++i) stalled->SendRequest(tag.get(), 1, nullptr, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return largeAnswers == kRequests; }));

    std::unique_ptr<TestClient> other = Greeted(2, "other");
    DataPtr otherTag = MakeTag(7);
    other->SendRequest(otherTag.get(), 2, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*other->Read()), 7);

    // With the answers' 60-second linger waited for, this would take minutes.
    auto start = std::chrono::steady_clock::now();
    listener.reset();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
    EXPECT_TRUE(WaitUntil(AllWorkersIdle));
}

TEST_F(ListenerTest, ServesWithoutNewThreadsWhenNoneCanBeMadeAndAcceptsAgainAfter) {
    if (TestEngineIsEvents()) GTEST_SKIP() << "the event engine starts no thread per client";
    StartListener();
    std::unique_ptr<TestClient> first = Greeted(1, "first");
    ASSERT_TRUE(WaitUntil([&] { return Records().waitingInAccept == 1; }));
    CTqListenerTestHelper::FailThreadStarts(EAGAIN);

    // Without an idle worker the request is served on the connection thread.
    DataPtr tag = MakeTag(1);
    first->SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*first->Read()), 1);
    // A client for whom the next acceptor cannot start is closed at once, and
    // the acceptor stays: accepting does not end.
    TestClient shed(port);
    EXPECT_TRUE(shed.ReadsClosed());
    EXPECT_TRUE(WaitUntil([&] {
        RecordCounts counts = Records();
        return counts.records == 2 && counts.waitingInAccept == 1;
    }));
    CTqListenerTestHelper::FailThreadStarts(0);
    std::unique_ptr<TestClient> second = Greeted(2, "second");
    second->SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*second->Read()), 1);
    EXPECT_EQ(host->Count(HostEvent::kAccept), 2);
}

TEST_F(ListenerTest, ConnectionEndsAtAFrameLongerThanTheLimit) {
    StartListener(TestHost::Echo, 1024);
    std::unique_ptr<TestClient> client = Greeted(1, "c");
    DataPtr tag = MakeTag(1);
    CTqData small(100, nullptr);
    // Fits within 1024 bytes together with the request around it, so the limit does not stand in
    // the way of ordinary requests.
    client->SendRequest(tag.get(), 1, nullptr, &small);
    EXPECT_EQ(ReplyNumber(*client->Read()), 1);

    std::string bytes(2000, '\0');
    // Varied bytes (0, 7, 14 and so on, modulo 251) keep the compact form from packing the 2000
    // bytes to below the limit, as it could with zeros.
    for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 % 251);
    CTqData large(int(bytes.size()), bytes.data());
    client->SendRequest(tag.get(), 1, nullptr, &large);
    EXPECT_TRUE(client->ReadsClosed());
    EXPECT_TRUE(host->WaitForCount(HostEvent::kShutdown, 1));

    // A limit changed while the listener runs holds for the reads that begin
    // afterwards.
    listener->SetMaxPayloadBytes(4096);
    std::unique_ptr<TestClient> later = Greeted(2, "d");
    // The same value that ended the first connection now passes, so the new limit alone makes the
    // difference.
    later->SendRequest(tag.get(), 1, nullptr, &large);
    EXPECT_EQ(ReplyNumber(*later->Read()), 1);
}

TEST(ListenerLifecycle, SeveralListenersServeSideBySide) {
    auto answerWith = [](const char* label) {
        // Each command gets a newly made answer; the handler keeps nothing of it.
        return [label](CTqConnection*, int, CTqData*, CTqData*) { return new CTqData(label); };
    };
    TestHost hostOne(answerWith("one"));
    TestHost hostTwo(answerWith("two"));
    // Held by pointer so that it can be destroyed in the middle of the test while the other goes
    // on running. The hosts are declared before both listeners and so outlive them.
    auto one = std::make_unique<CTqListener>();
    CTqListener two;
    ASSERT_EQ(hostOne.Start(*one), 0);
    ASSERT_EQ(hostTwo.Start(two), 0);
    EXPECT_NE(one->GetListeningPort(), two.GetListeningPort());

    TestClient clientOne(one->GetListeningPort());
    TestClient clientTwo(two.GetListeningPort());
    clientOne.SendHello(1, "c1");
    clientTwo.SendHello(2, "c2");
    DataPtr tag = MakeTag(1);
    clientOne.SendRequest(tag.get(), 1, nullptr, nullptr);
    clientTwo.SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_EQ(Describe(*clientOne.Read()), R"([87, [87, [0, 1], "one"], -])");
    EXPECT_EQ(Describe(*clientTwo.Read()), R"([87, [87, [0, 1], "two"], -])");

    one.reset();
    EXPECT_TRUE(clientOne.ReadsClosed());
    // The connection made before the first listener went is still served, so destroying one
    // listener leaves the other's connections and the shared workers alone.
    clientTwo.SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_EQ(Describe(*clientTwo.Read()), R"([87, [87, [0, 1], "two"], -])");
}

TEST(ListenerLifecycle, StartupRefusesWhatItCannotServe) {
    TestHost host;
    auto command = [](CTqConnection*, int, CTqData*, CTqData*, int*) -> CTqData* {
        return nullptr;
    };
    auto connection = [](CTqConnection*) {};
    CTqListener unnamed;
    EXPECT_EQ(unnamed.Startup(nullptr, nullptr, 0, connection, connection, command), EINVAL);
    CTqListener uncalled;
    EXPECT_EQ(uncalled.Startup(nullptr, "", 0, connection, connection, nullptr), EINVAL);
    EXPECT_EQ(uncalled.Startup(nullptr, "", 0, nullptr, connection, command), EINVAL);

    CTqListener twice;
    ASSERT_EQ(host.Start(twice), 0);
    const int port = twice.GetListeningPort();
    EXPECT_EQ(host.Start(twice), EALREADY);
    EXPECT_EQ(twice.GetListeningPort(), port) << "the running listener is left as it was";

    CTqListener failed;
    EXPECT_EQ(host.Start(failed, port), EADDRINUSE);
    EXPECT_EQ(host.Start(failed), EALREADY) << "a listener starts once";
}

// The destructor would wait for the very callback it is called from.
TEST(ListenerLifecycleDeathTest, DestroyingItFromItsOwnCallbackEndsTheProcessWithTheReason) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            static CTqListener* listener = new CTqListener();
            TestHost host([](CTqConnection*, int, CTqData*, CTqData*) -> CTqData* {
                delete listener;
                return nullptr;
            });
            host.Start(*listener);
            TestClient client(listener->GetListeningPort());
            client.SendHello(1, "c");
            client.SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
            client.Read();
        },
        ::testing::ExitedWithCode(VxExitStatus(VxErrBadUse)),
        "~CTqListener called from one of the listener's own callbacks");
}

TEST(ListenerLifecycle, IdleAndFailedListenersDestroyCleanly) {
    // Never started, so its destructor runs at the end of the test with nothing to close.
    CTqListener idle;
    EXPECT_EQ(idle.GetListeningPort(), 0);

    TestHost host;
    CTqListener first;
    ASSERT_EQ(host.Start(first), 0);
    CTqListener second;
    // Asks for the port that the first listener holds. The system's error comes back from Start,
    // and the port reads as 0, the same as for a listener never started.
    EXPECT_EQ(host.Start(second, first.GetListeningPort()), EADDRINUSE);
    EXPECT_EQ(second.GetListeningPort(), 0);
}

}  // namespace
