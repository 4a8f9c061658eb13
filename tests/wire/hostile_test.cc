// Payloads a hostile or broken peer may send, and trees that memory cannot
// hold. Each must give the empty value without reading past the payload,
// allocating beyond the limits or leaking (the dev preset's sanitizers check
// the last three).
#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "value/allocator.h"
#include "value/allocator_test_helper.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/encoder.h"
#include "wire_vectors.h"

namespace {

data_any* Decode(std::string payload, const VxLimits& limits = VxLimits()) {
    // An exact-size copy, so that a read past the end is one past the block.
    std::vector<char> exact(payload.begin(), payload.end());
    return VxDecodeMessage(exact.data(), int(exact.size()), limits);
}

// The shared vectors' "malformed" payloads: cut short, negative or huge
// counts and lengths, packed binaries that claim more than their pairs give,
// number texts longer than a number's text buffer.
TEST(HostilePayload, MalformedFieldsGiveTheEmptyValue) {
    for (const auto& [group, c] : VectorCases(WireVectors().at("malformed"))) {
        std::string hex = VectorText(c);
        data_any* v = Decode(BytesFromHex(hex.c_str()));
        EXPECT_EQ(v, nullptr) << group << ": " << hex.substr(0, 60);
        VxTaskFreeData(v);
    }
}

// The longest number texts that fit the buffer, a pair's count reaching 255
// bytes, one pair of 256 filling 255 slots (the one left over spills past
// the array).
TEST(HostilePayload, LimitsAreInclusive) {
    for (const auto& [group, c] : VectorCases(WireVectors().at("limits_inclusive"))) {
        std::string hex = VectorText(c[0]);
        data_any* v = Decode(BytesFromHex(hex.c_str()));
        EXPECT_EQ(DescribeValue(v), VectorText(c[1])) << hex.substr(0, 60);
        VxTaskFreeData(v);
    }
}

TEST(HostilePayload, NestingDeeperThanTheLimitIsRefused) {
    // A million levels must be refused without a million call levels.
    EXPECT_EQ(Decode(Repeat("\x26", 1000000) + "\x06"), nullptr);
    VxLimits limits;
    limits.maxDepth = 1024;
    data_any* deepest = Decode(Repeat("\x26", 1024) + "\x09", limits);
    EXPECT_NE(deepest, nullptr);
    VxTaskFreeData(deepest);
    EXPECT_EQ(Decode(Repeat("\x26", 1025) + "\x09", limits), nullptr);
}

TEST(HostilePayload, DecodedSizeStaysWithinTheBudget) {
    // A million empty slots from 8 KiB of run pairs: 8 MiB of array.
    std::string payload = BytesFromHex("04 00 10 00 00") + Repeat(std::string("\x2A\x00", 2), 4096);
    data_any* v = Decode(payload);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(VxArraySize(v), 1 << 20);
    VxTaskFreeData(v);
    VxLimits limits;
    limits.maxDecodedBytes = 8 << 20;
    EXPECT_EQ(Decode(payload, limits), nullptr);

    // The budget covers the whole tree, here one array and two strings of 4 bytes.
    std::string three = BytesFromHex("28 22 02 61 62 22 02 63 64 09");
    limits.maxDecodedBytes = offsetof(VxArrayBlock, slots) + 3 * sizeof(data_any*) +
                             2 * (offsetof(VxStringBlock, text) + 3);
    v = Decode(three, limits);
    EXPECT_EQ(DescribeValue(v), "[\"ab\",\"cd\",1]");
    VxTaskFreeData(v);
    limits.maxDecodedBytes -= 1;
    EXPECT_EQ(Decode(three, limits), nullptr);
}

// An array count that the bytes left cannot hold fails before its slots are
// made: the budget shows nothing spent. One run pair (2 bytes) stands for up
// to 256 empty slots, so the bound is 128 slots per byte left, and a count at
// the bound still decodes.
TEST(HostilePayload, CountsThatTheBytesLeftCannotHoldAreRefusedBeforeAllocating) {
    struct Case {
        std::string name;
        std::string payload;
        int slots;  // -1: refused
    };
    std::vector<Case> cases;
    for (const auto& [group, c] : VectorCases(WireVectors().at("counts_before_allocating"))) {
        cases.push_back(
            {c[0].get<std::string>(), BytesFromHex(VectorText(c[1]).c_str()), c[2].get<int>()});
    }
    VxLimits limits;
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<char> exact(test.payload.begin(), test.payload.end());
        VxReadCursor cursor = VxMakeCursor(exact.data(), int(exact.size()), limits);
        data_any* value = VxDecodeValue(&cursor);
        EXPECT_EQ(cursor.failed, test.slots < 0);
        if (test.slots < 0) {
            EXPECT_EQ(cursor.budgetBytes, limits.DecodedBudget()) << "slots were made";
        } else {
            EXPECT_EQ(VxArraySize(value), test.slots);
        }
        VxTaskFreeData(value);
    }
}

