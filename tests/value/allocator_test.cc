#include "value/allocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "support/fatal.h"
#include "value/allocator_test_helper.h"
#include "value/value.h"

namespace {

TEST(Allocator, ReallocKeepsContentsAndAcceptsNull) {
    auto* block = static_cast<char*>(VxRealloc(nullptr, 16));
    ASSERT_NE(block, nullptr);
    std::memcpy(block, "0123456789abcdef", 16);
    block = static_cast<char*>(VxRealloc(block, 1 << 20));
    EXPECT_EQ(std::memcmp(block, "0123456789abcdef", 16), 0);
    block = static_cast<char*>(VxRealloc(block, 4));
    EXPECT_EQ(std::memcmp(block, "0123", 4), 0);
    VxFree(block);
    VxFree(nullptr);
}

TEST(Allocator, ZeroBytesIsAUsableBlock) {
    void* block = VxMalloc(0);
    EXPECT_NE(block, nullptr);
    VxFree(block);
}

using AllocatorDeathTest = ::testing::Test;

TEST_F(AllocatorDeathTest, NegativeSizesAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FATAL(VxMalloc(-1), VxErrBadSize, "VxMalloc size out of range");
    EXPECT_FATAL(VxRealloc(VxMalloc(8), -1), VxErrBadSize, "VxRealloc size out of range");
}

// From here on every request to the C library fails, as with exhausted memory.
void ExhaustMemory() {
    VxAllocatorTestHelper::FailSystemRequests(true);
}

// Each case makes what it needs, exhausts memory and then asks for more; a
// class with free blocks left serves them first, so small requests repeat
// until their class runs dry.
struct OutOfMemoryCase {
    const char* what;
    void (*run)();
    const char* message;
};

const OutOfMemoryCase kOutOfMemoryCases[] = {
    {"small block",
     [] {
         ExhaustMemory();
         for (;;) VxMalloc(200);
     },
     "Out of memory in VxMalloc"},
    {"large block",
     [] {
         ExhaustMemory();
         VxMalloc(1 << 20);
     },
     "Out of memory in VxMalloc"},
    {"large block grown",
     [] {
         void* block = VxMalloc(4096);
         ExhaustMemory();
         VxRealloc(block, 1 << 20);
     },
     "Out of memory in VxRealloc"},
    {"small block moved to another class",
     [] {
         void* block = VxMalloc(8);
         ExhaustMemory();
         for (;;) {
             VxRealloc(block, 300);
             block = VxMalloc(8);  // the block just released
         }
     },
     "Out of memory in VxRealloc"},
    {"resize of a null block",
     [] {
         ExhaustMemory();
         VxRealloc(nullptr, 1 << 20);
     },
     "Out of memory in VxRealloc"},
    {"new string",
     [] {
         ExhaustMemory();
         VxNewString(100000, nullptr);
     },
     "Out of memory in VxMalloc"},
    {"array grown by a write",
     [] {
         data_any* array = VxNewArray(1000);
         ExhaustMemory();
         VxWriteArray(array, 100000, nullptr);
     },
     "Out of memory in VxRealloc"},
};

TEST_F(AllocatorDeathTest, ExhaustedMemoryEndsWithTheReportAndStatus) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    for (const OutOfMemoryCase& c : kOutOfMemoryCases) {
        EXPECT_EXIT(c.run(), ::testing::ExitedWithCode(VxExitStatus(VxErrNoMemory)),
                    std::string("^Tarquen Internal Error\nVxError: ") + c.message + "\n$")
            << c.what;
    }
}

// Blocks of bytes bytes taken with VxTryMalloc until it gives null (true) or
// most were taken (false); every one taken is in *taken.
bool TakeUntilNull(int bytes, std::vector<void*>* taken) {
    constexpr int kMost = 1 << 22;
    for (int i = 0; i < kMost; ++i) {
        void* block = VxTryMalloc(bytes);
        if (block == nullptr) return true;
        taken->push_back(block);
    }
    return false;
}

// The tolerant forms meet each shortage of the fatal cases above with null,
// and a block they could not resize is left as it was.
TEST(Allocator, TolerantFormsGiveNullAndLeaveTheBlockAsItWas) {
    const std::string kept = "kept through a failed resize";
    const int size = int(kept.size());
    auto* large = static_cast<char*>(VxMalloc(4096));
    auto* small = static_cast<char*>(VxMalloc(size));
    std::memcpy(large, kept.data(), kept.size());
    std::memcpy(small, kept.data(), kept.size());
    std::vector<void*> taken;
    ExhaustMemory();
    EXPECT_TRUE(TakeUntilNull(200, &taken)) << "small blocks";
    EXPECT_EQ(VxTryMalloc(1 << 20), nullptr) << "large block";
    EXPECT_EQ(VxTryRealloc(nullptr, 1 << 20), nullptr) << "resize of a null block";
    EXPECT_EQ(VxTryRealloc(large, 1 << 20), nullptr) << "large block grown";
    // Moving to a class that has run dry.
    EXPECT_TRUE(TakeUntilNull(300, &taken));
    EXPECT_EQ(VxTryRealloc(small, 300), nullptr) << "small block moved to another class";
    VxAllocatorTestHelper::FailSystemRequests(false);
    EXPECT_EQ(std::string(large, kept.size()), kept);
    EXPECT_EQ(std::string(small, kept.size()), kept);
    EXPECT_EQ(VxAllocatorTestHelper::BlockBytes(small), size);
    for (void* block : taken) VxFree(block);
    VxFree(large);
    VxFree(small);
}

// Only requests above the bound fail: what a large block needs is refused
// while small ones go on.
TEST(Allocator, RequestsAboveTheBoundFail) {
    VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
    EXPECT_EQ(VxTryMalloc(1 << 20), nullptr);  // its header takes it over
    void* below = VxTryMalloc((1 << 20) - 8);
    void* small = VxTryMalloc(100);
    VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    EXPECT_NE(below, nullptr);
    EXPECT_NE(small, nullptr);
    VxFree(below);
    VxFree(small);
}

// Release takes nothing from the C library, so it works with memory
// exhausted: on a thread that ends (its lists go back to the central lists)
// and on this one (full lists set aside and handed on), for blocks of every
// class and large ones.
TEST(Allocator, ReleaseNeedsNoMemory) {
    constexpr int kBlocks = 20000;
    std::vector<void*> elsewhere;
    std::vector<void*> here;
    for (int i = 0; i < kBlocks; ++i) {
        int bytes = i % 50 == 0 ? 2000 : i % 505;
        elsewhere.push_back(VxMalloc(bytes));
        here.push_back(VxMalloc(bytes));
    }
    ExhaustMemory();
    std::thread releaser([&elsewhere] {
        for (void* block : elsewhere) VxFree(block);
    });
    releaser.join();
    for (void* block : here) VxFree(block);
    VxAllocatorTestHelper::FailSystemRequests(false);
}

}  // namespace
