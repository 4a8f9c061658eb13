// The TqListener object with clients over loopback: its events, and the
// round trip of each command through CommandNotification and
// CommandResponse, driven through the table and by names.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation_test_support.h"
#include "automation/object_handles.h"
#include "listener/test_client.h"
#include "support/wait.h"

namespace {

// The answer element of a response as the client reads it, [87, [87, tag,
// answer], -], described.
std::string AnswerOf(CTqData& message) {
    DataPtr response(message.GetElement(1));
    DataPtr answer(response->GetElement(2));
    return Describe(*answer);
}

// A started object with one sink; the sink answers through the driver
// under test when the test gives it something to say.
class CommandExchangeTest : public ::testing::TestWithParam<CDriver*> {
  protected:
    void SetUp() override {
        sink = CEventSink::Create([this](const ListenerEvent& event) { OnCommand(event); });
        ASSERT_NE(sink->ConnectTo(object.get()), 0u);
        port = StartOnAnyPort(object.get());
        ASSERT_NE(port, 0);
    }

    CDriver& driver() { return *GetParam(); }

    // Answers every command inside its handler with "answer:<code>", the
    // given number of times, when answerInside is set.
    void OnCommand(const ListenerEvent& event) {
        for (int i = 0; i < answersInside; ++i) {
            std::string text = "answer" + std::to_string(i) + ":" + std::to_string(event.code);
            EXPECT_EQ(driver().CommandResponse(object.get(), event.handle, text), S_OK);
        }
    }

    std::unique_ptr<TestClient> Greeted(int number, const char* name) {
        int accepted = sink->Count(kDispidAcceptNotification);
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(number, name);
        EXPECT_TRUE(sink->WaitForCount(kDispidAcceptNotification, accepted + 1));
        return client;
    }

    // Sends command code with data and returns the answer it gets.
    std::string Exchange(TestClient& client, int code, CTqData* data = nullptr) {
        client.SendRequest(MakeTag(code).get(), code, nullptr, data);
        DataPtr message = client.Read();
        return AnswerOf(*message);
    }

    std::atomic<int> answersInside{1};
    Ref<ITqListener> object = NewListenerObject();
    Ref<CEventSink> sink;
    int port = 0;
};

TEST_P(CommandExchangeTest, HelloAndCloseGiveAcceptAndShutdown) {
    auto client = Greeted(7, "abc");
    ListenerEvent accept = sink->Get(kDispidAcceptNotification, 0);
    EXPECT_EQ(accept.name, "abc");
    EXPECT_EQ(accept.number, 7);
    EXPECT_TRUE(accept.hadResult) << "declared with a result";
    client->Close();
    ASSERT_TRUE(sink->WaitForCount(kDispidShutdownNotification, 1));
    ListenerEvent shutdown = sink->Get(kDispidShutdownNotification, 0);
    EXPECT_EQ(shutdown.name, "abc");
    EXPECT_EQ(shutdown.number, 7);
    EXPECT_FALSE(shutdown.hadResult);

    // Closed before its hello: a shutdown with no name and -1, no accept.
    TestClient silent(port);
    silent.Close();
    ASSERT_TRUE(sink->WaitForCount(kDispidShutdownNotification, 2));
    ListenerEvent unnamed = sink->Get(kDispidShutdownNotification, 1);
    EXPECT_EQ(unnamed.name, "");
    EXPECT_EQ(unnamed.number, -1);
    EXPECT_EQ(sink->Count(kDispidAcceptNotification), 1);
}

TEST_P(CommandExchangeTest, AnAnswerInsideTheHandlerReachesTheClient) {
    auto client = Greeted(3, "tester");
    DataPtr data = MakeArrayOf(2, 10);
    EXPECT_EQ(Exchange(*client, 5, data.get()), "\"answer0:5\"");

    ListenerEvent command = sink->Get(kDispidCommandNotification, 0);
    EXPECT_EQ(command.code, 5);
    EXPECT_EQ(command.data, "[10, 11]");
    // Elements 3 to 6 as the listener filled them; empty slots arrive as
    // VT_ERROR -1, which reads back as -1.
    EXPECT_EQ(command.header, "[-1, -1, -1, \"127.0.0.1\", 5, \"tester\", 3]");
    EXPECT_NE(command.handle, 0);
}

TEST_P(CommandExchangeTest, AMalformedRequestReachesTheSinkOnlyAsTheBridgeMakesIt) {
    auto client = Greeted(4, "odd");
    // A reply tag and a command that are not arrays: served with the
    // defaults of missing parts. A binary has no automation form.
    CTqData request;
    request.AddDataToArray(1, "not a tag");
    request.AddDataToArray(2, "not a command");
    client->Send(request, 0);
    DataPtr message = client->Read();
    EXPECT_EQ(AnswerOf(*message), "\"answer0:0\"");
    ListenerEvent command = sink->Get(kDispidCommandNotification, 0);
    EXPECT_EQ(command.code, 0);
    EXPECT_EQ(command.data, "-1");
    EXPECT_EQ(command.header, "[-1, -1, -1, \"127.0.0.1\", 0, \"odd\", 4]");

    CTqData binary(3, "\x01\x02\x03");
    EXPECT_EQ(Exchange(*client, 6, &binary), "\"answer0:6\"");
    EXPECT_EQ(sink->Get(kDispidCommandNotification, 1).data, "-1");
}

TEST_P(CommandExchangeTest, ALaterAnswerFromAnotherThreadAndTheNextCommandWaitsForIt) {
    answersInside = 0;
    auto first = Greeted(1, "first");
    auto second = Greeted(2, "second");
    first->SendRequest(MakeTag(1).get(), 11, nullptr, nullptr);
    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 1));
    second->SendRequest(MakeTag(1).get(), 22, nullptr, nullptr);
    std::this_thread::sleep_for(200ms);
    EXPECT_EQ(sink->Count(kDispidCommandNotification), 1) << "one command in exchange at a time";

    int handle = sink->Get(kDispidCommandNotification, 0).handle;
    std::thread([&] { driver().CommandResponse(object.get(), handle, "for the first"); }).join();
    DataPtr answer = first->Read();
    EXPECT_EQ(AnswerOf(*answer), "\"for the first\"");

    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 2));
    EXPECT_EQ(sink->Get(kDispidCommandNotification, 1).code, 22);
    std::thread([&] { driver().CommandResponse(object.get(), handle, "for the second"); }).join();
    answer = second->Read();
    EXPECT_EQ(AnswerOf(*answer), "\"for the second\"");
}

