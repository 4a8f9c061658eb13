#include "wire/number_text.h"

#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <random>
#include <string>

#include "wire_vectors.h"

namespace {

std::string Printf15(double x) {
    char text[64];
    std::snprintf(text, sizeof text, "%.15g", x);
    return text;
}

std::string Formatted(double x) {
    char text[VxNumberTextBytes];
    int length = VxFormatNumber(x, text);
    EXPECT_EQ(length, int(std::strlen(text)));
    return text;
}

TEST(NumberText, FormatsSpecialValuesAsPrintfWithFifteenDigits) {
    const double inf = std::numeric_limits<double>::infinity();
    const double special[] = {0.0,
                              -0.0,
                              1.0,
                              -1.0,
                              0.1,
                              0.5,
                              1.5,
                              2.5,
                              1e15,
                              1e14,
                              1e16,
                              999999999999999.0,
                              999999999999999.4,
                              9999999999999999.0,
                              123456789012345.0,
                              1234567890123456.0,
                              1e-4,
                              1e-5,
                              0.00012345,
                              1.2345e-5,
                              1e100,
                              1e-300,
                              5e-324,
                              DBL_MIN,
                              DBL_MAX,
                              1e21,
                              1e22,
                              0.30000000000000004,
                              1.0 / 3.0,
                              2.0 / 3.0,
                              100.0,
                              1e300 * 10,
                              1000000000.0,
                              2147483648.0,
                              -2147483649.0,
                              9.5,
                              0.95,
                              99.95,
                              1000000000000005.0,
                              1000000000000015.0,
                              100000000000000.5,
                              100000000000001.5,
                              9999999999999995.0,
                              0.000099999999999999995,
                              inf,
                              -inf,
                              std::nan(""),
                              -std::nan("")};
    for (double x : special) EXPECT_EQ(Formatted(x), Printf15(x)) << Printf15(x);
}

// The full samples in optimised builds; sanitizers and unoptimised builds
// make each comparison many times slower, so they check fewer.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_SANITIZED_BUILD 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQ_SANITIZED_BUILD 1
#endif
#endif
#if defined(NDEBUG) && !defined(TQ_SANITIZED_BUILD)
constexpr int kSamples = 1000000;
#else
constexpr int kSamples = 20000;
#endif

double FromBits(std::uint64_t bits) {
    double x;
    std::memcpy(&x, &bits, sizeof x);
    return x;
}

// Each family draws doubles of one shape; every one must format as "%.15g".
struct Family {
    const char* name;
    double (*draw)(std::mt19937_64& random);
};

const Family kFamilies[] = {
    // Every magnitude alike, infinities and NaNs among them.
    {"any bits", [](std::mt19937_64& random) { return FromBits(random()); }},
    // Full precision over the magnitudes that measurements have: 16 or 17
    // significant digits, so the text is rounded.
    {"full precision",
     [](std::mt19937_64& random) {
         double x =
             std::ldexp(1.0 + std::ldexp(double(random() >> 12), -52), int(random() % 201) - 100);
         return random() % 2 == 0 ? x : -x;
     }},
    {"subnormal",
     [](std::mt19937_64& random) { return FromBits(random() >> 12 | (random() % 2) << 63); }},
    // Short decimals, most of what counters and prices give.
    {"short decimal",
     [](std::mt19937_64& random) {
         return double(std::int64_t(random() % 2000000001) - 1000000000) /
                std::pow(10.0, double(random() % 12));
     }},
    // Exact halves of the 15th digit, which round to even: odd m / 2^j whose
    // decimal expansion has 16 significant digits ending in 5 (for j = 0,
    // integers ending in 5).
    {"tie",
     [](std::mt19937_64& random) {
         int j = int(random() % 23);
         double five_to_j = std::pow(5.0, j);
         auto lowest = std::uint64_t(std::ceil(1e15 / five_to_j));
         auto m = (lowest + random() % std::uint64_t(9e15 / five_to_j)) | 1;
         if (j == 0) m = m / 10 * 10 + 5;
         return std::ldexp(double(m), -j);
     }},
    // A few units of the last place around a power of ten, where the text
    // gains a digit or changes form.
    {"near a power of ten",
     [](std::mt19937_64& random) {
         double power = std::pow(10.0, double(int(random() % 632) - 323));
         std::uint64_t bits;
         std::memcpy(&bits, &power, sizeof bits);
         return FromBits(bits + random() % 17 - 8);
     }},
};

bool SameDouble(double a, double b) {
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    return std::memcmp(&a, &b, sizeof a) == 0;
}

// The encoder's text of every drawn double is "%.15g"'s, and the decoder reads
// that text back as the C library does.
TEST(NumberText, DrawnDoublesFormatAndReadAsTheCLibraryDoes) {
    std::mt19937_64 random(11);
    for (const Family& family : kFamilies) {
        for (int i = 0; i < kSamples; ++i) {
            double x = family.draw(random);
            std::string text = Printf15(x);
            ASSERT_EQ(Formatted(x), text) << family.name << " " << std::hexfloat << x;
            ASSERT_TRUE(SameDouble(VxParseNumber(text.c_str(), int(text.size())),
                                   std::strtod(text.c_str(), nullptr)))
                << family.name << " " << text;
        }
    }
}

TEST(NumberText, ParsesAsTheCLibraryDoes) {
    for (const nlohmann::json& entry : WireVectors().at("number_texts")) {
        std::string text = entry.get<std::string>();
        double expected = std::strtod(text.c_str(), nullptr);
        double parsed = VxParseNumber(text.c_str(), int(text.size()));
        EXPECT_TRUE(SameDouble(parsed, expected)) << '"' << text << "\" " << parsed;
    }
    std::mt19937_64 random(12);
    for (int i = 0; i < 100000; ++i) {
        std::uint64_t bits = random();
        double x;
        std::memcpy(&x, &bits, sizeof x);
        std::string text = Printf15(x);
        ASSERT_TRUE(SameDouble(VxParseNumber(text.c_str(), int(text.size())),
                               std::strtod(text.c_str(), nullptr)))
            << text;
    }
}

// Decimal texts without an exponent take a shorter road than the rest; it
// must round as the C library does, up to and past 15 digits.
TEST(NumberText, ParsesDecimalTextsAsTheCLibraryDoes) {
    std::mt19937 random(13);
    for (int i = 0; i < 200000; ++i) {
        int digits = 1 + int(random() % 17);
        std::string text = random() % 2 == 0 ? "-" : "";
        int point = int(random() % unsigned(digits + 2)) - 1;  // -1: no point
        for (int k = 0; k < digits; ++k) {
            if (k == point) text += '.';
            text += char('0' + random() % 10);
        }
        if (point == digits) text += '.';
        ASSERT_TRUE(SameDouble(VxParseNumber(text.c_str(), int(text.size())),
                               std::strtod(text.c_str(), nullptr)))
            << text;
    }
}

// Texts of the characters the encoder's forms are made of, as a hostile or
// broken peer may send them: any order, and the encoder's own texts with a
// character or two changed. Each reads as atof reads it (a zero byte ends the
// text), both from a copy and in place.
TEST(NumberText, ParsesAnyTextOfTheWireCharactersAsTheCLibraryDoes) {
    const char alphabet[] = "0123456789012345678900..eE+--";
    auto any = [&](std::mt19937_64& random) { return alphabet[random() % (sizeof alphabet - 1)]; };
    std::mt19937_64 random(14);
    for (int i = 0; i < kSamples; ++i) {
        std::string text;
        if (i % 2 == 0) {
            int length = 1 + int(random() % 26);
            for (int k = 0; k < length; ++k) text += any(random);
        } else {
            text = Printf15(kFamilies[random() % 4].draw(random));
            for (int changes = 1 + int(random() % 2); changes > 0; --changes) {
                text[random() % text.size()] = any(random);
            }
        }
        if (random() % 16 == 0) text[random() % text.size()] = '\0';
        double expected = std::strtod(text.c_str(), nullptr);
        std::string loadable = text + std::string(64, 'x');
        ASSERT_TRUE(SameDouble(VxParseNumber(text.data(), int(text.size())), expected)) << text;
        ASSERT_TRUE(SameDouble(
            VxParseNumberInPlace(loadable.data(), int(text.size()), int(loadable.size())),
            expected))
            << text;
    }
}

TEST(NumberText, ReadsOnlyTheGivenCharacters) {
    const char text[] = {'1', '2', '\0', '3', '4', '5', ' ', '+', '7', 'x'};
    EXPECT_EQ(VxParseNumber(text, 4), 12.0) << "a zero byte ends the text";
    EXPECT_EQ(VxParseNumber(text + 3, 2), 34.0) << "no terminator is needed";
    EXPECT_EQ(VxParseNumber(text + 6, 3), 7.0) << "the C library's forms need no terminator";
    EXPECT_EQ(VxParseNumber(text + 7, 2), 7.0);
}

}  // namespace
