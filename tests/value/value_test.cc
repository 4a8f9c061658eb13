#include "value/value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>

#include "support/fatal.h"
#include "support/owned_value.h"
#include "value/allocator.h"
#include "value/allocator_test_helper.h"
#include "value/convert.h"

namespace {

// Reads the pointer's own bits and does not dereference it, so it works on immediates, which point
// at nothing.
std::uintptr_t Word(const data_any* v) {
    return reinterpret_cast<std::uintptr_t>(v);
}

struct Kinds {
    int isInt, isDouble, isNumber, isString, isArray, isBinary;
};
// Asks all six predicates at once, so a value that also answers yes to a wrong kind fails the
// comparison.
Kinds KindsOf(const data_any* v) {
    return {VxIsInt(v), VxIsDouble(v), VxIsNumber(v), VxIsString(v), VxIsArray(v), VxIsBinary(v)};
}
// Bytewise comparison is sound because six ints leave no padding. It is also strict: a predicate
// returning 2 for yes would not equal the 1 in the constants below.
bool operator==(const Kinds& a, const Kinds& b) {
    return std::memcmp(&a, &b, sizeof a) == 0;
}
constexpr Kinds kNone{0, 0, 0, 0, 0, 0};
constexpr Kinds kInt{1, 0, 1, 0, 0, 0};
constexpr Kinds kDouble{0, 1, 1, 0, 0, 0};

// Each expected word is 4n + 3: 5 gives 23 (0x17), and -1 gives -1 (all bits set). The last two
// cases are the ends of the range for which that sum still fits in 32 signed bits.
TEST(ValueWord, ImmediateWordsKeepThe32BitEncoding) {
    // The low 32 bits of the word are those of the 32-bit form; the sign fills the rest.
    struct Case {
        int n;
        std::uint32_t word;
    } cases[] = {{0, 0x00000003},
                 {-1, 0xFFFFFFFF},
                 {5, 0x00000017},
                 {536870911, 0x7FFFFFFF},
                 {-536870912, 0x80000003}};
    for (const Case& c : cases) {
        data_any* v = VxFromInt(c.n);
        EXPECT_EQ(std::uint32_t(Word(v)), c.word) << c.n;
        EXPECT_EQ(VxImmediateValue(v), c.n);
        EXPECT_TRUE(KindsOf(v) == kInt) << c.n;
    }
}

// The first two are the nearest integers past either end: 4 * 536870912 + 3 is 2147483651, above
// the largest 32-bit int. They must turn into doubles without losing their value.
TEST(ValueWord, IntegersOutsideTheImmediateRangeBecomeDoubles) {
    for (int n : {536870912, -536870913, std::numeric_limits<int>::max(),
                  std::numeric_limits<int>::min()}) {
        Owned v(VxFromInt(n));
        EXPECT_TRUE(KindsOf(v.v) == kDouble) << n;
        EXPECT_EQ(VxFloatFromDataPtr(v.v), double(n));
    }
}

// The value decides the kind, not the function called: an integral double within the immediate
// range is stored as an integer, while fractions, larger magnitudes, NaN and infinity stay
// doubles.
TEST(ValueWord, DoublesThatAreSmallIntegersBecomeImmediates) {
    struct Case {
        double x;
        bool immediate;
    } cases[] = {{2.0, true},           {-0.0, true},
                 {536870911.0, true},   {-536870912.0, true},
                 {2.5, false},          {1e12, false},
                 {536870912.0, false},  {-536870913.0, false},
                 {std::nan(""), false}, {std::numeric_limits<double>::infinity(), false}};
    for (const Case& c : cases) {
        Owned v(VxFromDouble(c.x));
        EXPECT_EQ(VxIsInt(v.v), c.immediate ? 1 : 0) << c.x;
        EXPECT_EQ(VxIsDouble(v.v), c.immediate ? 0 : 1) << c.x;
        // NaN compares unequal even to itself, so only its kind can be checked here.
        if (!c.immediate && !std::isnan(c.x)) {
            EXPECT_EQ(VxAsDouble(v.v)->value, c.x);
        }
    }
    // Minus zero becomes the integer 0, so its sign is lost.
    EXPECT_EQ(Word(VxFromDouble(-0.0)), Word(VxFromInt(0)));
}

// Nonzero input of either sign collapses to the word of -1, not to 1 or to the number passed. The
// expected 3 is the word of 0.
TEST(ValueWord, FlagsAreMinusOneAndZero) {
    EXPECT_EQ(std::uint32_t(Word(VxFromBool(5))), 0xFFFFFFFFu);
    EXPECT_EQ(std::uint32_t(Word(VxFromBool(-3))), 0xFFFFFFFFu);
    EXPECT_EQ(Word(VxFromBool(0)), 3u);
}

// The empty value is the null pointer. Array reads accept it and answer 0 or null, whereas the
// same reads on an integer or a string are fatal.
TEST(ValueWord, EmptyValueAnswersNoToEveryTest) {
    EXPECT_TRUE(KindsOf(nullptr) == kNone);
    EXPECT_EQ(VxArraySize(nullptr), 0);
    EXPECT_EQ(VxArrayElement(nullptr, 0), nullptr);
}

TEST(Strings, LengthMinusOneCopiesTheWholeText) {
    Owned s(VxNewString(-1, "hello"));
    EXPECT_EQ(VxIsString(s.v), 1);
    EXPECT_STREQ(VxAsString(s.v)->text, "hello");
    // A null text still makes a string, of no characters, rather than the empty value.
    Owned null_text(VxNewString(-1, nullptr));
    EXPECT_EQ(VxIsString(null_text.v), 1);
    EXPECT_STREQ(VxAsString(null_text.v)->text, "");
}

// The count sets the room, and copying stops at the count or at the text's end, whichever comes
// first: 3 with "abcdef" keeps "abc", 5 with "ab" keeps "ab".
TEST(Strings, CountedStringsHaveRoomForTheCount) {
    struct Case {
        int len;
        const char* text;
        const char* expected;
    } cases[] = {
        {3, "", ""}, {3, "abcdef", "abc"}, {5, "ab", "ab"}, {0, "xyz", ""}, {2, nullptr, ""}};
    for (const Case& c : cases) {
        Owned s(VxNewString(c.len, c.text));
        EXPECT_STREQ(VxAsString(s.v)->text, c.expected) << c.len;
        // For {5, "ab"} the text ends at index 2, yet index 5 must be zero too, so that filling
        // all five bytes still leaves a terminated string.
        EXPECT_EQ(VxAsString(s.v)->text[c.len], '\0');
        // The room is writable, as the decoder fills it.
        std::memset(VxAsString(s.v)->text, 'x', std::size_t(c.len));
    }
}

TEST(Binaries, CopyOrZeroFill) {
    Owned zeros(VxNewBinary(4, nullptr));
    ASSERT_EQ(VxIsBinary(zeros.v), 1);
    ASSERT_EQ(VxAsBinary(zeros.v)->length, 4u);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(VxAsBinary(zeros.v)->bytes[i], 0);
    // The zero byte in the middle shows that the length argument governs the copy, not a
    // terminator.
    Owned copied(VxNewBinary(3, "a\0b"));
    EXPECT_EQ(std::memcmp(VxAsBinary(copied.v)->bytes, "a\0b", 3), 0);
    Owned none(VxNewBinary(0, nullptr));
    EXPECT_EQ(VxBinarySize(none.v), 0);
}

TEST(Arrays, ElementsOutOfRangeReadAsEmpty) {
    Owned empty(VxNewArray(0));
    EXPECT_EQ(VxIsArray(empty.v), 1);
    EXPECT_EQ(VxArraySize(empty.v), 0);
    EXPECT_EQ(VxArrayElement(empty.v, 0), nullptr);

    Owned three(VxNewArray(3));
    three.v = VxWriteArrayInt(three.v, 1, 9);
    for (int index : {-1, 3, 4, std::numeric_limits<int>::min(), std::numeric_limits<int>::max()}) {
        EXPECT_EQ(VxArrayElement(three.v, index), nullptr) << index;
    }
    // An unwritten slot inside the array reads as null too, so a null result doesn't tell a caller
    // whether the index was in range.
    EXPECT_EQ(VxArrayElement(three.v, 0), nullptr);
    EXPECT_EQ(VxImmediateValue(VxArrayElement(three.v, 1)), 9);
}

TEST(Arrays, WritingBeyondTheEndGrowsToExactlyThatSlot) {
    Owned a(VxNewArray(2));
    a.v = VxWriteArrayText(a.v, 0, "first");
    // Index 5 needs six slots, so the size goes from 2 to 6, and slots 1 to 4, which nobody wrote,
    // must read as empty.
    a.v = VxWriteArrayInt(a.v, 5, 7);
    ASSERT_EQ(VxArraySize(a.v), 6);
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(a.v, 0)), "first");
    for (int i = 1; i < 5; ++i) EXPECT_EQ(VxArrayElement(a.v, i), nullptr) << i;
    EXPECT_EQ(VxIntFromDataPtr(VxArrayElement(a.v, 5)), 7);
}

