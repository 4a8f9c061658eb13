// The object's command exchange against hosts that do not answer and sinks
// that misbehave: commands wait as data, not as parked threads; they are
// served in turn across connections; no answer reaches a command it was not
// given for; and a sink may change its arguments in place.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "automation/automation_test_support.h"
#include "listener/listener_test_helper.h"
#include "listener/test_client.h"
#include "listener/test_host.h"
#include "support/sanitized.h"
#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/platform/variant.h"

namespace {

using Clock = std::chrono::steady_clock;

std::string AnswerOf(CTqData& message) {
    DataPtr response(message.GetElement(1));
    DataPtr answer(response->GetElement(2));
    return Describe(*answer);
}

// The lines of the listener's log hook, for every object of the test.
std::mutex g_logMutex;
std::vector<std::string> g_logLines;

void RecordLine(int, const char* line) {
    std::lock_guard<std::mutex> hold(g_logMutex);
    g_logLines.push_back(line);
}

bool Logged(const std::string& text) {
    return WaitUntil([&] {
        std::lock_guard<std::mutex> hold(g_logMutex);
        return std::any_of(g_logLines.begin(), g_logLines.end(), [&](const std::string& line) {
            return line.find(text) != std::string::npos;
        });
    });
}

void SetUpListener(CTqListener& listener, void* context) {
    SetUpTestListener(listener, context);
    listener.SetLogHook(RecordLine);
}

class ExchangeIsolationTest : public ::testing::Test {
  protected:
    void SetUp() override {
        std::lock_guard<std::mutex> hold(g_logMutex);
        g_logLines.clear();
    }
    void TearDown() override {
        if (object) {
            ASSERT_TRUE(ReleasedInTime());
        }
    }

    // Starts the object with the log hook, and sink connected when given.
    void Start(IDispatch* sink = nullptr) {
        auto native = Query<ITqListenerNative>(object.get(), IID_ITqListenerNative);
        ASSERT_EQ(native->SetListenerSetup(SetUpListener, nullptr), S_OK);
        if (sink != nullptr) {
            auto container =
                Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
            IConnectionPoint* point = nullptr;
            ASSERT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, &point), S_OK);
            std::uint32_t cookie = 0;
            ASSERT_EQ(point->Advise(sink, &cookie), S_OK);
            point->Release();
        }
        port = StartOnAnyPort(object.get());
        ASSERT_NE(port, 0);
    }

    std::unique_ptr<TestClient> Client(int number) {
        auto client = std::make_unique<TestClient>(port);
        client->SendHello(number, "client");
        return client;
    }

    // Releases the object on a thread of its own; false when that did not
    // return within kPatience.
    bool ReleasedInTime() {
        Gate released;
        std::thread releaser([&] {
            object.reset();
            released.Open();
        });
        bool inTime = released.Wait();
        releaser.join();
        return inTime;
    }

    Ref<ITqListener> object = NewListenerObject();
    int port = 0;
};

// 17 clients pipelining 64 commands each to an object whose sink never
// answers: one worker waits in the exchange, every other command waits as
// data; an engine-face listener of the same process answers at once all the
// while, and releasing the object answers every waiting command empty.
TEST_F(ExchangeIsolationTest, AnObjectThatIsNotAnsweredHoldsOneWorker) {
    auto sink = CEventSink::Create();  // records, never answers
    Start(sink.get());
    std::vector<std::unique_ptr<TestClient>> clients;
    for (int c = 0; c < 17; ++c) {
        clients.push_back(Client(c + 1));
        for (int i = 0; i < 64; ++i)
            clients.back()->SendRequest(MakeTag(i).get(), 1, nullptr, nullptr);
    }
    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 1));

    TestHost echo;
    CTqListener other;
    ASSERT_EQ(echo.Start(other), 0);
    TestClient good(other.GetListeningPort());
    good.SendHello(1, "good");
    for (int i = 0; i < 20; ++i) {
        auto start = Clock::now();
        good.SendRequest(MakeTag(i).get(), 2, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*good.Read()), i);
        EXPECT_LE(Clock::now() - start, kPromptly);
        std::this_thread::sleep_for(20ms);
    }
    TqWorkerCounts workers = CTqListenerTestHelper::Workers();
    EXPECT_LE(workers.workers - workers.idle, 2) << "busy workers";
    EXPECT_EQ(sink->Count(kDispidCommandNotification), 1) << "one command in its exchange";

    ASSERT_TRUE(ReleasedInTime());
    for (auto& client : clients) {
        DataPtr message = client->Read();
        if (!message->IsEmpty()) {
            EXPECT_EQ(AnswerOf(*message), "-");
        }
    }
}

