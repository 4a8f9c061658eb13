/*
 * Exercises CTqData, an object holding one value that may be empty, an integer, a double, a
 * string, a binary or an array. The tests build objects through constructors, assignments and
 * array writes, then read them back through getters that convert between kinds. They also fix who
 * owns what: copies and extracted elements are independent, while CTqLentData and CTqDataAccess
 * share or move the raw value without copying. The last test runs misuse in death tests and
 * expects given error codes and messages.
 */
#include "tarquen/tq_data.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <type_traits>

#include "data/data_access.h"
#include "support/fatal.h"
#include "value/value.h"

namespace {

TEST(TqData, DefaultObjectIsEmptyEverywhere) {
    CTqData d;
    EXPECT_EQ(d.IsEmpty(), 1);
    EXPECT_EQ(d.IsInt() + d.IsNumber() + d.IsDouble() + d.IsString() + d.IsArray() + d.IsBinary(),
              0);
    EXPECT_EQ(d.GetInt(), 0);
    EXPECT_EQ(d.GetDouble(), 0.0);
    EXPECT_STREQ(d.GetStr(), "");
    EXPECT_EQ(d.ArraySize(), 0);
    EXPECT_EQ(d.ArrayElementIsEmpty(0), 1);
    // Even a missing element comes back as an object that the caller owns.
    std::unique_ptr<CTqData> element(d.GetElement(0));
    EXPECT_EQ(element->IsEmpty(), 1);
}

TEST(TqData, ConstructorsAndAssignmentsPickTheKind) {
    // An integral double is stored as an integer, so 2.0 reports IsInt, while 600000000 is too
    // large for an immediate integer and is held as a double. GetInt rounds: 2.5 gives 3, and
    // "12,5", read with a decimal comma, gives 13.
    struct Case {
        const char* name;
        std::unique_ptr<CTqData> d;
        int isInt, isDouble, getInt;
    };
    auto assigned = [](auto value) {
        auto d = std::make_unique<CTqData>();
        *d = value;
        return d;
    };
    Case cases[] = {
        {"int 600000000", std::make_unique<CTqData>(600000000), 0, 1, 600000000},
        {"int 5", std::make_unique<CTqData>(5), 1, 0, 5},
        {"double 2.0", std::make_unique<CTqData>(2.0), 1, 0, 2},
        {"= 2.0", assigned(2.0), 1, 0, 2},
        {"= 2.5", assigned(2.5), 0, 1, 3},
        {"= 3.0f", assigned(3.0f), 1, 0, 3},
        {"= \"12,5\"", assigned("12,5"), 0, 0, 13},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.d->IsInt(), c.isInt) << c.name;
        EXPECT_EQ(c.d->IsDouble(), c.isDouble) << c.name;
        EXPECT_EQ(c.d->GetInt(), c.getInt) << c.name;
    }
    CTqData text("12,5");
    EXPECT_EQ(text.GetDouble(), 12.5);
    CTqData null_text(static_cast<const char*>(nullptr));
    EXPECT_EQ(null_text.IsString(), 1);
    EXPECT_STREQ(null_text.GetStr(), "");
}

