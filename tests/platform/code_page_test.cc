/*
 * Checks the conversions between UTF-8 and UTF-16 and the single-character decoder TqDecodeUtf8.
 * The helpers ToUtf16 and ToUtf8 call a conversion twice, once to measure and once to write, and
 * expect both calls to agree. The tests cover well-formed text, ill-formed input, which becomes
 * U+FFFD instead of failing, and the error cases, which return 0. Lengths are either explicit or
 * -1 for text that ends at its zero.
 */
#include "tarquen/platform/code_page.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

// Converts exactly the bytes of text, from a heap block of just that size, so
// that a read past the end is caught by the address sanitizer.
std::u16string ToUtf16(const std::string& text) {
    std::vector<char> input(text.begin(), text.end());
    // With no buffer and a capacity of 0 the call only measures and returns the number of UTF-16
    // units needed.
    int units = MultiByteToWideChar(CP_ACP, input.data(), int(input.size()), nullptr, 0);
    std::u16string out(std::size_t(units), u'\0');
    int written = MultiByteToWideChar(CP_ACP, input.data(), int(input.size()),
                                      reinterpret_cast<unsigned short*>(out.data()), units);
    // The measuring and the writing pass must count alike, or callers that size their buffer by
    // the first would lose text.
    EXPECT_EQ(written, units);
    return out;
}

// The reverse of ToUtf16, with the same two passes; here the first call returns a number of bytes.
std::string ToUtf8(const std::u16string& text) {
    std::vector<unsigned short> input(text.begin(), text.end());
    int bytes = WideCharToMultiByte(CP_ACP, input.data(), int(input.size()), nullptr, 0);
    std::string out(std::size_t(bytes), '\0');
    int written = WideCharToMultiByte(CP_ACP, input.data(), int(input.size()), out.data(), bytes);
    EXPECT_EQ(written, bytes);
    return out;
}

TEST(CodePage, WellFormedTextRoundTrips) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"ascii", "abc", u"abc"},
        {"latin", "Grüße", u"Grüße"},
        {"cjk", "東京の天気", u"東京の天気"},
        {"outside the basic plane", "a\xF0\x9F\x98\x80z", u"a\U0001F600z"},
        {"largest code point", "\xF4\x8F\xBF\xBF", u"\U0010FFFF"},
        {"embedded zero", std::string("a\0b", 3), std::u16string(u"a\0b", 3)},
    };
    // Units and bytes differ outside ASCII: the emoji between a and z takes 1 + 4 + 1 = 6 bytes,
    // but 1 + 2 + 1 = 4 units, as it needs a surrogate pair.
    for (const Case& c : cases) {
        EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.name;
        EXPECT_EQ(ToUtf8(c.utf16), c.utf8) << c.name;
    }
}

