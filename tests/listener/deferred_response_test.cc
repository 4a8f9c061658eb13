// Commands answered later than their callback's return, through
// CTqListener::DeferResponse: from another thread, from inside the callback,
// after the listener has gone, and what they hold meanwhile.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "listener_test_helper.h"
#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"

namespace {

// Commands that a host took to answer later, with what to answer.
class PendingAnswers {
  public:
    void Add(CTqDeferredResponse* response, CTqData* answer) {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_pending.push_back({response, answer});
    }
    int Count() {
        std::lock_guard<std::mutex> hold(m_mutex);
        return int(m_pending.size());
    }
    // Completes every pending command, on the calling thread.
    void CompleteAll() {
        std::vector<Pending> pending;
        {
            std::lock_guard<std::mutex> hold(m_mutex);
            pending.swap(m_pending);
        }
        for (Pending& p : pending) p.response->Complete(p.answer);
    }

  private:
    struct Pending {
        CTqDeferredResponse* response;
        CTqData* answer;
    };
    std::mutex m_mutex;
    std::vector<Pending> m_pending;
};

class DeferredResponseTest : public ::testing::Test {
  protected:
    void TearDown() override {
        listener.reset();
        pending.CompleteAll();  // answers to a listener that has gone are dropped
    }

    // Code 1 is deferred with its echo as the answer, anything else echoed.
    void StartDeferring(const std::function<void(CTqListener&)>& configure = {}) {
        host = std::make_unique<TestHost>([this](CTqConnection* connection, int code, CTqData* data,
                                                 CTqData* header) -> CTqData* {
            CTqData* echo = TestHost::Echo(connection, code, data, header);
            if (code != 1) return echo;
            CTqDeferredResponse* response = CTqListener::DeferResponse();
            EXPECT_NE(response, nullptr);
            EXPECT_EQ(CTqListener::DeferResponse(), nullptr);  // once per command
            pending.Add(response, echo);
            return nullptr;
        });
        listener = std::make_unique<CTqListener>();
        if (configure) configure(*listener);
        ASSERT_EQ(host->Start(*listener), 0);
    }

    std::unique_ptr<TestClient> Greeted(int number) {
        int accepted = host->Count(HostEvent::kAccept);
        auto client = std::make_unique<TestClient>(listener->GetListeningPort());
        client->SendHello(number, "deferring");
        EXPECT_TRUE(host->WaitForCount(HostEvent::kAccept, accepted + 1));
        return client;
    }

    PendingAnswers pending;
    std::unique_ptr<TestHost> host;
    std::unique_ptr<CTqListener> listener;
};

// Deferred commands hold no worker: with a share of two workers, twenty of
// them wait for their answers while other commands are still served, and
// every answer reaches its own request once the host gives it.
TEST_F(DeferredResponseTest, AnswersComeLaterFromAnotherThreadWithoutHoldingWorkers) {
    StartDeferring([](CTqListener& l) { l.SetWorkerShare(2); });
    std::unique_ptr<TestClient> client = Greeted(1);
    for (int i = 0; i < 20; ++i) {
        DataPtr tag = MakeTag(100 + i);
        client->SendRequest(tag.get(), 1, nullptr, nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] { return pending.Count() == 20; }));
    std::unique_ptr<TestClient> other = Greeted(2);
    DataPtr tag = MakeTag(7);
    other->SendRequest(tag.get(), 2, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*other->Read()), 7);

    std::thread answering([&] { pending.CompleteAll(); });
    answering.join();
    std::vector<int> answered;
    for (int i = 0; i < 20; ++i) {
        DataPtr answer = client->Read();
        answered.push_back(ReplyNumber(*answer));
        // [87, [87, tag, [code, header, data]], -]: each its own request's echo.
        EXPECT_EQ(Describe(*answer).rfind(
                      "[87, [87, [0, " + std::to_string(answered.back()) + "], [1, ", 0),
                  0u)
            << Describe(*answer);
    }
    std::sort(answered.begin(), answered.end());
    for (int i = 0; i < 20; ++i) EXPECT_EQ(answered[i], 100 + i);
}

// A Complete made before the callback returns (another thread was quick)
// is sent as the callback's result would be.
TEST_F(DeferredResponseTest, ACompleteBeforeTheCallbackReturnsIsSent) {
    host = std::make_unique<TestHost>(
        [](CTqConnection* connection, int code, CTqData* data, CTqData* header) -> CTqData* {
            CTqDeferredResponse* response = CTqListener::DeferResponse();
            response->Complete(TestHost::Echo(connection, code, data, header));
            return new CTqData(99);  // the deferred answer replaces it
        });
    listener = std::make_unique<CTqListener>();
    ASSERT_EQ(host->Start(*listener), 0);
    std::unique_ptr<TestClient> client = Greeted(1);
    for (int i = 0; i < 50; ++i) {
        DataPtr tag = MakeTag(i);
        client->SendRequest(tag.get(), 3, nullptr, nullptr);
        DataPtr answer = client->Read();
        EXPECT_EQ(ReplyNumber(*answer), i);
        EXPECT_EQ(Describe(*answer).find("99"), std::string::npos) << Describe(*answer);
    }
}

TEST_F(DeferredResponseTest, DeferringOutsideACommandCallbackGivesNull) {
    EXPECT_EQ(CTqListener::DeferResponse(), nullptr);
}

// A deferred command counts as in service until its answer: at the bound,
// the connection is not read further.
TEST_F(DeferredResponseTest, DeferredCommandsCountAsInService) {
    constexpr int kBound = 3;
    StartDeferring([](CTqListener& l) { l.SetMaxCommandsInService(kBound); });
    std::unique_ptr<TestClient> client = Greeted(1);
    for (int i = 0; i < 2 * kBound; ++i) {
        DataPtr tag = MakeTag(i);
        client->SendRequest(tag.get(), 1, nullptr, nullptr);
    }
    ASSERT_TRUE(WaitUntil([&] { return pending.Count() == kBound; }));
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(pending.Count(), kBound);
    pending.CompleteAll();
    ASSERT_TRUE(WaitUntil([&] { return pending.Count() == kBound; }));
    pending.CompleteAll();
    std::vector<int> answered;
    for (int i = 0; i < 2 * kBound; ++i) answered.push_back(ReplyNumber(*client->Read()));
    std::sort(answered.begin(), answered.end());
    for (int i = 0; i < 2 * kBound; ++i) EXPECT_EQ(answered[i], i);
}

}  // namespace
