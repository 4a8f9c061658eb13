// The reusable connection point: advise and unadvise with cookies, the
// references it holds, and the sinks it hands to the firing code.
#include "tarquen/platform/connection_point.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

// The interface the container's point is made for; Advise accepts a sink only if it answers to
// this identifier.
constexpr IID kEvents = {0xE0E0E0E0, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

// A sink that may or may not implement the event interface; counts only.
class CSink : public IUnknown {
  public:
    explicit CSink(bool hasEvents = true) : m_hasEvents(hasEvents) {}
    HRESULT QueryInterface(const IID& iid, void** object) override {
        // With a single base class the object has one address for both identifiers, so the tests
        // can compare what the point hands out with the address of the sink.
        if (iid == IID_IUnknown || (m_hasEvents && iid == kEvents)) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++references; }
    // Nothing is deleted at zero, so sinks can live on the stack and their count stays readable.
    // The count starts at 1 for the test itself; whatever lies above that is held by others.
    std::uint32_t Release() override { return --references; }

    std::atomic<std::uint32_t> references{1};

  private:
    const bool m_hasEvents;
};

// A container that holds one point and counts the references given to it.
class CContainer : public IConnectionPointContainer {
  public:
    HRESULT QueryInterface(const IID&, void** object) override {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }
    HRESULT FindConnectionPoint(const IID&, IConnectionPoint**) override { return E_NOTIMPL; }

    std::atomic<std::uint32_t> references{1};
    // Declared after the count, so the point is destroyed first and the count it works on is still
    // there.
    CTqConnectionPoint point{this, kEvents};
};

TEST(ConnectionPoint, AdviseGivesCookiesAndKeepsTheSinksInOrder) {
    CContainer container;
    CSink first, second;
    std::uint32_t firstCookie = 0, secondCookie = 0;
    ASSERT_EQ(container.point.Advise(&first, &firstCookie), S_OK);
    ASSERT_EQ(container.point.Advise(&second, &secondCookie), S_OK);
    // Zero is never a cookie here: a refused Advise sets the cookie to 0, so callers can tell the
    // two apart.
    EXPECT_NE(firstCookie, 0u);
    EXPECT_NE(secondCookie, 0u);
    EXPECT_NE(firstCookie, secondCookie);
    EXPECT_EQ(first.references, 2u) << "held while connected";

    ASSERT_EQ(container.point.SinkCount(), 2u);
    IUnknown* taken = container.point.SinkAt(1);
    EXPECT_EQ(taken, &second);
    // The three are the test's own reference, the one held by the point and the one just handed
    // out.
    EXPECT_EQ(second.references, 3u) << "SinkAt hands out a reference";
    taken->Release();
    // Two sinks have the indexes 0 and 1; an index past the end gives null, not a failure.
    EXPECT_EQ(container.point.SinkAt(2), nullptr);

    EXPECT_EQ(container.point.Unadvise(firstCookie), S_OK);
    EXPECT_EQ(first.references, 1u);
    // A cookie works once: the first Unadvise used it up and gave back the sink's reference.
    EXPECT_EQ(container.point.Unadvise(firstCookie), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(container.point.Unadvise(12345), CONNECT_E_NOCONNECTION);
    // The second sink moved from index 1 to 0 when the first one left, so an index is no lasting
    // name for a sink; the cookie is. The call also adds a reference, which the next line returns.
    EXPECT_EQ(container.point.SinkAt(0), &second);
    second.Release();

    container.point.UnadviseAll();
    EXPECT_EQ(second.references, 1u);
    EXPECT_EQ(container.point.SinkCount(), 0u);
}

TEST(ConnectionPoint, RefusesSinksWithoutTheInterfaceAndNullPointers) {
    CContainer container;
    CSink wrong(false);
    // A start value other than 0 makes it visible that a refused Advise clears the cookie.
    std::uint32_t cookie = 7;
    EXPECT_EQ(container.point.Advise(&wrong, &cookie), CONNECT_E_CANNOTCONNECT);
    EXPECT_EQ(cookie, 0u);
    EXPECT_EQ(wrong.references, 1u);
    EXPECT_EQ(container.point.Advise(nullptr, &cookie), E_POINTER);
    // This sink would be refused anyway, so E_POINTER shows that the null cookie pointer is
    // noticed before the sink's interface matters.
    EXPECT_EQ(container.point.Advise(&wrong, nullptr), E_POINTER);
    EXPECT_EQ(container.point.SinkCount(), 0u);
}

TEST(ConnectionPoint, ItsReferencesAreTheContainersAndItReleasesSinksWhenItGoes) {
    // Declared outside the block, since the sink has to outlive the point that releases it.
    CSink sink;
    {
        CContainer container;
        IConnectionPoint* point = &container.point;
        // The point keeps no count of its own: a reference to it raises the container's count from
        // 1 to 2, so holding the point keeps the container alive.
        point->AddRef();
        EXPECT_EQ(container.references, 2u);
        point->Release();

        void* same = nullptr;
        ASSERT_EQ(point->QueryInterface(IID_IConnectionPoint, &same), S_OK);
        EXPECT_EQ(same, point);
        EXPECT_EQ(container.references, 2u);
        point->Release();

        IID iid{};
        ASSERT_EQ(point->GetConnectionInterface(&iid), S_OK);
        EXPECT_EQ(iid, kEvents);
        IConnectionPointContainer* found = nullptr;
        ASSERT_EQ(point->GetConnectionPointContainer(&found), S_OK);
        EXPECT_EQ(found, &container);
        found->Release();

        std::uint32_t cookie = 0;
        ASSERT_EQ(point->Advise(&sink, &cookie), S_OK);
        // The block ends without Unadvise, so the drop back to 1 below comes from the point's
        // destruction.
        EXPECT_EQ(sink.references, 2u);
    }
    EXPECT_EQ(sink.references, 1u);
}

}  // namespace