// One replacement stands for the longest start of a sequence that could still have become valid.
// After E0 the byte 80 is not allowed, so E0, 80 and AF are replaced one by one; F0 9F 98 is a
// valid start cut short, so its three bytes give a single U+FFFD.
TEST(CodePage, IllFormedUtf8BecomesReplacementCharacters) {
    struct Case {
        const char* name;
        std::string utf8;
        std::u16string utf16;
    } cases[] = {
        {"stray continuation byte", "a\x80z", u"a\uFFFDz"},
        {"lead byte never used", "\xC0\xAF\xFF", u"\uFFFD\uFFFD\uFFFD"},
        {"overlong three-byte form", "\xE0\x80\xAF", u"\uFFFD\uFFFD\uFFFD"},
        {"encoded surrogate", "\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},
        {"above U+10FFFF", "\xF4\x90\x80\x80", u"\uFFFD\uFFFD\uFFFD\uFFFD"},
        {"broken sequence resumes at the breaking byte",
         "\xE6\x9D"
         "a",
         u"\uFFFDa"},
        {"truncated at the end", "ab\xF0\x9F\x98", u"ab\uFFFD"},
        {"lone lead byte at the end", "\xC3", u"\uFFFD"},
    };
    // Only this direction is checked, because the replaced bytes cannot be recovered from U+FFFD.
    for (const Case& c : cases) EXPECT_EQ(ToUtf16(c.utf8), c.utf16) << c.name;
}

// The decoder the other readers of UTF-8 share: which character starts the
// text, how far it reaches, and whether it was well-formed (a U+FFFD in the
// text is, a broken sequence is not).
TEST(CodePage, DecodeUtf8ReadsTheFirstCharacter) {
    struct Case {
        const char* name;
        std::string utf8;
        char32_t code;
        // The number of bytes to skip before decoding goes on, also after an error. For E6 9D
        // followed by a it is 2, so the next call starts at the a and does not swallow it.
        std::size_t length;
        // Needed because the code alone is ambiguous: EF BF BD is a correct U+FFFD of length 3,
        // while a broken sequence yields the same code.
        bool wellFormed;
    } cases[] = {
        {"ascii, more follows", "ab", U'a', 1, true},
        {"two bytes", "\xC3\xBC", U'\u00FC', 2, true},
        {"four bytes", "\xF0\x9F\x98\x80z", U'\U0001F600', 4, true},
        {"the replacement character itself", "\xEF\xBF\xBD", 0xFFFD, 3, true},
        {"stray continuation byte", "\x80\x80", 0xFFFD, 1, false},
        {"lead byte never used", "\xC0\xAF", 0xFFFD, 1, false},
        {"overlong form", "\xE0\x80\xAF", 0xFFFD, 1, false},
        {"encoded surrogate", "\xED\xA0\x80", 0xFFFD, 1, false},
        {"broken after two bytes",
         "\xE6\x9D"
         "a",
         0xFFFD, 2, false},
        {"cut short by the end", "\xF0\x9F\x98", 0xFFFD, 3, false},
    };
    for (const Case& c : cases) {
        TqUtf8Character character = TqDecodeUtf8(c.utf8);
        EXPECT_EQ(character.code, c.code) << c.name;
        EXPECT_EQ(character.length, c.length) << c.name;
        EXPECT_EQ(character.wellFormed, c.wellFormed) << c.name;
    }
}

TEST(CodePage, UnpairedSurrogatesBecomeReplacementCharacters) {
    const std::string replacement = "\xEF\xBF\xBD";
    EXPECT_EQ(ToUtf8(std::u16string(1, char16_t(0xD83D))), replacement);  // high, at the end
    EXPECT_EQ(ToUtf8(std::u16string({char16_t(0xDE00), u'a'})), replacement + "a");  // low first
    // The unit that fails to complete the pair is kept and converted by itself, so the a survives.
    EXPECT_EQ(ToUtf8(std::u16string({char16_t(0xD83D), u'a'})), replacement + "a");
}

TEST(CodePage, TerminatedTextCountsItsTerminator) {
    // A length of -1 means the text ends at its zero, and that zero is converted and counted too:
    // five letters and the terminator make 6.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, "Grüße", -1, nullptr, 0), 6);
    unsigned short wide[6];
    ASSERT_EQ(MultiByteToWideChar(CP_UTF8, "Grüße", -1, wide, 6), 6);
    EXPECT_EQ(wide[5], 0);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, wide, -1, nullptr, 0), 8);  // ü and ß take 2 bytes
    char narrow[8];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, wide, -1, narrow, 8), 8);
    EXPECT_STREQ(narrow, "Grüße");
    // A sequence cut by the terminator stops there; nothing after it is read.
    const char cut[] = "\xE6\x9D\0\xAF";
    // E6 9D becomes one U+FFFD and the terminator is the second unit; AF lies behind the
    // terminator.
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, cut, -1, wide, 6), 2);
    EXPECT_EQ(wide[0], 0xFFFD);
    EXPECT_EQ(wide[1], 0);
}

TEST(CodePage, TooSmallBufferFailsWithoutWritingPastIt) {
    // The sevens are markers: an element past the stated capacity must still hold its 7 after the
    // failed call.
    unsigned short wide[4] = {7, 7, 7, 7};
    EXPECT_EQ(MultiByteToWideChar(CP_ACP, "abc", 3, wide, 2), 0);
    EXPECT_EQ(wide[2], 7);
    char narrow[4] = {'x', 'x', 'x', 'x'};
    // U+6771 is E6 9D B1 in UTF-8, so a capacity of 2 fails and 3 is just enough.
    const unsigned short cjk[] = {0x6771, 0};
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, cjk, 1, narrow, 2), 0);  // needs 3 bytes
    EXPECT_EQ(narrow[2], 'x');
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, cjk, 1, narrow, 3), 3);
}

TEST(CodePage, BadArgumentsGiveZero) {
    unsigned short wide[4];
    char narrow[4];
    const unsigned short text[] = {'a', 0};
    struct Case {
        const char* name;
        int wideResult, narrowResult;
    } cases[] = {
        {"unknown code page", MultiByteToWideChar(1252, "a", 1, wide, 4),
         WideCharToMultiByte(1252, text, 1, narrow, 4)},
        {"length below -1", MultiByteToWideChar(CP_ACP, "a", -2, wide, 4),
         WideCharToMultiByte(CP_ACP, text, -2, narrow, 4)},
        {"nothing to convert", MultiByteToWideChar(CP_ACP, "a", 0, wide, 4),
         WideCharToMultiByte(CP_ACP, text, 0, narrow, 4)},
        {"null text", MultiByteToWideChar(CP_ACP, nullptr, 1, wide, 4),
         WideCharToMultiByte(CP_ACP, nullptr, 1, narrow, 4)},
        {"negative capacity", MultiByteToWideChar(CP_ACP, "a", 1, wide, -1),
         WideCharToMultiByte(CP_ACP, text, 1, narrow, -1)},
        {"null buffer with a capacity", MultiByteToWideChar(CP_ACP, "a", 1, nullptr, 4),
         WideCharToMultiByte(CP_ACP, text, 1, nullptr, 4)},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(c.wideResult, 0) << c.name;
        EXPECT_EQ(c.narrowResult, 0) << c.name;
    }
}

}  // namespace
