/*
 * Checks how an error code, message and context become a report, and how the code becomes an exit
 * status. The first tests call VxFormatReport and VxExitStatus directly and compare their results.
 * The death tests then run VxError in a child process, where the report must appear on standard
 * error and the process must end with the matching status.
 */
#include "value/error.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

TEST(ErrorReport, TheFourForms) {
    // Context comes before the message, and a missing message is replaced by the code. Empty
    // strings count as missing, just like null.
    struct Case {
        int code;
        const char* message;
        const char* context;
        const char* expected;
    } cases[] = {
        {4116, "VxArraySize arg is not an array", nullptr,
         "VxError: VxArraySize arg is not an array\n"},
        {7, "msg", "ctx", "VxError: ctx: msg\n"},
        {7, nullptr, "abc", "VxError: abc: Error 7\n"},
        {7, "", "abc", "VxError: abc: Error 7\n"},
        {7, nullptr, nullptr, "VxError: Error 7\n"},
        {-3, "", "", "VxError: Error -3\n"},
    };
    for (const Case& c : cases) {
        char out[2000];
        int n = VxFormatReport(out, sizeof out, c.code, c.message, c.context);
        EXPECT_STREQ(out, c.expected);
        // The returned length leaves out the terminating null.
        EXPECT_EQ(n, int(std::string(c.expected).size()));
    }
}

TEST(ErrorReport, OverlongReportIsCutInsideTheBuffer) {
    std::string huge(5000, 'm');
    // Eight bytes more than the size passed below; they keep their X only if nothing is written
    // past the limit.
    char out[2008];
    std::memset(out, 'X', sizeof out);
    int n = VxFormatReport(out, 2000, 1, huge.c_str(), huge.c_str());
    // 2000 bytes less one for the terminator.
    EXPECT_EQ(n, 1999);
    EXPECT_EQ(out[1999], '\0');
    for (int i = 2000; i < 2008; ++i) EXPECT_EQ(out[i], 'X');
}

TEST(ErrorReport, ExitStatusIsNeverZero) {
    // The status is the low byte of the code, as 4116 = 16 * 256 + 20 gives 20 below. A low byte
    // of zero would read as success, so 256 becomes 255.
    struct Case {
        int code, status;
    } cases[] = {
        {VxErrNoMemory, 255}, {VxErrToDouble, 17}, {VxErrToString, 18}, {VxErrNotArray, 20},
        {VxErrBadBlock, 39},  {VxErrBadSize, 44},  {256, 255},          {7, 7}};
    for (const Case& c : cases) EXPECT_EQ(VxExitStatus(c.code), c.status) << c.code;
}

using ErrorDeathTest = ::testing::Test;

TEST_F(ErrorDeathTest, ReportGoesToStandardErrorUnderTheCaption) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The anchors make the caption and report the whole of the output.
    EXPECT_EXIT(VxError(4116, "VxArraySize arg is not an array", nullptr),
                ::testing::ExitedWithCode(20),
                "^Tarquen Internal Error\nVxError: VxArraySize arg is not an array\n$");
    EXPECT_EXIT(VxError(7, nullptr, "abc"), ::testing::ExitedWithCode(7),
                "^Tarquen Internal Error\nVxError: abc: Error 7\n$");
    EXPECT_EXIT(VxError(VxErrNoMemory, "Out of memory in VxMalloc", nullptr),
                ::testing::ExitedWithCode(255), "VxError: Out of memory in VxMalloc\n");
}

}  // namespace
