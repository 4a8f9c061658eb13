// The TqListener object's end while its listener is busy: a command that
// waits for an answer, an event that runs, a last reference released from
// inside an event; and the time limit on the answer.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>

#include "automation/automation_test_support.h"
#include "listener/test_client.h"
#include "support/wait.h"

namespace {

std::string AnswerOf(CTqData& message) {
    DataPtr response(message.GetElement(1));
    DataPtr answer(response->GetElement(2));
    return Describe(*answer);
}

// A command's client after the object went: it got an empty answer, or its
// connection was closed first.
void ExpectEmptyAnswerOrClose(TestClient& client) {
    DataPtr message = client.Read();
    if (!message->IsEmpty()) {
        EXPECT_EQ(AnswerOf(*message), "-");
    }
}

// Releases object on a thread of its own; false when that did not return
// within kPatience.
bool ReleasedInTime(ITqListener* object) {
    Gate released;
    std::thread releaser([&] {
        object->Release();
        released.Open();
    });
    bool inTime = released.Wait();
    releaser.join();
    return inTime;
}

class ObjectLifetimeTest : public ::testing::Test {
  protected:
    // onEvent is set before the listener's threads exist.
    void Start(CEventSink::CommandHandler handler = nullptr,
               std::function<void(DISPID)> onEvent = nullptr) {
        sink = CEventSink::Create(std::move(handler));
        sink->onEvent = std::move(onEvent);
        ASSERT_NE(sink->ConnectTo(object), 0u);
        port = StartOnAnyPort(object);
        ASSERT_NE(port, 0);
    }
    void TearDown() override {
        if (object != nullptr) object->Release();
    }

    ITqListener* object = NewListenerObject().release();  // the test's one reference
    Ref<CEventSink> sink;
    int port = 0;
};

TEST_F(ObjectLifetimeTest, ReleasingItFreesWaitingCommandsWithEmptyResults) {
    Start();  // the sink never answers
    TestClient first(port), second(port);
    first.SendHello(1, "first");
    second.SendHello(2, "second");
    first.SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 1));
    second.SendRequest(MakeTag(2).get(), 2, nullptr, nullptr);  // waits for the first

    EXPECT_TRUE(ReleasedInTime(std::exchange(object, nullptr)));
    EXPECT_EQ(sink->References(), 1u) << "the object let its sink go";
    EXPECT_EQ(sink->Count(kDispidCommandNotification), 1) << "the waiting one was not fired";
    ExpectEmptyAnswerOrClose(first);
    ExpectEmptyAnswerOrClose(second);
}

TEST_F(ObjectLifetimeTest, ReleasingItWaitsForTheEventThatRuns) {
    Gate inside;
    ITqListener* going = object;
    std::atomic<HRESULT> startedMeanwhile{S_OK};
    Start(nullptr, [&](DISPID id) {
        if (id != kDispidAcceptNotification) return;
        inside.Open();
        std::this_thread::sleep_for(300ms);
        // The release has begun and taken the listener away: a Start now
        // must not make another one.
        startedMeanwhile = going->Start();
    });
    TestClient client(port);
    client.SendHello(1, "slow");
    ASSERT_TRUE(inside.Wait());
    EXPECT_TRUE(ReleasedInTime(std::exchange(object, nullptr)));
    EXPECT_EQ(sink->Count(kDispidAcceptNotification), 1) << "the event ran to its end";
    EXPECT_EQ(startedMeanwhile, DISP_E_EXCEPTION);
    EXPECT_EQ(sink->References(), 1u);
}

TEST_F(ObjectLifetimeTest, TheLastReleaseInsideItsOwnEventReturnsAtOnce) {
    for (DISPID event : {kDispidAcceptNotification, kDispidCommandNotification}) {
        if (object == nullptr) object = NewListenerObject().release();
        Gate returned;
        Start(nullptr, [&, event](DISPID id) {
            if (id != event) return;
            std::exchange(object, nullptr)->Release();
            returned.Open();
        });
        TestClient client(port);
        client.SendHello(1, "releaser");
        client.SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
        EXPECT_TRUE(returned.Wait()) << "event " << event;
        // The object ends on its own thread, after the event: then it lets
        // its sink go.
        EXPECT_TRUE(WaitUntil([&] { return sink->References() == 1; })) << "event " << event;
        if (event == kDispidCommandNotification) ExpectEmptyAnswerOrClose(client);
    }
}

TEST_F(ObjectLifetimeTest, ATimeLimitGivesAnEmptyResultNeverThePreviousAnswer) {
    std::atomic<bool> answer{true};
    Start([&](const ListenerEvent& event) {
        if (answer) object->CommandResponse(event.handle, OwnedVariant(TextVariant("a")).variant);
    });
    auto native = Query<ITqListenerNative>(object, IID_ITqListenerNative);
    ASSERT_EQ(native->SetResponseTimeout(100), S_OK);
    TestClient client(port);
    client.SendHello(1, "c");
    client.SendRequest(MakeTag(1).get(), 1, nullptr, nullptr);
    DataPtr message = client.Read();
    EXPECT_EQ(AnswerOf(*message), "\"a\"");

    answer = false;
    client.SendRequest(MakeTag(2).get(), 2, nullptr, nullptr);
    message = client.Read();
    EXPECT_EQ(AnswerOf(*message), "-") << "no answer came in time";
    EXPECT_EQ(ReplyNumber(*message), 2);

    // An answer that comes too late is dropped: it never reaches the next
    // command, which gets its own.
    int handle = sink->Get(kDispidCommandNotification, 1).handle;
    EXPECT_EQ(object->CommandResponse(handle, OwnedVariant(TextVariant("late")).variant), S_OK);
    answer = true;
    client.SendRequest(MakeTag(3).get(), 3, nullptr, nullptr);
    message = client.Read();
    EXPECT_EQ(AnswerOf(*message), "\"a\"");
}

}  // namespace