TEST(Arrays, OverwritingReleasesTheOldTree) {
    // Under LeakSanitizer a leaked old occupant fails this test.
    Owned a(VxNewArray(3));
    data_any* inner = VxNewArray(2);
    inner = VxWriteArrayText(inner, 0, "leaks if kept");
    // The outer array owns inner from here on, so the test doesn't free it. The next write must
    // release both inner and the string inside it.
    a.v = VxWriteArray(a.v, 0, inner);
    a.v = VxWriteArrayDouble(a.v, 0, 2.5);
    EXPECT_EQ(VxArraySize(a.v), 3);
    EXPECT_EQ(VxFloatFromDataPtr(VxArrayElement(a.v, 0)), 2.5);
}

TEST(Arrays, StoringASlotsOwnValueAgainKeepsIt) {
    Owned a(VxNewArray(1));
    a.v = VxWriteArrayText(a.v, 0, "same");
    // The old occupant and the new value are the same block. Releasing the occupant before storing
    // would leave the slot pointing at freed memory.
    a.v = VxWriteArray(a.v, 0, VxArrayElement(a.v, 0));
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(a.v, 0)), "same");
}

data_any* MixedTree() {
    data_any* inner = VxNewArray(2);
    inner = VxWriteArrayText(inner, 1, "deep");
    // Starting from no slots makes each write below grow the array, the last one by two slots. The
    // caller owns the finished tree.
    data_any* a = VxNewArray(0);
    a = VxWriteArrayInt(a, 0, 42);
    a = VxWriteArrayDouble(a, 1, 0.25);
    a = VxWriteArrayText(a, 2, "text");
    a = VxWriteArray(a, 3, VxNewBinary(3, "xyz"));
    a = VxWriteArray(a, 5, inner);  // slot 4 stays empty
    return a;
}