// Commands are served in turn across connections: two clients with 32
// commands waiting each put at most one each ahead of a third client's first.
TEST_F(ExchangeIsolationTest, WaitingCommandsAreServedInTurnAcrossConnections) {
    // Its sink blocks, in the first command's callback on a loop when
    // commands run inline: clients on that loop are then not read at all.
    if (TestEngineRunsInline()) GTEST_SKIP() << kInlineCommandsNeverBlock;
    // Shared with the sink, which may still answer after the test's end.
    struct Served {
        Gate mayAnswer;
        std::mutex mutex;
        std::vector<int> order;
    };
    auto served = std::make_shared<Served>();
    ITqListener* self = object.get();
    auto sink = CEventSink::Create([served, self](const ListenerEvent& event) {
        {
            std::lock_guard<std::mutex> hold(served->mutex);
            served->order.push_back(event.code);
        }
        EXPECT_TRUE(served->mayAnswer.Wait());
        self->CommandResponse(event.handle, OwnedVariant(IntVariant(event.code)).variant);
    });
    Start(sink.get());
    auto first = Client(1), second = Client(2), third = Client(3);
    first->SendRequest(MakeTag(0).get(), 100, nullptr, nullptr);
    ASSERT_TRUE(sink->WaitForCount(kDispidCommandNotification, 1));
    for (int i = 1; i < 32; ++i) first->SendRequest(MakeTag(i).get(), 100 + i, nullptr, nullptr);
    for (int i = 0; i < 32; ++i) second->SendRequest(MakeTag(i).get(), 200 + i, nullptr, nullptr);
    std::this_thread::sleep_for(300ms);  // every one of them waits now
    third->SendRequest(MakeTag(0).get(), 300, nullptr, nullptr);
    std::this_thread::sleep_for(100ms);
    served->mayAnswer.Open();
    EXPECT_EQ(AnswerOf(*third->Read()), "300");
    std::lock_guard<std::mutex> hold(served->mutex);
    auto at = std::find(served->order.begin(), served->order.end(), 300);
    ASSERT_NE(at, served->order.end());
    EXPECT_LE(at - served->order.begin(), 3) << "the third client's first command waited behind "
                                             << (at - served->order.begin()) << " others";
}

TEST_F(ExchangeIsolationTest, ACommandWithNoSinkConnectedIsAnsweredEmptyAtOnce) {
    Start();
    auto client = Client(1);
    auto start = Clock::now();
    client->SendRequest(MakeTag(5).get(), 1, nullptr, nullptr);
    DataPtr message = client->Read();
    EXPECT_EQ(ReplyNumber(*message), 5);
    EXPECT_EQ(AnswerOf(*message), "-");
    EXPECT_LE(Clock::now() - start, kPromptly);
    EXPECT_TRUE(Logged("command with reply number 5 answered empty: no event sink is connected"));
}

TEST_F(ExchangeIsolationTest, AnAnswerWhileNoCommandIsInItsExchangeIsDroppedAndLogged) {
    ITqListener* self = object.get();
    auto sink = CEventSink::Create([&](const ListenerEvent& event) {
        self->CommandResponse(event.handle, OwnedVariant(IntVariant(event.code)).variant);
    });
    Start(sink.get());
    auto client = Client(1);
    client->SendRequest(MakeTag(1).get(), 11, nullptr, nullptr);
    EXPECT_EQ(AnswerOf(*client->Read()), "11");
    int handle = sink->Get(kDispidCommandNotification, 0).handle;
    EXPECT_EQ(object->CommandResponse(handle, OwnedVariant(TextVariant("stray")).variant), S_OK);
    EXPECT_TRUE(Logged("came while no command was in its exchange: dropped"));
    client->SendRequest(MakeTag(2).get(), 22, nullptr, nullptr);
    EXPECT_EQ(AnswerOf(*client->Read()), "22");
}

// A sink that converts its arguments in place, as VariantChangeType allows:
// it frees the values it was given and leaves others, which the exchange
// clears; nothing is freed twice (AddressSanitizer checks it).
class CConvertingSink final : public CTqCountedObject<IDispatch> {
  public:
    CConvertingSink(ITqListener* object, int argument, VARTYPE type)
        : m_object(object), m_argument(argument), m_type(type) {}

    HRESULT GetTypeInfoCount(unsigned* count) override {
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t, DISPPARAMS* params, VARIANT*,
                   EXCEPINFO*, unsigned*) override {
        if (id != kDispidCommandNotification) return S_OK;
        VARIANT* arg = &params->args[m_argument];
        VariantChangeType(arg, arg, m_type);
        return m_object->CommandResponse(params->args[0].i4,
                                         OwnedVariant(IntVariant(int(arg->vt))).variant);
    }

  private:
    void* FindInterface(const IID& iid) override {
        return iid == IID_IDispatch || iid == DIID__ITqListenerEvents
                   ? static_cast<IDispatch*>(this)
                   : nullptr;
    }

    ITqListener* const m_object;
    const int m_argument;  // in Invoke's order: 1 CommandData, 2 MessageInfo
    const VARTYPE m_type;
};

TEST(ExchangeArguments, ASinkMayConvertItsArgumentsInPlace) {
    struct Case {
        const char* what;
        int argument;
        VARTYPE type;
        const char* data;  // what the client sends as command data
    };
    const Case cases[] = {
        {"text to a number", 1, VT_I4, "42"},
        {"text to its own type", 1, VT_BSTR, "text"},
        {"an array to its own type", 2, VT_ARRAY | VT_VARIANT, "x"},
    };
    for (const Case& test : cases) {
        for (int sinks : {1, 2}) {
            SCOPED_TRACE(std::string(test.what) + ", sinks " + std::to_string(sinks));
            Ref<ITqListener> object = NewListenerObject();
            auto container =
                Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
            IConnectionPoint* point = nullptr;
            ASSERT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, &point), S_OK);
            for (int s = 0; s < sinks; ++s) {
                Ref<CConvertingSink> sink(
                    new CConvertingSink(object.get(), test.argument, test.type));
                std::uint32_t cookie = 0;
                ASSERT_EQ(point->Advise(sink.get(), &cookie), S_OK);
            }
            point->Release();
            int port = StartOnAnyPort(object.get());
            ASSERT_NE(port, 0);
            TestClient client(port);
            client.SendHello(1, "c");
            CTqData data(test.data);
            for (int i = 0; i < 3; ++i) {
                client.SendRequest(MakeTag(i).get(), 1, nullptr, &data);
                EXPECT_EQ(ReplyNumber(*client.Read()), i);
            }
        }
    }
}

}  // namespace
