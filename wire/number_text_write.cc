// Numbers written as "%.15g" writes them in the C locale, without the C
// library: the significand rounded to 15 digits through one 128-bit power of
// ten, then laid out.
#include <bit>
#include <charconv>
#include <cstdint>
#include <cstring>

#include "wire/number_text.h"
#include "wire/powers_of_ten.h"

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
