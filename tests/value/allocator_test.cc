#include "value/allocator.h"

#include <gtest/gtest.h>

#include <cstring>

#include "support/fatal.h"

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

}  // namespace
