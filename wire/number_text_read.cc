// Numbers read as atof reads them with the decimal point '.': the forms that
// "%.15g" writes through masks over eight-byte loads, the rest through the
// C++ library and, for the forms it does not take, the C library.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "wire/number_text.h"
#include "wire/powers_of_ten.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Exact powers of ten: every one up to 10^22 is a double.
constexpr double kExactPowersOfTen[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8,  1e9,  1e10, 1e11, 1e12, 1e13, 1e14, 1e15,
                                        1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
constexpr int kLargestExactPowerOfTen = 22;
// Below 2^53 every integer is a double.
constexpr std::uint64_t kExactIntegerEnd = std::uint64_t(1) << 53;

// w * 10^q rounded to the nearest double, half to even, through the table: the
// product's top 53 bits, the next one and whether any below it is set. The
// table's error (less than 2^-126 of the product, 4 units of the last of its
// top 128 bits) leaves the rounding open only within 4 units of half an ulp;
// then, and for results outside the normal doubles, the result is false.
// REQUIRES: w > 0.
bool ScaleDecimal(std::uint64_t w, int q, double* x) {
    if (q < VxPowersOfTenFirst || q > VxPowersOfTenLast) return false;
    int shift = std::countl_zero(w);
    w <<= shift;
    const VxPowerOfTen& power = VxPowerOfTenFor(q);
    VxUint128 low = VxUint128(w) * power.low;
    VxUint128 high = VxUint128(w) * power.high + (low >> 64);
    // high's top bit is bit 127 or 126, so the 53 bits and the round bit all
    // lie in its upper word.
    auto upper = std::uint64_t(high >> 64);
    auto lower = std::uint64_t(high);
    int top_is_127 = int(upper >> 63);
    int round_at = 9 + top_is_127;  // in upper
    std::uint64_t below_mask = (std::uint64_t(1) << round_at) - 1;
    std::uint64_t below = upper & below_mask;
    bool round = (upper >> round_at & 1) != 0;
    bool sticky = below != 0 || lower != 0 || std::uint64_t(low) != 0;
    bool exact = q >= 0 && q <= VxExactPowersOfTenLast;
    bool just_below_half = below == below_mask && lower >= ~std::uint64_t(0) - 5;
    if (!exact && ((round && !sticky) || (!round && just_below_half))) return false;
    std::uint64_t significand = upper >> (round_at + 1);
    if (round && (sticky || (significand & 1) != 0)) ++significand;
    int biased = 126 + top_is_127 + 64 + power.exponent - shift + 1023;
    if (significand == kExactIntegerEnd) {
        significand >>= 1;
        ++biased;
    }
    if (biased < 1 || biased > 2046) return false;
    *x = std::bit_cast<double>(std::uint64_t(biased) << 52 |
                               (significand & (kExactIntegerEnd / 2 - 1)));
    return true;
}

constexpr std::uint64_t kPowersOfTenUpTo16[] = {1,
                                                10,
                                                100,
                                                1000,
                                                10000,
                                                100000,
                                                1000000,
                                                10000000,
                                                100000000,
                                                1000000000,
                                                10000000000,
                                                100000000000,
                                                1000000000000,
                                                10000000000000,
                                                100000000000000,
                                                1000000000000000,
                                                10000000000000000};

// The forms that "%.15g" writes are read from loads of eight characters and
// masks over them; ParseWireForm needs this many bytes loadable from the
// text's start, and takes texts of up to kLongestWireForm characters.
constexpr int kWireFormLoadable = 48;
constexpr int kLongestWireForm = 24;
constexpr std::uint64_t kZeroCharacters = 0x3030303030303030;

std::uint64_t Load8(const char* p) {
    std::uint64_t v;
    std::memcpy(&v, p, 8);
    return v;
}

#if defined(__SSE2__)
// One bit per character of the first 32 (bit k for character k) that is a
// decimal digit: c - '0' below 10, compared signed after moving the range.
unsigned DigitMask(const char* text) {
    const __m128i zero = _mm_set1_epi8(char('0' + 128));
    const __m128i ten = _mm_set1_epi8(char(10 - 128));
    auto digits16 = [&](const char* p) {
        __m128i c = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        return unsigned(_mm_movemask_epi8(_mm_cmplt_epi8(_mm_sub_epi8(c, zero), ten)));
    };
    return digits16(text) | digits16(text + 16) << 16;
}
#else
// The same, eight characters at a time: the high bit of each byte whose
// value less '0' is 10 or more, without carries, gathered into bit k by a
// multiply whose partial products land on distinct bits.
unsigned DigitMask(const char* text) {
    unsigned bits = 0;
    for (int word = 0; word < 4; ++word) {
        std::uint64_t t = Load8(text + 8 * word) ^ kZeroCharacters;
        std::uint64_t other =
            (((t & 0x7F7F7F7F7F7F7F7F) + 0x7676767676767676) | t) & 0x8080808080808080;
        bits |= unsigned((((other >> 7) * 0x0102040810204080) >> 56) ^ 0xFF) << (8 * word);
    }
    return bits;
}
#endif

// The number that the first n digits of eight characters make: their values
// moved to the top (zeros below them are leading digits) and joined in pairs,
// fours and the whole eight in the lanes of one word. n may be 0.
std::uint64_t DigitsValue(std::uint64_t characters, int n) {
    std::uint64_t t = characters ^ kZeroCharacters;
    int shift = 4 * (8 - n);  // twice, as a shift by 64 would not clear t
    t = t << shift << shift;
    t = (t * 10 + (t >> 8)) & 0x00FF00FF00FF00FF;
    t = (t * 100 + (t >> 16)) & 0x0000FFFF0000FFFF;
    return (t * 10000 + (t >> 32)) & 0xFFFFFFFF;
}

// The bytes below byte k of a word, k = 0..8.
constexpr std::uint64_t kBytesBelow[] = {0,
                                         0xFF,
                                         0xFFFF,
                                         0xFFFFFF,
                                         0xFFFFFFFF,
                                         0xFFFFFFFFFF,
                                         0xFFFFFFFFFFFF,
                                         0xFFFFFFFFFFFFFF,
                                         0xFFFFFFFFFFFFFFFF};

// The n <= 16 digits at p as a number; when cut < 16 the character at p + cut
// (the point) is no digit and is left out.
std::uint64_t DigitsWithout(const char* p, int n, int cut) {
    std::uint64_t a = Load8(p);
    std::uint64_t b = Load8(p + 8);
    std::uint64_t c = Load8(p + 16);
    // The words one character later, for the digits after the cut.
    std::uint64_t a_later = a >> 8 | b << 56;
    std::uint64_t b_later = b >> 8 | c << 56;
    std::uint64_t keep_a = kBytesBelow[cut < 8 ? cut : 8];
    std::uint64_t keep_b = kBytesBelow[cut < 8 ? 0 : cut - 8];
    std::uint64_t first8 = (a & keep_a) | (a_later & ~keep_a);
    std::uint64_t next8 = (b & keep_b) | (b_later & ~keep_b);
    int first = n < 8 ? n : 8;
    return DigitsValue(first8, first) * kPowersOfTenUpTo16[n - first] +
           DigitsValue(next8, n - first);
}

// Where the next no-digit character at or after position from is.
int NextNonDigit(unsigned non_digits, int from) {
    return std::countr_zero(non_digits & ~0u << from);
}

// The forms "%.15g" writes, [-]digits[.digits][e(+|-)digits], read without a
// loop over the characters: at most 16 digits (without the leading zeros of
// a "0."), at most 3 exponent digits. An integer w below 2^53 times an exact
// power of ten is one correctly rounded operation, as the C library reads it;
// other numbers go through ScaleDecimal. False for every other text and where
// ScaleDecimal leaves the result open. A zero byte ends the text.
// REQUIRES: kWireFormLoadable bytes from text may be loaded.
bool ParseWireForm(const char* text, int length, double* x) {
    if (length < 1 || length > kLongestWireForm) return false;
    unsigned non_digits = ~DigitMask(text) | ~0u << length;
    bool negative = text[0] == '-';
    int start = negative ? 1 : 0;
    int point = NextNonDigit(non_digits, start);
    int whole = point - start;
    int after = point;  // the character after the digits
    int fraction = 0;
    if (point < length && text[point] == '.') {
        after = NextNonDigit(non_digits, point + 1);
        fraction = after - point - 1;
    }
    if (whole + fraction == 0) return false;
    // The exponent is read whether or not there is one (then it is scrap and
    // not used), so that no branch depends on the form.
    bool has_exponent = after < length && (text[after] | 0x20) == 'e';
    int sign = after + 1;
    int exponent_end = NextNonDigit(non_digits, sign + 1);
    int exponent_digits = exponent_end - sign - 1;
    bool well_formed = sign < length && (text[sign] == '-' || text[sign] == '+') &&
                       exponent_digits >= 1 && exponent_digits <= 3;
    if (has_exponent && !well_formed) return false;
    auto exponent = int(DigitsValue(Load8(text + sign + 1), exponent_digits & 3));
    int q = -fraction;  // the decimal exponent of the last digit
    q += has_exponent ? (text[sign] == '-' ? -exponent : exponent) : 0;
    int end = has_exponent ? exponent_end : after;
    if (end < length && text[end] != '\0') return false;
    // The digits of w start after the sign, or after a lone leading "0" and
    // the zeros after its point; the point between them is left out.
    int first = start;
    int cut = fraction > 0 ? whole : 16;
    if (whole > 0 && text[start] == '0') {
        if (whole > 1) return false;
        whole = 0;
        first = point + 1;
        while (fraction > 0 && text[first] == '0') {
            ++first;
            --fraction;
        }
        cut = 16;
    }
    int n = whole + fraction;
    if (n > 16) return false;
    std::uint64_t w = DigitsWithout(text + first, n, cut);
    double magnitude = 0.0;
    if (w == 0) {
        magnitude = 0.0;
    } else if (w < kExactIntegerEnd && q >= -kLargestExactPowerOfTen &&
               q <= kLargestExactPowerOfTen) {
        magnitude = q < 0 ? double(w) / kExactPowersOfTen[-q] : double(w) * kExactPowersOfTen[q];
    } else if (!ScaleDecimal(w, q, &magnitude)) {
        return false;
    }
    // The sign bit is set without a branch: signs are as random as the data.
    std::uint64_t sign_bit = std::uint64_t(negative) << 63;
    *x = std::bit_cast<double>(std::bit_cast<std::uint64_t>(magnitude) | sign_bit);
    return true;
}

// atof's reading of the text, for what ParseWireForm leaves: white space, a
// '+' sign, the hexadecimal form, inf, nan, more digits, numbers out of range.
double ParseAsTheCLibraryDoes(const char* text, int length) {
    double x = 0.0;
    const char* end = text + length;
    std::from_chars_result r = std::from_chars(text, end, x);
    // from_chars takes neither white space, a '+' sign nor the hexadecimal
    // form, and reports a number out of range; those go through strtod.
    if (r.ec == std::errc() && (r.ptr == end || (*r.ptr != 'x' && *r.ptr != 'X'))) return x;
    char terminated[VxMaxNumberText + 1];
    std::memcpy(terminated, text, std::size_t(length));
    terminated[length] = '\0';
    return std::strtod(terminated, nullptr);
}

}  // namespace

double VxParseNumber(const char* text, int length) {
    double x = 0.0;
    if (length <= kLongestWireForm) {
        char loadable[kWireFormLoadable] = {};
        std::memcpy(loadable, text, std::size_t(length));
        if (ParseWireForm(loadable, length, &x)) return x;
    }
    return ParseAsTheCLibraryDoes(text, length);
}

double VxParseNumberInPlace(const char* text, int length, int readable) {
    if (readable < kWireFormLoadable) return VxParseNumber(text, length);
    double x = 0.0;
    if (ParseWireForm(text, length, &x)) return x;
    return ParseAsTheCLibraryDoes(text, length);
}