TEST(TqData, BinaryConstructor) {
    CTqData copied(3, "a\0b");
    CTqData zeros(4, nullptr);
    ASSERT_EQ(copied.IsBinary(), 1);
    char* bytes = nullptr;
    // The bytes are read through array slots, with the explicit length keeping the zero byte in
    // the middle.
    CTqData array;
    array.AddDataToArray(0, &copied);
    array.AddDataToArray(1, &zeros);
    ASSERT_EQ(array.DataFromArray(0, &bytes), 3);
    EXPECT_EQ(std::memcmp(bytes, "a\0b", 3), 0);
    ASSERT_EQ(array.DataFromArray(1, &bytes), 4);
    EXPECT_EQ(std::memcmp(bytes, "\0\0\0\0", 4), 0);
    EXPECT_EQ(array.DataFromArray(7, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
}

TEST(TqData, AssigningItsOwnTextKeepsIt) {
    CTqData d("self");
    // The argument points into the text d is about to replace, so the old value must outlive the
    // copy.
    d = d.GetStr();
    EXPECT_STREQ(d.GetStr(), "self");
    CTqData& same = d;
    d = same;  // deep-copy assignment to itself
    EXPECT_STREQ(d.GetStr(), "self");
}

TEST(TqData, CopiesAreDeep) {
    static_assert(std::is_copy_assignable_v<CTqData>);
    CTqData a;
    a.AddDataToArray(0, "one");
    CTqData b(a);
    CTqData c;
    c = a;
    a.Empty();
    EXPECT_STREQ(b.StrFromArray(0), "one");
    EXPECT_STREQ(c.StrFromArray(0), "one");
    EXPECT_NE(b.GetOrnDataPtr(), c.GetOrnDataPtr());
}

TEST(TqData, AddingToAnEmptyObjectMakesAnArray) {
    CTqData d;
    // Writing index 3 makes four slots, and the three skipped ones stay empty.
    d.AddDataToArray(3, 7);
    ASSERT_EQ(d.ArraySize(), 4);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(d.ArrayElementIsEmpty(i), 1) << i;
    EXPECT_EQ(d.IntFromArray(3), 7);

    CTqData flags;
    flags.AddBoolToArray(0, 1);
    flags.AddBoolToArray(1, 0);
    EXPECT_EQ(flags.IntFromArray(0), -1);
    EXPECT_EQ(flags.BoolFromArray(0), 1);
    EXPECT_EQ(flags.IntFromArray(1), 0);
}

TEST(TqData, ElementReadersTreatMissingAsEmpty) {
    CTqData d;
    d.AddDataToArray(0, 0.4);
    d.AddDataToArray(1, 0.5);
    d.AddDataToArray(2, "x");
    d.AddDataToArray(4, 2.25);
    // The highest index written is 4, so ArraySize gives 5, one past the end; index 3 is the gap
    // between the writes.
    for (int index : {-1, d.ArraySize(), 3, 1 << 30}) {
        EXPECT_EQ(d.IntFromArray(index), 0) << index;
        EXPECT_EQ(d.BoolFromArray(index), 0) << index;
        EXPECT_EQ(d.DoubleFromArray(index), 0.0) << index;
        EXPECT_STREQ(d.StrFromArray(index), "") << index;
        EXPECT_EQ(d.ArrayElementIsEmpty(index), 1) << index;
    }
    // A number is true when it rounds to non-zero: 0.4 reads as 0 and 0.5 as 1.
    EXPECT_EQ(d.BoolFromArray(0), 0);
    EXPECT_EQ(d.BoolFromArray(1), 1);
    EXPECT_STREQ(d.StrFromArray(2), "x");
    EXPECT_STREQ(d.StrFromArray(4), "2.25");
    EXPECT_EQ(d.DoubleFromArray(4), 2.25);
}

TEST(TqData, GetElementAndAddDataCopy) {
    CTqData inner;
    inner.AddDataToArray(0, "inner");
    CTqData outer;
    outer.AddDataToArray(0, &inner);
    inner.Empty();
    EXPECT_EQ(outer.ArrayElementIsEmpty(0), 0);

    CTqData* element = outer.GetElement(0);
    EXPECT_STREQ(element->StrFromArray(0), "inner");
    element->AddDataToArray(0, "changed");
    std::unique_ptr<CTqData> again(outer.GetElement(0));
    EXPECT_STREQ(again->StrFromArray(0), "inner");
    // The extracted element outlives its array because it holds its own copy.
    outer.Empty();
    EXPECT_STREQ(element->StrFromArray(0), "changed");
    delete element;

    CTqData target;
    target.AddDataToArray(0, 1);
    // A null pointer writes an empty slot over the 1, just as an empty object does for slot 1.
    target.AddDataToArray(0, static_cast<CTqData*>(nullptr));
    CTqData empty;
    target.AddDataToArray(1, &empty);
    EXPECT_EQ(target.ArraySize(), 2);
    EXPECT_EQ(target.ArrayElementIsEmpty(0), 1);
    EXPECT_EQ(target.ArrayElementIsEmpty(1), 1);
}

TEST(TqData, MakeArrayAndNewArray) {
    CTqData d(5);
    // NewArray leaves the 5 in d alone, whereas MakeArray replaces it.
    std::unique_ptr<CTqData> fresh(d.NewArray(3));
    EXPECT_EQ(d.IsInt(), 1);
    EXPECT_EQ(fresh->ArraySize(), 3);
    d.MakeArray(2);
    EXPECT_EQ(d.ArraySize(), 2);
    EXPECT_EQ(d.ArrayElementIsEmpty(0), 1);
}

TEST(TqData, LentDataSharesTheValueAndNeverReleasesIt) {
    CTqData d;
    d.AddDataToArray(1, "shared");
    {
        CTqLentData lent(VxArrayElement(d.GetOrnDataPtr(), 1));
        EXPECT_EQ(lent.Get()->GetOrnDataPtr(), VxArrayElement(d.GetOrnDataPtr(), 1));
    }
    EXPECT_STREQ(d.StrFromArray(1), "shared");  // still there after the view went
    CTqLentData missing(nullptr);
    EXPECT_EQ(missing.Get()->IsEmpty(), 1);
}

TEST(TqData, AccessAdoptsAndTakesValuesWithoutCopies) {
    CTqData d("old");
    data_any* array = VxNewArray(1);
    // The write returns the array to go on with, so its result replaces the pointer.
    array = VxWriteArrayText(array, 0, "new");
    CTqDataAccess::Adopt(d, array);  // releases "old"
    EXPECT_EQ(d.GetOrnDataPtr(), array);
    EXPECT_STREQ(d.StrFromArray(0), "new");
    EXPECT_EQ(CTqDataAccess::Take(d), array);
    EXPECT_EQ(d.IsEmpty(), 1);
    // Take gave the array up and left d empty, so it must be freed here.
    VxTaskFreeData(array);
}

using TqDataDeathTest = ::testing::Test;

TEST_F(TqDataDeathTest, MisuseEndsTheProcess) {
    // In this style the child re-executes the test binary instead of carrying on from the fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_FATAL(
        {
            CTqData d(1);
            d.AddDataToArray(0, 5);
        },
        VxErrNotArray, "VxWriteArray arg is not an array");
    EXPECT_FATAL(
        {
            CTqData d("s");
            d.ArraySize();
        },
        VxErrNotArray, "VxArraySize arg is not an array");
    EXPECT_FATAL(
        {
            CTqData d(2.5);
            d.IntFromArray(0);
        },
        VxErrNotArray, "VxArrayElement arg is not an array");
    EXPECT_FATAL(
        {
            CTqData d;
            d.MakeArray(1);
            d.GetInt();
        },
        VxErrToDouble, "VxFloatFromDataPtr cannot convert value");
    EXPECT_FATAL(
        {
            CTqData d(2, "ab");
            d.GetStr();
        },
        VxErrToString, "VxStrFromDataPtr cannot convert value");
    // Asking a non-binary element for its bytes is fatal, unlike a missing index, which gives
    // length 0.
    EXPECT_FATAL(
        {
            CTqData d;
            d.AddDataToArray(0, 3);
            char* bytes;
            d.DataFromArray(0, &bytes);
        },
        VxErrBadBlock, "VxBinarySize not passed a binary object");
    // A negative index can be read as empty but not written.
    EXPECT_FATAL(
        {
            CTqData d;
            d.AddDataToArray(-1, 3);
        },
        VxErrBadSize, "VxWriteArray index out of range");
}

}  // namespace
