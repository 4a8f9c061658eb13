/*
 * Checks the text form of a GUID in both directions. One sample is written and read back, and a
 * table of texts then shows what the parser accepts: letter case is free, but braces, hyphens and
 * length are fixed.
 */
#include "tarquen/platform/guid.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// No two neighbouring bytes are alike, so a swapped byte or field shows in the text. The last
// eight bytes are split there: FE DC form the fourth group, the other six the fifth.
constexpr GUID kSample = {
    0x0123ABCD, 0x4567, 0x89EF, {0xFE, 0xDC, 0xBA, 0x98, 0x76, 0x54, 0x32, 0x10}};

TEST(Guid, TextHasTheBracedFormAndReadsBack) {
    // The text has 32 digits, 4 hyphens and 2 braces; one more character holds the terminating
    // zero.
    char text[kGuidTextLength + 1];
    TqGuidToText(kSample, text);
    EXPECT_STREQ(text, "{0123ABCD-4567-89EF-FEDC-BA9876543210}");
    GUID read{};
    ASSERT_TRUE(TqGuidFromText(text, &read));
    EXPECT_EQ(read, kSample);

    TqGuidToText(GUID_NULL, text);
    EXPECT_STREQ(text, "{00000000-0000-0000-0000-000000000000}");
}

TEST(Guid, ParseTakesEitherCaseAndRefusesAnythingElse) {
    struct Case {
        const char* text;
        bool read;
    } cases[] = {
        {"{0123abcd-4567-89ef-fedc-ba9876543210}", true},
        {"{0123AbCd-4567-89eF-FEdc-ba9876543210}", true},
        {"0123ABCD-4567-89EF-FEDC-BA9876543210", false},     // no braces
        {"{0123ABCD-4567-89EF-FEDC-BA9876543210", false},    // no closing brace
        {"{0123ABCD-4567-89EF-FEDC-BA9876543210}x", false},  // text after it
        {"{0123ABCD-4567-89EF-FEDCBA9876543210}", false},    // hyphen missing
        {"{0123ABCD-4567-89EF-FEDC-BA987654321G}", false},   // not a hex digit
        {"{0123ABCD+4567-89EF-FEDC-BA9876543210}", false},   // wrong separator
        {"{0123ABC-D4567-89EF-FEDC-BA9876543210}", false},   // hyphen misplaced
        {"{0123ABCD-4567-89EF-FEDC-BA98765432}", false},     // too short
        {"", false},
        {"{", false},
    };
    for (const Case& c : cases) {
        // Reset for each row, so a partly filled result of a refused text would be noticed.
        GUID read = GUID_NULL;
        EXPECT_EQ(TqGuidFromText(c.text, &read), c.read) << c.text;
        // A refused text leaves the GUID alone.
        EXPECT_EQ(read, c.read ? kSample : GUID_NULL) << c.text;
    }
    GUID read = GUID_NULL;
    EXPECT_FALSE(TqGuidFromText(nullptr, &read));
}

}  // namespace