TEST(Copy, DeepCopySharesNoBlockAndOutlivesItsSource) {
    data_any* source = MixedTree();
    Owned copy(VxTaskCopyData(source));
    ASSERT_EQ(VxArraySize(copy.v), 6);
    for (int i = 1; i < 6; ++i) {
        // Immediates and empty slots have no block, so their words are rightly equal in both
        // trees. Only blocks must differ.
        if (VxIsBlock(VxArrayElement(source, i))) {
            EXPECT_NE(VxArrayElement(copy.v, i), VxArrayElement(source, i)) << i;
        }
    }
    // Freed before the copy is read, so a block still shared between the trees would show up as a
    // use of freed memory.
    VxTaskFreeData(source);
    EXPECT_EQ(VxIntFromDataPtr(VxArrayElement(copy.v, 0)), 42);
    EXPECT_EQ(VxFloatFromDataPtr(VxArrayElement(copy.v, 1)), 0.25);
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(copy.v, 2)), "text");
    char* bytes = nullptr;
    ASSERT_EQ(VxBinaryFromDataPtr(VxArrayElement(copy.v, 3), &bytes), 3);
    EXPECT_EQ(std::memcmp(bytes, "xyz", 3), 0);
    EXPECT_EQ(VxArrayElement(copy.v, 4), nullptr);
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(VxArrayElement(copy.v, 5), 1)), "deep");
}

