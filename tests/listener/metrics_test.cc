// What CTqListener::GetMetrics counts, after known traffic: connections,
// commands and bytes each way, why connections ended, and the workers.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>

#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"

namespace {

TqListenerMetrics MetricsOf(CTqListener& listener) {
    TqListenerMetrics metrics;
    listener.GetMetrics(&metrics);
    return metrics;
}

TEST(ListenerMetrics, CountConnectionsCommandsAndBytesEachWay) {
    TestHost host;
    CTqListener listener;
    ASSERT_EQ(host.Start(listener), 0);
    EXPECT_EQ(MetricsOf(listener).connectionsTotal, 0);

    auto client = std::make_unique<TestClient>(listener.GetListeningPort());
    CTqData name("counted");
    std::string frames = EnvelopeFrame(name.GetOrnDataPtr(), 7);  // the hello
    for (int i = 0; i < 3; ++i) {
        CTqData data(i);
        frames +=
            EnvelopeFrame(MakeRequest(MakeTag(i).get(), 1, nullptr, &data)->GetOrnDataPtr(), 0);
    }
    client->SendRaw(frames);
    long long answered = 0;
    for (int i = 0; i < 3; ++i) {
        DataPtr answer = client->Read();  // in the order the workers finish
        DataPtr response(answer->GetElement(1));
        answered += std::int64_t(EnvelopeFrame(response->GetOrnDataPtr(), 87).size());
    }
    TqListenerMetrics metrics = MetricsOf(listener);
    EXPECT_EQ(metrics.connectionsOpen, 1);
    EXPECT_EQ(metrics.connectionsTotal, 1);
    EXPECT_EQ(metrics.commandsTotal, 3);
    EXPECT_EQ(metrics.bytesReceivedTotal, std::int64_t(frames.size()));
    // Each answer's frame, [87, response, -] as the client got it.
    EXPECT_EQ(metrics.bytesSentTotal, answered);
    EXPECT_EQ(metrics.outputQueuedBytes, 0);

    client.reset();
    ASSERT_TRUE(host.WaitForCount(HostEvent::kShutdown, 1));
    auto tooLarge = std::make_unique<TestClient>(listener.GetListeningPort());
    tooLarge->SendRaw(std::string("\x7F\xFF\xFF\xFF", 4));
    EXPECT_TRUE(tooLarge->ReadsClosed());
    ASSERT_TRUE(host.WaitForCount(HostEvent::kShutdown, 2));
    ASSERT_TRUE(WaitUntil([&] { return MetricsOf(listener).connectionsOpen == 0; }));
    metrics = MetricsOf(listener);
    EXPECT_EQ(metrics.connectionsTotal, 2);
    EXPECT_EQ(metrics.connectionsClosedTotal[tqClosedByPeer], 1);
    EXPECT_EQ(metrics.connectionsClosedTotal[tqClosedFrameTooLarge], 1);
    EXPECT_EQ(metrics.commandsTotal, 3) << "counts stay once their connections are gone";
    EXPECT_EQ(metrics.bytesReceivedTotal, std::int64_t(frames.size()));
    EXPECT_STREQ(CTqListener::CloseReasonName(tqClosedFrameTooLarge), "frame too large");
    EXPECT_STREQ(CTqListener::CloseReasonName(tqCloseReasons), "");
}

TEST(ListenerMetrics, CountTheWorkersAListenerHoldsAndTheCommandsThatWait) {
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    Gate unblock;
    std::atomic<int> running{0};
    TestHost host([&](CTqConnection* connection, int code, CTqData* data, CTqData* header) {
        ++running;
        EXPECT_TRUE(unblock.Wait());
        return TestHost::Echo(connection, code, data, header);
    });
    CTqListener listener;
    listener.SetWorkerShare(2);
    ASSERT_EQ(host.Start(listener), 0);
    TestClient client(listener.GetListeningPort());
    client.SendHello(1, "blocked");
    for (int i = 0; i < 5; ++i) client.SendRequest(MakeTag(i).get(), 1, nullptr, nullptr);
    ASSERT_TRUE(WaitUntil([&] { return MetricsOf(listener).commandsWaiting == 3; }));
    TqListenerMetrics metrics = MetricsOf(listener);
    EXPECT_EQ(metrics.workersBusy, 2);
    EXPECT_GE(metrics.workersTotal, 2);
    EXPECT_GT(metrics.memoryHeldBytes, 0);
    unblock.Open();
    for (int i = 0; i < 5; ++i) client.Read();
    ASSERT_TRUE(WaitUntil([&] { return MetricsOf(listener).workersBusy == 0; }));
    EXPECT_EQ(MetricsOf(listener).commandsWaiting, 0);
}

}  // namespace
