#include "wire/number_text.h"

#include <charconv>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <system_error>

namespace {

// "%.15g" switches to the exponent form outside 1e-4 <= |x| < 1e15.
constexpr int kPrecision = 15;

// Lays out significant digits d (no trailing zeros, at least one) with decimal
// exponent e the way "%g" does, and returns the length written.
int LayOutGeneral(bool negative, const char* digits, int count, int exponent, char* out) {
    char* p = out;
    if (negative) *p++ = '-';
    if (exponent < -4 || exponent >= kPrecision) {
        *p++ = digits[0];
        if (count > 1) {
            *p++ = '.';
            std::memcpy(p, digits + 1, std::size_t(count - 1));
            p += count - 1;
        }
        *p++ = 'e';
        *p++ = exponent < 0 ? '-' : '+';
        int magnitude = exponent < 0 ? -exponent : exponent;
        if (magnitude >= 100) *p++ = char('0' + magnitude / 100);
        *p++ = char('0' + magnitude / 10 % 10);
        *p++ = char('0' + magnitude % 10);
    } else if (exponent < 0) {
        *p++ = '0';
        *p++ = '.';
        for (int i = -1; i > exponent; --i) *p++ = '0';
        std::memcpy(p, digits, std::size_t(count));
        p += count;
    } else {
        int whole = exponent + 1;
        for (int i = 0; i < whole; ++i) *p++ = i < count ? digits[i] : '0';
        if (count > whole) {
            *p++ = '.';
            std::memcpy(p, digits + whole, std::size_t(count - whole));
            p += count - whole;
        }
    }
    *p = '\0';
    return int(p - out);
}

// The shortest digits that read back as x. When there are at most 15 of them
// they are also what rounding x to 15 digits gives: a normal x lies within half
// an ulp of them (2^-53 of x), less than half a unit in the 15th digit.
bool FormatFromShortest(double x, char* out, int* length) {
    char text[VxNumberTextBytes];
    std::to_chars_result r =
        std::to_chars(text, text + sizeof text, x, std::chars_format::scientific);
    if (r.ec != std::errc()) return false;
    const char* p = text;
    bool negative = *p == '-';
    if (negative) ++p;
    char digits[20];
    int count = 0;
    for (; *p != 'e'; ++p) {
        if (*p == '.') continue;
        if (count == kPrecision) return false;
        digits[count++] = *p;
    }
    while (count > 1 && digits[count - 1] == '0') --count;
    // to_chars writes no terminator: the exponent ends at r.ptr.
    bool negative_exponent = *++p == '-';
    int exponent = 0;
    for (++p; p < r.ptr; ++p) exponent = exponent * 10 + (*p - '0');
    if (negative_exponent) exponent = -exponent;
    *length = LayOutGeneral(negative, digits, count, exponent, out);
    return true;
}

// Exact powers of ten: every one up to 10^22 is a double.
constexpr double kExactPowersOfTen[] = {1e0, 1e1, 1e2,  1e3,  1e4,  1e5,  1e6,  1e7,
                                        1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

// Texts of the form [-]digits[.digits] with at most 15 digits, the encoder's
// own output for most doubles. Those digits are an integer below 2^53 and
// the scale an exact power of ten, so one division rounds correctly, as the
// C library's reading does. False for any other text.
bool ParsePlainDecimal(const char* text, int length, double* x) {
    const char* p = text;
    const char* end = text + length;
    bool negative = p < end && *p == '-';
    if (negative) ++p;
    std::uint64_t digits = 0;
    int count = 0;
    int scale = 0;
    bool point = false;
    for (; p < end && *p != '\0'; ++p) {
        unsigned digit = unsigned(*p - '0');
        if (digit < 10) {
            if (++count > kPrecision) return false;
            digits = digits * 10 + digit;
            scale += point ? 1 : 0;
        } else if (*p == '.' && !point) {
            point = true;
        } else {
            return false;
        }
    }
    if (count == 0) return false;
    double magnitude = double(digits) / kExactPowersOfTen[scale];
    *x = negative ? -magnitude : magnitude;
    return true;
}

}  // namespace

int VxFormatNumber(double x, char* out) {
    int length = 0;
    // Subnormal numbers have too few bits for the argument above.
    if (std::isnormal(x) && FormatFromShortest(x, out, &length)) return length;
    return std::snprintf(out, VxNumberTextBytes, "%.15g", x);
}

double VxParseNumber(const char* text, int length) {
    double x = 0.0;
    if (ParsePlainDecimal(text, length, &x)) return x;
    const char* end = text + length;
    std::from_chars_result r = std::from_chars(text, end, x);
    // from_chars takes neither white space, a '+' sign nor the hexadecimal form,
    // and reports a number out of range; those few go the C library's way.
    if (r.ec == std::errc() && (r.ptr == end || (*r.ptr != 'x' && *r.ptr != 'X'))) return x;
    char terminated[VxMaxNumberText + 1];
    std::memcpy(terminated, text, std::size_t(length));
    terminated[length] = '\0';
    return std::strtod(terminated, nullptr);
}