TEST(HostilePayload, NothingIsKeptFromAPayloadThatFailsLate) {
    // A large tree whose last element is cut short: everything built is released.
    data_any* tree = ValueFromText("[\"" + std::string(300, 'x') + "\",b:0102,[1,d:2.5,\"ab\"]]");
    char* message = nullptr;
    int length = VxEncodeMessage(tree, 1, &message);
    std::string payload(message + 4, std::size_t(length - 4 - 1));
    EXPECT_EQ(Decode(payload), nullptr);
    VxFree(message);
    VxTaskFreeData(tree);
}

// value's wire form in either form, without the length prefix.
std::string WireForm(data_any* value, int compact) {
    char* message = nullptr;
    int length = VxEncodeMessage(value, compact, &message);
    std::string payload(message + 4, std::size_t(length - 4));
    VxFree(message);
    return payload;
}

// [300 characters, [1, 2.5, "ab"], large]: small blocks are built before the
// large one fails, and must be released with nothing kept.
std::string AfterSmallOnes(data_any* large, int compact = 1) {
    data_any* tree = ValueFromText("[\"" + std::string(300, 'x') + "\",[1,d:2.5,\"ab\"],~]");
    tree = VxWriteArray(tree, 2, large);
    std::string payload = WireForm(tree, compact);
    VxTaskFreeData(tree);
    return payload;
}

// A tree that memory cannot hold fails as a malformed payload does, told apart
// by outOfMemory, whatever kind of block meets the shortage; the same payload
// decodes once there is memory again.
TEST(HostilePayload, TreesThatMemoryCannotHoldGiveTheEmptyValue) {
    constexpr int kLarge = 2 << 20;
    const std::string unpackable = [] {
        std::string bytes(kLarge, '\0');
        for (int i = 0; i < kLarge; ++i) bytes[std::size_t(i)] = char(i * 7 + i / 251);
        return bytes;
    }();
    struct Case {
        const char* what;
        std::string payload;
    };
    const Case cases[] = {
        {"string", AfterSmallOnes(VxNewString(kLarge, std::string(kLarge, 'y').c_str()))},
        {"string, plain form",
         AfterSmallOnes(VxNewString(kLarge, std::string(kLarge, 'y').c_str()), 0)},
        {"binary", AfterSmallOnes(VxNewBinary(kLarge, unpackable.data()))},
        {"packed binary", AfterSmallOnes(VxNewBinary(kLarge, nullptr))},
        {"array of run pairs", AfterSmallOnes(VxNewArray(kLarge / 8))},
        {"two-byte characters",
         BytesFromHex("27 22 02 61 62 2C 00 20 00 00") + std::string(2 * kLarge, 'z')},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        std::vector<char> exact(test.payload.begin(), test.payload.end());
        VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
        VxReadCursor cursor = VxMakeCursor(exact.data(), int(exact.size()), VxLimits());
        EXPECT_EQ(VxDecodeValue(&cursor), nullptr);
        EXPECT_TRUE(cursor.failed);
        EXPECT_TRUE(cursor.outOfMemory);
        VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
        exact.assign(test.payload.begin(), test.payload.end());  // run counts were spent
        data_any* value = VxDecodeMessage(exact.data(), int(exact.size()));
        EXPECT_NE(value, nullptr);
        VxTaskFreeData(value);
    }
    std::string cut = AfterSmallOnes(VxNewString(-1, "short"));
    cut.pop_back();
    VxReadCursor cursor = VxMakeCursor(cut.data(), int(cut.size()), VxLimits());
    EXPECT_EQ(VxDecodeValue(&cursor), nullptr);
    EXPECT_TRUE(cursor.failed);
    EXPECT_FALSE(cursor.outOfMemory);
}

TEST(HostilePayload, NullOrNegativeLengthsGiveTheEmptyValue) {
    char byte = 0x09;
    EXPECT_EQ(VxDecodeMessage(nullptr, 1), nullptr);
    EXPECT_EQ(VxDecodeMessage(&byte, -1), nullptr);
    EXPECT_EQ(VxDecodeMessage(&byte, 0), nullptr);
}

}  // namespace
