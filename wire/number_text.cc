#include "wire/number_text.h"

#include <bit>
#include <charconv>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <system_error>

#include "wire/powers_of_ten.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// "%.15g" switches to the exponent form outside 1e-4 <= |x| < 1e15.
constexpr int kPrecision = 15;

constexpr char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

// The eight decimal digits of v < 10^8, one per byte, the first in the lowest
// byte: halves, quarters and single digits split off in the lanes of one
// word (multiplying by 10486 / 2^20 divides by 100 below 10^4, by 103 / 2^10
// divides by 10 below 100).
[[gnu::always_inline]] inline std::uint64_t DigitLanes(std::uint32_t v) {
    std::uint64_t x = v / 10000 | std::uint64_t(v % 10000) << 32;
    std::uint64_t q = (x * 10486) >> 20 & 0x0000007F0000007F;
    x = q | (x - q * 100) << 16;
    q = (x * 103) >> 10 & 0x000F000F000F000F;
    return q | (x - q * 10) << 8;
}

// A significand's 15 digits as characters, the first in the lowest byte (so
// that the text from any digit on is one shift and one 16-byte store away),
// and how many of them are left without the trailing zeros.
struct Digits {
    VxUint128 characters;
    int significant;
};

// REQUIRES: 10^14 <= n < 10^15.
Digits DigitsOf(std::uint64_t n) {
    std::uint64_t high = DigitLanes(std::uint32_t(n / 100000000));  // 0 and 7 digits
    std::uint64_t low = DigitLanes(std::uint32_t(n % 100000000));
    constexpr std::uint64_t kZeros = 0x3030303030303030;
    VxUint128 characters = VxUint128((high | kZeros) >> 8) | VxUint128(low | kZeros) << 56;
    // Trailing zero digits are the zero bytes at the top of the lanes.
    int significant = low != 0 ? 15 - std::countl_zero(low) / 8 : 7 - std::countl_zero(high) / 8;
    return Digits{characters, significant};
}

void Store16(char* at, VxUint128 bytes) {
    std::memcpy(at, &bytes, 16);
}

// Lays out the significand's digits with decimal exponent x the way "%.15g"
// does (exponent form outside 1e-4 <= |value| < 1e15) and returns the length.
// Digits are written in 16-byte stores; bytes after the terminator are scrap.
// REQUIRES: out has VxNumberTextBytes bytes.
int LayOut(bool negative, const Digits& d, int x, char* out) {
    char* p = out;
    *p = '-';
    p += negative ? 1 : 0;
    int count = d.significant;
    if (x < -4 || x >= kPrecision) {
        p[0] = char(d.characters);
        p[1] = '.';
        Store16(p + 2, d.characters >> 8);
        p += count > 1 ? count + 1 : 1;
        *p++ = 'e';
        *p++ = x < 0 ? '-' : '+';
        auto magnitude = std::uint32_t(x < 0 ? -x : x);
        if (magnitude >= 100) {
            *p++ = char('0' + magnitude / 100);
            magnitude %= 100;
        }
        std::memcpy(p, kDigitPairs + 2 * magnitude, 2);
        p += 2;
    } else if (x < 0) {
        std::memcpy(p, "0.000000", 8);  // "0." and -x - 1 zeros
        p += 1 - x;
        Store16(p, d.characters);
        p += count;
    } else {
        int whole = x + 1;
        Store16(p, d.characters);
        if (count > whole) {
            p[whole] = '.';
            Store16(p + whole + 1, d.characters >> (8 * whole));
            p += count + 1;
        } else {
            p += whole;
        }
    }
    *p = '\0';
    return int(p - out);
}

// floor(log10(2^e)). 1292913986 / 2^32 is log10(2) less 2e-11, and for |e|
// up to 1100 no e * log10(2) comes within 1e-4 of an integer, so the product
// floors to the same integer.
int FloorLog10OfPowerOfTwo(int e) {
    return int((std::int64_t(e) * 1292913986) >> 32);
}

// 10^14 <= a 15-digit significand < 10^15.
constexpr std::uint64_t kSmallestSignificand = 100000000000000;
constexpr std::uint64_t kSignificandEnd = 1000000000000000;

// m * 2^e * 10^k with 10^k from the table, as its integer part, the next 64
// bits of its fraction and whether any bit below those is set. The table's
// significand is never above the exact one and its relative error is below
// 2^-126, so for results below 2^54 the exact value lies at or above this one
// and less than 2^-72 above it.
struct Scaled {
    std::uint64_t integer;
    std::uint64_t fraction;
    bool rest;
};

