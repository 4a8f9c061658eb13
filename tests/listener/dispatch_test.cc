// The listener's commands under concurrent load: responses whole and matched
// to their requests, and commands that block holding back no one else.
#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"
#include "value/value.h"

namespace {

// A running listener and its host; the listener goes first.
class DispatchTest : public ::testing::Test {
  protected:
    void StartListener(TestHost::Handler handler = TestHost::Echo) {
        host = std::make_unique<TestHost>(std::move(handler));
        listener = std::make_unique<CTqListener>();
        ASSERT_EQ(host->Start(*listener), 0);
        port = listener->GetListeningPort();
    }

    std::unique_ptr<TestClient> Greeted(int number) {
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(number, "dispatch");
        return client;
    }

    void TearDown() override { listener.reset(); }

    std::unique_ptr<TestHost> host;
    std::unique_ptr<CTqListener> listener;
    int port = 0;
};

// The data an echoed response carries back, [87, [87, tag, [code, header,
// data]], -]; "?" when it is not a string there.
std::string EchoedText(CTqData& message) {
    data_any* envelope = message.GetOrnDataPtr();
    data_any* response = VxIsArray(envelope) ? VxArrayElement(envelope, 1) : nullptr;
    data_any* result = VxIsArray(response) ? VxArrayElement(response, 2) : nullptr;
    data_any* data = VxIsArray(result) ? VxArrayElement(result, 2) : nullptr;
    return VxIsString(data) ? std::string(VxAsString(data)->text) : "?";
}

// Request number n of a connection carries its own text, of a length that
// goes from a few bytes to a few kilobytes, so frames fall on every side of
// the connection's read buffer.
std::string RequestText(int connection, int n) {
    std::string text = "c" + std::to_string(connection) + "n" + std::to_string(n) + ":";
    return text + std::string(std::size_t((connection * 37 + n * 211) % 3000), char('a' + n % 26));
}

// 64 connections, each with 8 requests in flight at a time: every response
// is the echo of one request of its connection, none is lost, none repeated.
TEST_F(DispatchTest, ResponsesAreWholeAndMatchedUnderManyConnectionsInFlight) {
    constexpr int kConnections = 64;
    constexpr int kInFlight = 8;
    constexpr int kRounds = 6;
    StartListener();
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < kConnections; ++c) clients.push_back(Greeted(c + 1));
    std::vector<std::string> faults(kConnections);
    std::vector<std::thread> threads;
    for (int c = 0; c < kConnections; ++c) {
        threads.emplace_back([&, c] {
            TestClient& client = *clients[std::size_t(c)];
            for (int round = 0; round < kRounds; ++round) {
                std::map<int, std::string> waiting;
                for (int i = 0; i < kInFlight; ++i) {
                    int n = round * kInFlight + i;
                    waiting[n] = RequestText(c, n);
                    DataPtr tag = MakeTag(n);
                    CTqData data(waiting[n].c_str());
                    client.SendRequest(tag.get(), 1, nullptr, &data);
                }
                for (int i = 0; i < kInFlight; ++i) {
                    DataPtr response = client.Read();
                    int n = ReplyNumber(*response);
                    auto sent = waiting.find(n);
                    if (sent == waiting.end()) {
                        faults[std::size_t(c)] = "unexpected response " + Describe(*response);
                        return;
                    }
                    if (EchoedText(*response) != sent->second) {
                        faults[std::size_t(c)] = "response " + std::to_string(n) + " torn";
                        return;
                    }
                    waiting.erase(sent);
                }
            }
        });
    }
    for (std::thread& thread : threads) thread.join();
    for (int c = 0; c < kConnections; ++c) EXPECT_EQ(faults[std::size_t(c)], "") << "client " << c;
}

// Commands that block in the host hold their workers and nothing else: the
// other connections' commands are answered meanwhile, and the blocked ones
// once they may go on.
TEST_F(DispatchTest, ACommandThatBlocksDoesNotDelayOtherConnections) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    constexpr int kBlockedCode = 3;
    constexpr int kBlocked = 4;
    constexpr int kOthers = 8;
    constexpr int kRequestsEach = 20;
    Gate mayFinish;
    std::atomic<int> blocked{0};
    StartListener([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        if (code == kBlockedCode) {
            ++blocked;
            EXPECT_TRUE(mayFinish.Wait());
        }
        return TestHost::Echo(connection, code, data, header);
    });
    std::vector<std::unique_ptr<TestClient>> blockers;
    DataPtr blockedTag = MakeTag(1000);
    for (int b = 0; b < kBlocked; ++b) {
        blockers.push_back(Greeted(100 + b));
        blockers.back()->SendRequest(blockedTag.get(), kBlockedCode, nullptr, nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] { return blocked == kBlocked; }));

    std::vector<std::unique_ptr<TestClient>> others;
    for (int c = 0; c < kOthers; ++c) others.push_back(Greeted(c + 1));
    for (int n = 0; n < kRequestsEach; ++n) {
        for (auto& client : others) {
            DataPtr tag = MakeTag(n);
            client->SendRequest(tag.get(), 1, nullptr, nullptr);
        }
        for (auto& client : others) EXPECT_EQ(ReplyNumber(*client->Read()), n);
    }
    EXPECT_FALSE(mayFinish.IsOpen());

    mayFinish.Open();
    for (auto& blocker : blockers) EXPECT_EQ(ReplyNumber(*blocker->Read()), 1000);
}

}  // namespace
