// An object made alone and as a part of an outer object: who answers
// QueryInterface and who counts the references.
#include "tarquen/platform/aggregation.h"

#include <gtest/gtest.h>

#include <atomic>

namespace {

constexpr IID IID_IGreeter = {0x6E6E6E6E, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr IID IID_IOuterOnly = {0x7F7F7F7F, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

class IGreeter : public IUnknown {
  public:
    virtual int Greet() = 0;
};

// The inner object; sets *deleted when it goes.
class CGreeter final : public IGreeter, private CTqAggregatable {
  public:
    CGreeter(IUnknown* outer, bool* deleted) : CTqAggregatable(outer), m_deleted(deleted) {}
    // The new object goes straight to TqQueryNewObject, which hands out the interface asked for
    // or, when it refuses, lets the object go, so a caller has nothing to release after a failure.
    static HRESULT Create(IUnknown* outer, bool* deleted, const IID& iid, void** object) {
        return TqQueryNewObject(new CGreeter(outer, deleted), iid, object);
    }

    // This and the two methods below forward to the outer object when there is one. A caller
    // holding an IGreeter therefore sees the identity and the count of the whole, not those of the
    // part.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        return OuterQueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return OuterAddRef(); }
    std::uint32_t Release() override { return OuterRelease(); }
    int Greet() override { return 42; }

  private:
    // Private, so that code outside the class cannot delete the object or put it on the stack; it
    // goes when its references do.
    ~CGreeter() override { *m_deleted = true; }
    void* FindInterface(const IID& iid) override {
        // The cast matters because the result travels as a void pointer: it has to be the address
        // of the IGreeter part, which is what the caller will use it as. No reference is taken
        // here.
        return iid == IID_IGreeter ? static_cast<IGreeter*>(this) : nullptr;
    }

    bool* const m_deleted;
};

// An outer object that aggregates a CGreeter and offers one interface of
// its own; lives on the test's stack and only counts.
class COuter : public IUnknown {
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IOuterOnly) {
            AddRef();
            *object = this;
            return S_OK;
        }
        // inner must be set first, and to the non-delegating unknown. The greeter's own
        // QueryInterface would come straight back here and the two would call each other without
        // end.
        return inner->QueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }

    // Starts at 1 for the test's own hold on the object.
    std::atomic<std::uint32_t> references{1};
    IUnknown* inner = nullptr;  // the greeter's non-delegating unknown
};

TEST(Aggregation, AloneTheObjectIsItsOwnIdentity) {
    bool deleted = false;
    IGreeter* greeter = nullptr;
    ASSERT_EQ(CGreeter::Create(nullptr, &deleted, IID_IGreeter, reinterpret_cast<void**>(&greeter)),
              S_OK);
    EXPECT_EQ(greeter->Greet(), 42);
    void* unknown = nullptr;
    // Asking twice for IID_IUnknown must give the same pointer, as that pointer is the object's
    // identity in COM.
    ASSERT_EQ(greeter->QueryInterface(IID_IUnknown, &unknown), S_OK);
    void* again = nullptr;
    ASSERT_EQ(greeter->QueryInterface(IID_IUnknown, &again), S_OK);
    EXPECT_EQ(unknown, again);
    EXPECT_EQ(greeter->QueryInterface(IID_IOuterOnly, &again), E_NOINTERFACE);
    EXPECT_EQ(again, nullptr);
    // The refused query has set again to null, so both references are given back through unknown,
    // which held the same pointer. The count goes from 3 to 1, and the greeter's Release then
    // brings it to 0.
    static_cast<IUnknown*>(unknown)->Release();
    static_cast<IUnknown*>(unknown)->Release();
    EXPECT_EQ(greeter->Release(), 0u);
    EXPECT_TRUE(deleted);

    deleted = false;
    void* none = nullptr;
    EXPECT_EQ(CGreeter::Create(nullptr, &deleted, IID_IOuterOnly, &none), E_NOINTERFACE);
    EXPECT_TRUE(deleted) << "a new object that is refused goes";
}

TEST(Aggregation, AsAPartTheOuterObjectAnswersAndCounts) {
    bool deleted = false;
    COuter outer;
    void* inner = nullptr;
    // An object made as a part has to be asked for IID_IUnknown, the one way to get the unknown
    // that counts for the part itself. The last case below shows another interface being refused.
    ASSERT_EQ(CGreeter::Create(&outer, &deleted, IID_IUnknown, &inner), S_OK);
    outer.inner = static_cast<IUnknown*>(inner);
    EXPECT_EQ(outer.references, 1u) << "the inner object does not hold the outer one";

    IGreeter* greeter = nullptr;
    // The outer object does not know this interface and passes the query to inner. The reference
    // for the result is still taken on the outer object, so its count goes from 1 to 2.
    ASSERT_EQ(outer.QueryInterface(IID_IGreeter, reinterpret_cast<void**>(&greeter)), S_OK);
    EXPECT_EQ(outer.references, 2u) << "the reference counts for the outer object";
    void* found = nullptr;
    ASSERT_EQ(greeter->QueryInterface(IID_IOuterOnly, &found), S_OK);
    EXPECT_EQ(found, &outer) << "the inner object's interfaces ask the outer one";
    ASSERT_EQ(greeter->QueryInterface(IID_IUnknown, &found), S_OK);
    EXPECT_EQ(found, &outer) << "one identity for the whole";
    // One for the test, one for greeter and one for each of the two queries that found the outer
    // object. The three releases through greeter all land on the outer count and bring it back to
    // 1.
    EXPECT_EQ(outer.references, 4u);
    greeter->Release();
    greeter->Release();
    greeter->Release();
    EXPECT_EQ(outer.references, 1u);
    EXPECT_FALSE(deleted);

    outer.inner->Release();  // the outer object goes and lets its part go
    EXPECT_TRUE(deleted);

    deleted = false;
    // found still points at the outer object from the queries above, so the null check shows that
    // a refusal clears it. The outer count must come out unchanged too.
    EXPECT_EQ(CGreeter::Create(&outer, &deleted, IID_IGreeter, &found), CLASS_E_NOAGGREGATION);
    EXPECT_EQ(found, nullptr);
    EXPECT_TRUE(deleted);
    EXPECT_EQ(outer.references, 1u);
}

}  // namespace
