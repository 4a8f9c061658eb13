// The IUnknown of objects that stand alone: the count, the deletion by the
// last Release, and QueryInterface over the interfaces an object lists.
#include "tarquen/platform/counted_object.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

// The three identifiers differ only in their first field, so a comparison that skipped it would
// take one for another.
constexpr IID IID_IFirst = {0x1F1F1F1F, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr IID IID_ISecond = {0x2E2E2E2E, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
constexpr IID IID_IAbsent = {0x3D3D3D3D, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};

class IFirst : public IUnknown {
  public:
    virtual int First() = 0;
};
class ISecond : public IUnknown {
  public:
    virtual int Second() = 0;
};

// Offers both interfaces (so they lie at different addresses) and sets
// *deleted when it goes.
class CTwoFaced final : public CTqCountedObject<IFirst, ISecond> {
  public:
    explicit CTwoFaced(bool* deleted) : m_deleted(deleted) {}
    int First() override { return 1; }
    int Second() override { return 2; }
    std::uint32_t Count() const { return References(); }

  private:
    // Private, so the object cannot be put on the stack or deleted by a test; it has to come from
    // new and go through Release.
    ~CTwoFaced() override { *m_deleted = true; }
    // Returns an address without counting it; QueryInterface of the base class does the counting.
    // The casts are needed because the result travels as void*: a plain this would give callers of
    // ISecond the wrong address, and their calls would land in the wrong function table.
    void* FindInterface(const IID& iid) override {
        if (iid == IID_IFirst) return static_cast<IFirst*>(this);
        if (iid == IID_ISecond) return static_cast<ISecond*>(this);
        return nullptr;
    }

    bool* const m_deleted;
};

TEST(CountedObject, StartsWithOneReferenceAndTheLastReleaseDeletes) {
    bool deleted = false;
    auto* object = new CTwoFaced(&deleted);
    EXPECT_EQ(object->Count(), 1u);
    EXPECT_EQ(object->AddRef(), 2u);
    EXPECT_EQ(object->Release(), 1u);
    EXPECT_FALSE(deleted);
    // From here on the object is gone, so only the flag outside it can be read.
    EXPECT_EQ(object->Release(), 0u);
    EXPECT_TRUE(deleted);
}

TEST(CountedObject, QueryInterfaceAnswersWithTheListedInterfaces) {
    bool deleted = false;
    auto* object = new CTwoFaced(&deleted);
    // FindInterface does not know IID_IUnknown, so the base class answers it. It must give the
    // same address each time, as clients compare IUnknown pointers to tell whether two references
    // mean one object.
    const struct {
        const IID& iid;
        void* expected;
    } cases[] = {
        {IID_IUnknown, static_cast<IFirst*>(object)},  // the first interface
        {IID_IFirst, static_cast<IFirst*>(object)},
        {IID_ISecond, static_cast<ISecond*>(object)},
        {IID_IAbsent, nullptr},
    };
    for (const auto& c : cases) {
        // Starts as a pointer that is not null, so the null expected for IID_IAbsent must have
        // been written by the call.
        void* answer = &deleted;
        HRESULT result = object->QueryInterface(c.iid, &answer);
        EXPECT_EQ(answer, c.expected);
        if (c.expected == nullptr) {
            EXPECT_EQ(result, E_NOINTERFACE);
            EXPECT_EQ(object->Count(), 1u) << "nothing counted";
        } else {
            EXPECT_EQ(result, S_OK);
            // QueryInterface raised the count to 2 and this brings it back to 1. The cast holds
            // for both answers because each interface begins with its own IUnknown.
            EXPECT_EQ(static_cast<IUnknown*>(answer)->Release(), 1u) << "counted once";
        }
    }
    EXPECT_EQ(static_cast<ISecond*>(object)->Second(), 2);
    EXPECT_EQ(object->QueryInterface(IID_IFirst, nullptr), E_POINTER);
    EXPECT_EQ(object->Count(), 1u);
    object->Release();
    EXPECT_TRUE(deleted);
}

TEST(CountedObject, ReferencesTakenOnManyThreadsDeleteItOnce) {
    bool deleted = false;
    auto* object = new CTwoFaced(&deleted);
    constexpr int kThreads = 8;
    constexpr int kRounds = 1000;
    // Starts at 1 because the reference from creation serves one thread: 1 + 7 gives the eight
    // that the threads release.
    for (int i = 1; i < kThreads; ++i) object->AddRef();  // one for each thread
    std::atomic<int> lastReleases{0};
    {
        // The threads join when this vector leaves the block, so the checks below run after the
        // last Release.
        std::vector<std::jthread> threads;
        for (int i = 0; i < kThreads; ++i) {
            threads.emplace_back([object, &lastReleases] {
                for (int round = 0; round < kRounds; ++round) {
                    void* second = nullptr;
                    object->QueryInterface(IID_ISecond, &second);
                    // A thread keeps its own reference during the rounds, so this Release cannot
                    // be the last one. Taken through ISecond, it still has to reach the same count
                    // as a Release through the object.
                    static_cast<ISecond*>(second)->Release();
                }
                // Just one of the eight may see 0; two would mean a double deletion, none a leak.
                if (object->Release() == 0) ++lastReleases;
            });
        }
    }
    EXPECT_EQ(lastReleases, 1);
    EXPECT_TRUE(deleted);
}

}  // namespace