// With no block to duplicate, the copy is the same word.
TEST(Copy, ScalarsAndEmptyAreReturnedAsTheyAre) {
    EXPECT_EQ(VxTaskCopyData(nullptr), nullptr);
    EXPECT_EQ(VxTaskCopyData(VxFromInt(-17)), VxFromInt(-17));
}

TEST(Release, FreeBlockReleasesOnlyTheArrayBlock) {
    data_any* outer = VxNewArray(1);
    data_any* inner = VxNewString(-1, "kept");
    outer = VxWriteArray(outer, 0, inner);
    // Frees the array's own block without following its slots, so inner survives and has to be
    // released separately below.
    VxFreeBlock(outer);
    EXPECT_STREQ(VxAsString(inner)->text, "kept");
    VxTaskFreeData(inner);
    // Null and immediates have no block to free and must be accepted quietly.
    VxFreeBlock(nullptr);
    VxFreeBlock(VxFromInt(3));
}

// Under a shortage the VxTry... forms give null where the library's own would
// end the process; what needs no memory still works.
class TolerantForms : public ::testing::Test {
  protected:
    // Requests of more than 1 MiB fail: every large block below does.
    void SetUp() override { VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20); }
    void TearDown() override { VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX); }

    static constexpr int kLarge = 2 << 20;
};

TEST_F(TolerantForms, ConstructorsGiveNullForWhatMemoryCannotHold) {
    struct Case {
        const char* what;
        data_any* (*make)();
    };
    const Case cases[] = {
        {"string", [] { return VxTryNewString(kLarge, nullptr); }},
        {"unfilled string", [] { return VxTryNewUnfilledString(kLarge); }},
        {"binary", [] { return VxTryNewBinary(kLarge, nullptr); }},
        {"unfilled binary", [] { return VxTryNewUnfilledBinary(kLarge); }},
        {"array", [] { return VxTryNewArray(kLarge / 8); }},
        {"unfilled array", [] { return VxTryNewUnfilledArray(kLarge / 8); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.make(), nullptr) << c.what;
    Owned text(VxTryNewString(-1, "small"));
    EXPECT_STREQ(VxStrFromDataPtr(text.v), "small");
    Owned number(VxTryFromDouble(0.5));
    EXPECT_EQ(VxFloatFromDataPtr(number.v), 0.5);
    // Immediates take no memory at all.
    VxAllocatorTestHelper::FailSystemRequests(true);
    EXPECT_EQ(VxTryFromInt(-7), VxImmediate(-7));
    EXPECT_EQ(VxTryFromDouble(12.0), VxImmediate(12));
}

TEST_F(TolerantForms, AWriteThatCannotGrowTheArrayLeavesBothWithTheCaller) {
    data_any* array = VxWriteArrayText(VxNewArray(2), 1, "one");
    Owned value(VxNewString(-1, "value"));
    EXPECT_EQ(VxTryWriteArray(array, kLarge / 8, value.v), nullptr);
    ASSERT_EQ(VxArraySize(array), 2);
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(array, 1)), "one");
    EXPECT_STREQ(VxStrFromDataPtr(value.v), "value");
    // Within the array, or growing it a little, the write is as VxWriteArray's.
    array = VxTryWriteArray(array, 6, VxTryFromInt(6));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(VxArraySize(array), 7);
    EXPECT_EQ(VxTryWriteArray(array, 1, VxTryNewString(-1, "two")), array);
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(array, 1)), "two");
    VxTaskFreeData(array);
}

