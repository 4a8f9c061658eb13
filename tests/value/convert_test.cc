/*
 * Checks conversions of data_any values to doubles, ints, text and raw bytes, with the results
 * expected for null, blank and out-of-range input. Most tests walk a table: build a value, convert
 * it, compare. Values are held in an Owned local or passed to VxTaskFreeData once checked. The Try
 * forms must refuse by returning 0, while the death tests expect the plain forms to end the
 * process with a given code and message.
 */
#include "value/convert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "support/fatal.h"
#include "support/owned_value.h"

namespace {

TEST(FloatFromValue, TextsAndNumbers) {
    // Blank text counts as zero, surrounding white space is skipped and a comma serves as the
    // decimal point. The nonzero results are exact in binary (3.25, 41.5), so plain equality is
    // enough.
    struct Case {
        const char* text;
        double expected;
    } cases[] = {{"", 0.0},      {"   ", 0.0},     {" 12.5 ", 12.5}, {"1e3", 1000.0},
                 {"3,25", 3.25}, {"\t-7\n", -7.0}, {"0", 0.0},       {"41,5", 41.5}};
    for (const Case& c : cases) {
        Owned s(VxNewString(-1, c.text));
        EXPECT_EQ(VxFloatFromDataPtr(s.v), c.expected) << '"' << c.text << '"';
    }
    EXPECT_EQ(VxFloatFromDataPtr(nullptr), 0.0);
    EXPECT_EQ(VxFloatFromDataPtr(VxFromInt(-9)), -9.0);
    Owned d(VxFromDouble(0.125));
    EXPECT_EQ(VxFloatFromDataPtr(d.v), 0.125);
}

TEST(StrToDouble, DecimalCommaAndItsLimits) {
    char* end = nullptr;
    const char* text = "1,234.5";
    // The comma is taken as the decimal point and not as a thousands separator, so reading gives
    // 1.234 and stops at the point, index 5.
    EXPECT_DOUBLE_EQ(VxStrToDouble(text, &end), 1.234);
    EXPECT_EQ(end, text + 5);  // at the second point

    // A text of 120 characters with a comma is refused whole: the result is 0 and end stays at the
    // start, which is how strtod reports that nothing was read.
    std::string long_text(120, '1');
    long_text[3] = ',';
    EXPECT_EQ(VxStrToDouble(long_text.c_str(), &end), 0.0);
    EXPECT_EQ(end, long_text.c_str());

    // With 99 characters the comma form still converts, and end lands just past the last digit.
    std::string just_fits(99, '2');
    just_fits[1] = ',';
    EXPECT_GT(VxStrToDouble(just_fits.c_str(), &end), 2.0);
    EXPECT_EQ(end, just_fits.c_str() + 99);
}

TEST(IntFromValue, RoundsHalfAwayFromZero) {
    // Halves move away from zero, so 2.5 gives 3 and -2.5 gives -3. Values beyond the int range
    // stop at its limits. The lowest int is written as a subtraction because 2147483648 does not
    // fit in an int.
    struct Case {
        double x;
        int expected;
    } cases[] = {{2.5, 3},
                 {-2.5, -3},
                 {2.49, 2},
                 {0.4, 0},
                 {-0.4, 0},
                 {1e10, 2147483647},
                 {-1e10, -2147483647 - 1}};
    for (const Case& c : cases) {
        Owned d(VxFromDouble(c.x));
        EXPECT_EQ(VxIntFromDataPtr(d.v), c.expected) << c.x;
    }
    // Text follows the same rounding: 41,5 becomes 42. The first element names std::pair so that
    // the type of the list can be deduced.
    for (auto [text, expected] : {std::pair{"7,6", 8}, {"41,5", 42}, {" 12 ", 12}}) {
        Owned s(VxNewString(-1, text));
        EXPECT_EQ(VxIntFromDataPtr(s.v), expected) << text;
    }
    EXPECT_EQ(VxIntFromDataPtr(nullptr), 0);
}

TEST(TryConversions, RefuseWhatTheFatalFormsWouldEndOn) {
    struct Case {
        data_any* v;
        int converts;
        int n;
    } cases[] = {{nullptr, 1, 0},
                 {VxFromInt(-4), 1, -4},
                 {VxFromDouble(2.5), 1, 3},
                 {VxNewString(-1, " 7,6 "), 1, 8},
                 {VxNewString(-1, ""), 1, 0},
                 {VxNewString(-1, "12abc"), 0, 0},
                 {VxNewArray(1), 0, 0},
                 {VxNewBinary(2, nullptr), 0, 0}};
    for (const Case& c : cases) {
        // Neither -99 is a result in the table, so finding it afterwards shows that a refused
        // conversion left the output untouched.
        int n = -99;
        double x = -99.0;
        EXPECT_EQ(VxTryIntFromDataPtr(c.v, &n), c.converts);
        EXPECT_EQ(VxTryFloatFromDataPtr(c.v, &x), c.converts);
        EXPECT_EQ(n, c.converts ? c.n : -99);
        if (!c.converts) {
            EXPECT_EQ(x, -99.0);
        }
        // The table made these values, so each is released here after its last use; the null case
        // passes through as well.
        VxTaskFreeData(c.v);
    }
}

TEST(StrFromValue, FormatsNumbers) {
    // Doubles show up to 15 significant digits, so 1.0 / 3 ends after fifteen threes and 0.1 stays
    // short. 3e9 is written out in full, while 1e20 takes an exponent.
    struct Case {
        data_any* v;
        const char* expected;
    } cases[] = {{VxFromInt(-17), "-17"},
                 {VxFromInt(600000000), "600000000"},
                 {VxFromInt(1000000000), "1000000000"},
                 {VxFromDouble(2.5), "2.5"},
                 {VxFromDouble(0.1), "0.1"},
                 {VxFromDouble(1e20), "1e+20"},
                 {VxFromDouble(3e9), "3000000000"},
                 {VxFromDouble(1.0 / 3), "0.333333333333333"},
                 {nullptr, ""}};
    for (const Case& c : cases) {
        EXPECT_STREQ(VxStrFromDataPtr(c.v), c.expected);
        VxTaskFreeData(c.v);
    }
}

TEST(StrFromValue, StringsAreLentNumbersAreKept) {
    Owned s(VxNewString(-1, "own"));
    // Compares pointers, not contents: a string value hands out its own text field and no copy.
    EXPECT_EQ(VxStrFromDataPtr(s.v), VxAsString(s.v)->text);
    EXPECT_EQ(VxStrFromDataPtr(s.v), VxStrFromDataPtr(s.v));

    Owned n(VxFromDouble(2.5));
    const char* first = VxStrFromDataPtr(n.v);
    const char* second = VxStrFromDataPtr(n.v);
    EXPECT_NE(first, second);
    // A thousand further conversions must not overwrite the two earlier texts, as a small ring of
    // reused buffers would.
    for (int i = 0; i < 1000; ++i) VxStrFromDataPtr(VxFromInt(i));
    EXPECT_STREQ(first, "2.5");
    EXPECT_STREQ(second, "2.5");
}

TEST(StrFromValue, ConcurrentCallersEachGetTheirOwnText) {
    constexpr int kThreads = 8;
    constexpr int kPerThread = 2000;
    // Sized before the threads start; each thread appends only to its own inner vector, so no lock
    // is needed.
    std::vector<std::vector<const char*>> seen(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([t, &seen] {
            for (int i = 0; i < kPerThread; ++i) {
                // Every number is used once across all threads: thread 3 at i = 5 converts 6005. A
                // text that reached the wrong caller would therefore show.
                seen[t].push_back(VxStrFromDataPtr(VxFromInt(t * kPerThread + i)));
            }
        });
    }
    for (auto& thread : threads) thread.join();
    std::set<const char*> distinct;
    for (int t = 0; t < kThreads; ++t) {
        for (int i = 0; i < kPerThread; ++i) {
            EXPECT_EQ(std::string(seen[t][i]), std::to_string(t * kPerThread + i));
            distinct.insert(seen[t][i]);
        }
    }
    // All 16000 pointers must differ, so no text buffer was given out twice.
    EXPECT_EQ(distinct.size(), std::size_t(kThreads * kPerThread));
}

TEST(Binary, SizeAndBytes) {
    Owned b(VxNewBinary(5, "abcde"));
    char* bytes = nullptr;
    EXPECT_EQ(VxBinarySize(b.v), 5);
    EXPECT_EQ(VxBinaryFromDataPtr(b.v, &bytes), 5);
    EXPECT_EQ(std::memcmp(bytes, "abcde", 5), 0);
    EXPECT_EQ(VxBinarySize(nullptr), 0);
    // Starts from a pointer that is not null, so the check below proves that the call itself
    // stored null.
    bytes = reinterpret_cast<char*>(1);
    EXPECT_EQ(VxBinaryFromDataPtr(nullptr, &bytes), 0);
    EXPECT_EQ(bytes, nullptr);
}

using ConvertDeathTest = ::testing::Test;

TEST_F(ConvertDeathTest, ValuesThatHaveNoSuchForm) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Over the length that the comma form accepts, so this text fails although it is otherwise a
    // plain number.
    std::string long_with_comma(120, '5');
    long_with_comma[60] = ',';
    const char* bad_numbers[] = {"12abc", "1,234.5", "abc", long_with_comma.c_str()};
    for (const char* text : bad_numbers) {
        EXPECT_FATAL(VxFloatFromDataPtr(VxNewString(-1, text)), VxErrToDouble,
                     "VxFloatFromDataPtr cannot convert value");
    }
    // The int conversion goes through the float one, so the report names VxFloatFromDataPtr.
    EXPECT_FATAL(VxIntFromDataPtr(VxNewArray(1)), VxErrToDouble,
                 "VxFloatFromDataPtr cannot convert value");
    EXPECT_FATAL(VxFloatFromDataPtr(VxNewBinary(1, nullptr)), VxErrToDouble,
                 "VxFloatFromDataPtr cannot convert value");
    EXPECT_FATAL(VxStrFromDataPtr(VxNewBinary(1, nullptr)), VxErrToString,
                 "VxStrFromDataPtr cannot convert value");
    EXPECT_FATAL(VxStrFromDataPtr(VxNewArray(0)), VxErrToString,
                 "VxStrFromDataPtr cannot convert value");
    // Only null counts as an empty binary; a value of another kind ends the process.
    EXPECT_FATAL(VxBinarySize(VxNewString(-1, "s")), VxErrBadBlock,
                 "VxBinarySize not passed a binary object");
    EXPECT_FATAL(VxBinarySize(VxFromInt(1)), VxErrBadBlock,
                 "VxBinarySize not passed a binary object");
}

}  // namespace
