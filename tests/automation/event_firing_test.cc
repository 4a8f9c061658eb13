// Firing one event to the sinks of a connection point: order, copies of the
// arguments, and sinks that fail, disconnect or let themselves go.
#include "automation/event_firing.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "automation/automation_test_support.h"

namespace {

// Fires one event with TqFireEvent at a real connection point and checks what the sinks received.
// Connect attaches a probe with Advise, Fire sends the fixture's two arguments, and the probe's
// Invoke records the call before it runs the behaviour the test set. The call order is in a static
// list shared by the probes, so the fixture clears it before each test. Probes are locals of the
// test body and go before the fixture's container does, so a test disconnects them with
// UnadviseAll before it returns.
constexpr DISPID kEvent = 2;

// Records what each call got; its behaviour is a function of the test's.
class CProbeSink final : public IDispatch {
  public:
    // text is only compared as an address afterwards. The characters are kept in textValue, since
    // a copied argument need not outlive its call.
    struct Call {
        VARTYPE textType;
        BSTR text;  // the pointer it got, to tell copies from the original
        std::string textValue;
        SCODE error;
        bool hadResult;
    };

    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch || iid == DIID__ITqListenerEvents) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // Counts but never deletes, because the sink is a local variable. It starts at 1 for the test,
    // so a connected sink at rest stands at 2.
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }
    HRESULT GetTypeInfoCount(unsigned*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    // Reads both arguments without looking at their count, so the event must be fired with two:
    // args[0] is the number and args[1] the text.
    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t, DISPPARAMS* params, VARIANT* result,
                   EXCEPINFO*, unsigned*) override {
        EXPECT_EQ(id, kEvent);
        const VARIANT& text = params->args[1];
        calls.push_back({text.vt, text.vt == VT_BSTR ? text.bstr : nullptr,
                         text.vt == VT_BSTR ? Utf8(text.bstr) : "",
                         params->args[0].vt == VT_ERROR ? params->args[0].error : 0,
                         result != nullptr});
        order.push_back(this);
        if (result != nullptr) {
            result->vt = VT_I4;  // what a sink answers is cleared and not used
            result->i4 = 1;
        }
        // Runs after the recording, so a sink that fails or disconnects here still has its call
        // counted.
        return behaviour ? behaviour() : S_OK;
    }

    std::uint32_t references = 1;
    std::vector<Call> calls;
    std::function<HRESULT()> behaviour;
    static inline std::vector<CProbeSink*> order;
};

// An owner for the point to refer to. Its counts are constants because it lives and dies with the
// fixture, not by Release.
class CContainer : public IConnectionPointContainer {
  public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }
    HRESULT FindConnectionPoint(const IID&, IConnectionPoint**) override { return E_NOTIMPL; }

    CTqConnectionPoint point{this, DIID__ITqListenerEvents};
};

class EventFiringTest : public ::testing::Test {
  protected:
    EventFiringTest() { CProbeSink::order.clear(); }
    // Frees the text. args[0] is a plain integer and owns nothing.
    ~EventFiringTest() override { VariantClear(&args[1]); }

    std::uint32_t Connect(CProbeSink& sink) {
        std::uint32_t cookie = 0;
        EXPECT_EQ(container.point.Advise(&sink, &cookie), S_OK);
        return cookie;
    }
    void Fire(bool hasResult = false) { TqFireEvent(container.point, kEvent, args, 2, hasResult); }

    CContainer container;
    VARIANT args[2] = {IntVariant(5), TextVariant("hello")};  // last first
};

TEST_F(EventFiringTest, EverySinkInOrderWithCopiesForAllButTheLast) {
    CProbeSink first, second, third;
    Connect(first);
    Connect(second);
    Connect(third);
    Fire(true);
    ASSERT_EQ(CProbeSink::order, (std::vector<CProbeSink*>{&first, &second, &third}));
    for (CProbeSink* sink : CProbeSink::order) {
        ASSERT_EQ(sink->calls.size(), 1u);
        EXPECT_EQ(sink->calls[0].textValue, "hello");
        EXPECT_TRUE(sink->calls[0].hadResult);
        // One reference is the test's and one the connection's; a third would be left over from
        // the firing.
        EXPECT_EQ(sink->references, 2u) << "its reference for the call is given back";
    }
    EXPECT_NE(first.calls[0].text, args[1].bstr);
    EXPECT_NE(second.calls[0].text, args[1].bstr);
    EXPECT_EQ(third.calls[0].text, args[1].bstr) << "the last one gets the arguments themselves";

    Fire(false);
    EXPECT_FALSE(first.calls[1].hadResult);
    container.point.UnadviseAll();
}

TEST_F(EventFiringTest, AnArgumentThatCannotBeCopiedArrivesAsItsFailure) {
    CProbeSink first, last;
    Connect(first);
    Connect(last);
    // The first sink is due a copy, which fails, so it sees VT_ERROR with the failure code. The
    // last gets type 0x7FFF itself, which is not VT_ERROR, and so records 0.
    VARIANT broken;
    VariantInit(&broken);
    broken.vt = 0x7FFF;  // no VARIANT type: VariantCopy refuses it
    args[0] = broken;
    Fire();
    EXPECT_EQ(first.calls[0].error, DISP_E_BADVARTYPE);
    EXPECT_EQ(last.calls[0].error, 0) << "the original, not a copy";
    args[0] = IntVariant(5);
    container.point.UnadviseAll();
}

TEST_F(EventFiringTest, AFailingSinkDoesNotStopTheOthers) {
    CProbeSink failing, last;
    failing.behaviour = [] { return E_FAIL; };
    Connect(failing);
    Connect(last);
    Fire();
    EXPECT_EQ(failing.calls.size(), 1u);
    EXPECT_EQ(last.calls.size(), 1u);
    container.point.UnadviseAll();
}

TEST_F(EventFiringTest, ASinkThatDisconnectsDuringItsEventIsHeldUntilItReturns) {
    CProbeSink leaving, other;
    std::uint32_t cookie = Connect(leaving);
    Connect(other);
    // Three references exist when this runs: the test's, the connection's and the firing's.
    // Unadvise takes away the connection's, which leaves 2.
    leaving.behaviour = [&] {
        HRESULT result = container.point.Unadvise(cookie);
        EXPECT_EQ(leaving.references, 2u) << "the test's and the firing's";
        return result;
    };
    Fire();
    EXPECT_EQ(leaving.references, 1u);
    // Sinks are taken by position when their turn comes: the list moved up,
    // so the one after it missed this event, and gets the next.
    EXPECT_EQ(other.calls.size(), 0u);
    Fire();
    EXPECT_EQ(leaving.calls.size(), 1u);
    EXPECT_EQ(other.calls.size(), 1u);
    container.point.UnadviseAll();
}

}  // namespace