// The copy fails at the large binary after its elements before it were
// copied; they are released (the dev preset's leak check sees it).
TEST_F(TolerantForms, ACopyThatCannotBeMadeKeepsNothing) {
    VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    Owned source(VxWriteArray(MixedTree(), 6, VxNewBinary(kLarge, nullptr)));
    VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
    data_any* untouched = VxImmediate(5);
    data_any* copy = untouched;
    EXPECT_EQ(VxTryTaskCopyData(source.v, &copy), 0);
    EXPECT_EQ(copy, untouched);
    VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    ASSERT_EQ(VxTryTaskCopyData(source.v, &copy), 1);
    EXPECT_EQ(VxArraySize(copy), 7);
    EXPECT_STREQ(VxStrFromDataPtr(VxArrayElement(VxArrayElement(copy, 5), 1)), "deep");
    VxTaskFreeData(copy);
    EXPECT_EQ(VxTryTaskCopyData(nullptr, &copy), 1);
    EXPECT_EQ(copy, nullptr);
}

// A block of the given kind made by hand; the library never makes these.
data_any* ForeignBlock(std::uint16_t kind) {
    // The kind goes in the first two bytes, where the library looks for it; the rest is zeroed so
    // that nothing reads indeterminate memory.
    auto* block = static_cast<std::uint16_t*>(VxMalloc(16));
    std::memset(block, 0, 16);
    *block = kind;
    return reinterpret_cast<data_any*>(block);
}

using ValueDeathTest = ::testing::Test;

TEST_F(ValueDeathTest, ArrayOperationsOnNonArrays) {
    // This style runs the test binary afresh for each death check instead of continuing in a plain
    // fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Writing to the empty value is fatal, although reading its size or elements is not.
    EXPECT_FATAL(VxWriteArrayInt(nullptr, 0, 1), VxErrNotArray, "VxWriteArray arg is not an array");
    EXPECT_FATAL(VxWriteArrayInt(VxFromInt(4), 0, 1), VxErrNotArray,
                 "VxWriteArray arg is not an array");
    EXPECT_FATAL(VxArraySize(VxFromInt(4)), VxErrNotArray, "VxArraySize arg is not an array");
    EXPECT_FATAL(VxArrayElement(VxNewString(-1, "s"), 0), VxErrNotArray,
                 "VxArrayElement arg is not an array");
}

TEST_F(ValueDeathTest, EntryAndUnknownBlocksAreRefused) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FATAL(VxTaskFreeData(ForeignBlock(VxKindEntry)), VxErrBadBlock,
                 "Attempted to VxTaskFreeData an entry block");
    EXPECT_FATAL(VxTaskCopyData(ForeignBlock(VxKindEntry)), VxErrBadBlock,
                 "Attempted to VxFreeData an entry block");
    EXPECT_FATAL(VxTaskCopyData(ForeignBlock(99)), VxErrBadBlock, "VxTaskCopyData of non-Orn data");
}

TEST_F(ValueDeathTest, NegativeAndOversizedSizesAreRefusedBeforeAnyAllocation) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    constexpr int kMax = std::numeric_limits<int>::max();
    EXPECT_FATAL(VxNewArray(-1), VxErrBadSize, "VxNewArray count out of range");
    EXPECT_FATAL(VxNewArray(kMax), VxErrBadSize, "VxNewArray count out of range");
    EXPECT_FATAL(VxNewArray(VxMaxArrayCount + 1), VxErrBadSize, "VxNewArray count out of range");
    EXPECT_FATAL(VxNewBinary(-5, nullptr), VxErrBadSize, "VxNewBinary length out of range");
    EXPECT_FATAL(VxNewBinary(kMax, nullptr), VxErrBadSize, "VxNewBinary length out of range");
    // For strings -1 means measure the text, so -2 is the first length refused, while VxNewArray
    // already refuses -1.
    EXPECT_FATAL(VxNewString(-2, "x"), VxErrBadSize, "VxNewString length out of range");
    EXPECT_FATAL(VxNewString(kMax, "x"), VxErrBadSize, "VxNewString length out of range");
    EXPECT_FATAL(VxWriteArrayInt(VxNewArray(1), -1, 0), VxErrBadSize,
                 "VxWriteArray index out of range");
    // The highest int as an index would need one slot more than an int can count, so it must be
    // refused before the new size is worked out.
    EXPECT_FATAL(VxWriteArrayInt(VxNewArray(1), kMax, 0), VxErrBadSize,
                 "VxWriteArray index out of range");
}

}  // namespace