// REQUIRES: m has its top bit set; the result lies in [10^14, 10^16).
[[gnu::always_inline]] inline Scaled Scale(std::uint64_t m, int e, int k) {
    const VxPowerOfTen& power = VxPowerOfTenFor(k);
    VxUint128 low = VxUint128(m) * power.low;
    VxUint128 high = VxUint128(m) * power.high + (low >> 64);
    // high >= 2^126 and the result is below 2^54, so 73 to 82 of high's bits
    // lie below the point: the fraction's 64 and 9 to 18 more.
    int point = -(e + power.exponent + 64);
    int below = point - 64;
    bool rest = (high & ((VxUint128(1) << below) - 1)) != 0 || std::uint64_t(low) != 0;
    return Scaled{std::uint64_t(high >> point), std::uint64_t(high >> below), rest};
}

// "%.15g" of m * 2^e (m > 0): the significand rounded to 15 digits, half to
// even. Returns the length, or -1 when the value lies so close to half a unit
// of the 15th digit that the table's error leaves the rounding open (exact
// ties among them; a handful of doubles).
int FormatFinite(bool negative, std::uint64_t m, int e, char* out) {
    int shift = std::countl_zero(m);
    m <<= shift;
    e -= shift;
    int k = kPrecision - 1 - FloorLog10OfPowerOfTwo(e + 63);
    // 2^floor(log2 x) <= x, so x * 10^k has 15 or 16 integer digits.
    Scaled y = Scale(m, e, k);
    if (y.integer >= kSignificandEnd) y = Scale(m, e, --k);
    constexpr std::uint64_t kHalf = std::uint64_t(1) << 63;
    bool above = y.fraction > kHalf || (y.fraction == kHalf && y.rest);
    bool tie = y.fraction == kHalf && !y.rest;
    bool exact = k >= 0 && k <= VxExactPowersOfTenLast;
    // Within the table's error of half a unit the true value may lie on the
    // other side of it, or on it.
    if (!exact && (tie || y.fraction == kHalf - 1)) return -1;
    std::uint64_t n = y.integer + ((above || (tie && (y.integer & 1) != 0)) ? 1 : 0);
    if (n == kSignificandEnd) {
        n = kSmallestSignificand;
        --k;
    }
    return LayOut(negative, DigitsOf(n), kPrecision - 1 - k, out);
}

int CopyText(const char* text, char* out) {
    int length = int(std::strlen(text));
    std::memcpy(out, text, std::size_t(length) + 1);
    return length;
}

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
    int top = 126 + int(high >> 127);  // high's top bit
    int round_at = top - 53;
    VxUint128 below_mask = (VxUint128(1) << round_at) - 1;
    VxUint128 below = high & below_mask;
    bool round = (high >> round_at & 1) != 0;
    bool sticky = below != 0 || std::uint64_t(low) != 0;
    bool exact = q >= 0 && q <= VxExactPowersOfTenLast;
    if (!exact && ((round && !sticky) || (!round && below >= below_mask - 5))) return false;
    auto significand = std::uint64_t(high >> (round_at + 1));
    if (round && (sticky || (significand & 1) != 0)) ++significand;
    int biased = top + 64 + power.exponent - shift + 1023;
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
    *x = negative ? -magnitude : magnitude;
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

int VxFormatNumber(double x, char* out) {
    auto bits = std::bit_cast<std::uint64_t>(x);
    bool negative = bits >> 63 != 0;
    int biased = int(bits >> 52 & 0x7FF);
    std::uint64_t fraction = bits & ((std::uint64_t(1) << 52) - 1);
    if (biased == 0x7FF) {
        if (fraction != 0) return CopyText(negative ? "-nan" : "nan", out);
        return CopyText(negative ? "-inf" : "inf", out);
    }
    if (biased == 0 && fraction == 0) return CopyText(negative ? "-0" : "0", out);
    // Subnormals have no hidden bit and the exponent of the smallest normals.
    std::uint64_t m = biased == 0 ? fraction : fraction | std::uint64_t(1) << 52;
    int e = (biased == 0 ? 1 : biased) - 1075;
    int length = FormatFinite(negative, m, e, out);
    if (length >= 0) return length;
    // Rounding left open: the library's exact formatting (the same text as
    // "%.15g") decides.
    std::to_chars_result r =
        std::to_chars(out, out + VxNumberTextBytes - 1, x, std::chars_format::general, kPrecision);
    *r.ptr = '\0';
    return int(r.ptr - out);
}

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