TEST_P(CommandExchangeTest, AnswersAreHandedOutOnceAndTheLatestWins) {
    auto client = Greeted(1, "c");
    EXPECT_EQ(Exchange(*client, 1), "\"answer0:1\"");
    int handle = sink->Get(kDispidCommandNotification, 0).handle;

    // Given while no command is in its exchange: dropped, so it cannot reach
    // the next command, which may be another client's.
    EXPECT_EQ(driver().CommandResponse(object.get(), handle, "stray"), S_OK);
    EXPECT_EQ(Exchange(*client, 2), "\"answer0:2\"");

    // Two answers to one command: the second replaces the first.
    answersInside = 2;
    EXPECT_EQ(Exchange(*client, 3), "\"answer1:3\"");

    // Neither of them is left for the next command, which waits for its own.
    answersInside = 0;
    client->SendRequest(MakeTag(4).get(), 4, nullptr, nullptr);
    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 4));
    EXPECT_EQ(driver().CommandResponse(object.get(), handle, "fourth"), S_OK);
    DataPtr answer = client->Read();
    EXPECT_EQ(AnswerOf(*answer), "\"fourth\"");
}

TEST_P(CommandExchangeTest, AHandleReachesItsObjectThroughAnyOther) {
    answersInside = 0;
    Ref<ITqListener> other = NewListenerObject();
    auto client = Greeted(1, "c");
    client->SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 1));
    int handle = sink->Get(kDispidCommandNotification, 0).handle;

    // Handles of no live object reach nothing, and still succeed.
    int gone = 0;
    {
        Ref<ITqListener> shortLived = NewListenerObject();
        auto spy = CEventSink::Create();
        spy->ConnectTo(shortLived.get());
        int shortPort = StartOnAnyPort(shortLived.get());
        TestClient probe(shortPort);
        probe.SendHello(1, "probe");
        probe.SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
        ASSERT_TRUE(spy->WaitForCount(kDispidCommandNotification, 1));
        gone = spy->Get(kDispidCommandNotification, 0).handle;
        EXPECT_NE(gone, handle);
        VARIANT empty;
        VariantInit(&empty);
        shortLived->CommandResponse(gone, empty);
    }
    for (int stale : {gone, 0, -1, handle + 1000}) {
        EXPECT_EQ(driver().CommandResponse(other.get(), stale, "stray"), S_OK);
        EXPECT_EQ(TqDeliverAnswer(stale, new CTqData(1)), CTqDelivery::kNoObject) << stale;
    }

    EXPECT_EQ(driver().CommandResponse(other.get(), handle, "through the other"), S_OK);
    DataPtr answer = client->Read();
    EXPECT_EQ(AnswerOf(*answer), "\"through the other\"");
}

TEST_P(CommandExchangeTest, EverySinkGetsEveryEventInTurn) {
    auto second = CEventSink::Create();
    ASSERT_NE(second->ConnectTo(object.get()), 0u);
    auto client = Greeted(7, "abc");
    ASSERT_TRUE(second->WaitForCount(kDispidAcceptNotification, 1));
    EXPECT_EQ(second->Get(kDispidAcceptNotification, 0).name, "abc");
    EXPECT_EQ(Exchange(*client, 9), "\"answer0:9\"");
    client->Close();
    ASSERT_TRUE(second->WaitForCount(kDispidShutdownNotification, 1));

    for (DISPID id :
         {kDispidAcceptNotification, kDispidCommandNotification, kDispidShutdownNotification}) {
        ListenerEvent one = sink->Get(id, 0), two = second->Get(id, 0);
        EXPECT_LT(one.sequence, two.sequence) << "in the order they were connected";
        EXPECT_EQ(one.handle, two.handle);
        EXPECT_EQ(one.number, two.number);
        EXPECT_EQ(one.header, two.header);
    }
}

TEST_P(CommandExchangeTest, ManyClientsEachGetTheirOwnAnswers) {
    constexpr int kClients = 6, kCommands = 25;
    std::vector<std::thread> threads;
    for (int c = 0; c < kClients; ++c) {
        threads.emplace_back([&, c] {
            TestClient client(port);
            client.SendHello(c + 1, "many");
            for (int i = 0; i < kCommands; ++i) {
                int code = (c + 1) * 1000 + i;
                client.SendRequest(MakeTag(i).get(), code, nullptr, nullptr);
                DataPtr message = client.Read();
                EXPECT_EQ(AnswerOf(*message), "\"answer0:" + std::to_string(code) + "\"");
                EXPECT_EQ(ReplyNumber(*message), i);
            }
        });
    }
    for (auto& thread : threads) thread.join();
    EXPECT_EQ(sink->Count(kDispidCommandNotification), kClients * kCommands);
}

INSTANTIATE_TEST_SUITE_P(Drivers, CommandExchangeTest,
                         ::testing::Values(&TableDriver(), &NameDriver()),
                         [](const auto& info) { return std::string(info.param->Name()); });

}  // namespace
