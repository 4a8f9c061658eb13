/*
 * Checks the BSTR functions through their C entry points: a string's length is read from a
 * four-byte prefix before its characters, so a zero can be part of the text. Strings that are
 * allocated go into an OwnedBstr, while results that must be null are compared directly.
 */
#include "tarquen/platform/bstr.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "automation_values.h"

namespace {

TEST(Bstr, LengthComesFromThePrefixAndZerosMayBeInside) {
    // The explicit count of 3 keeps the embedded zero; built from the literal alone, the string
    // would end after the a.
    const std::u16string text(u"a\0ü", 3);
    OwnedBstr bstr(SysAllocStringLen(reinterpret_cast<const unsigned short*>(text.data()), 3));
    ASSERT_NE(bstr, nullptr);
    EXPECT_EQ(SysStringLen(bstr.get()), 3u);
    EXPECT_EQ(Utf16(bstr.get()), text);
    EXPECT_EQ(bstr.get()[3], 0);  // terminated after its characters
    std::uint32_t byteCount;
    std::memcpy(&byteCount, reinterpret_cast<const char*>(bstr.get()) - 4, 4);
    EXPECT_EQ(byteCount, 6u);  // the prefix counts bytes
}

TEST(Bstr, AllocStringCopiesUpToTheFirstZero) {
    const unsigned short text[] = {'a', 'b', 0, 'c', 0};
    OwnedBstr bstr(SysAllocString(text));
    EXPECT_EQ(Utf16(bstr.get()), u"ab");
    EXPECT_NE(bstr.get(), text);
    EXPECT_EQ(SysAllocString(nullptr), nullptr);
}

TEST(Bstr, NullTextGivesZeroedCharactersAndNullBstrIsEmpty) {
    OwnedBstr blank(SysAllocStringLen(nullptr, 4));
    EXPECT_EQ(Utf16(blank.get()), std::u16string(4, u'\0'));
    OwnedBstr empty(SysAllocStringLen(nullptr, 0));
    ASSERT_NE(empty, nullptr);
    EXPECT_EQ(SysStringLen(empty.get()), 0u);
    EXPECT_EQ(SysStringLen(nullptr), 0u);
    SysFreeString(nullptr);
}

TEST(Bstr, LengthWhoseByteCountOverflowsIsRefused) {
    // At two bytes a character this is 0x100000000 bytes, which wraps to 0 in 32 bits, so a size
    // checked after the multiplication would look small.
    EXPECT_EQ(SysAllocStringLen(nullptr, 0x80000000u), nullptr);
    EXPECT_EQ(SysAllocStringLen(nullptr, 0xFFFFFFFFu), nullptr);
}

}  // namespace
