// Powers of ten as 128-bit binary significands, so that number texts are
// written and read with a few integer multiplications instead of the C
// library's multi-precision arithmetic.
#ifndef TARQUEN_WIRE_POWERS_OF_TEN_H
#define TARQUEN_WIRE_POWERS_OF_TEN_H

#include <array>
#include <cstddef>
#include <cstdint>

__extension__ typedef unsigned __int128 VxUint128;

// 10^k ~ (high * 2^64 + low) * 2^exponent, with the top bit of high set. The
// significand is never above the exact one and less than two units of its
// last place below it, so the relative error is below 2^-126; it is exact for
// 0 <= k <= VxExactPowersOfTenLast (5^k fits in 128 bits).
struct VxPowerOfTen {
    std::uint64_t high;
    std::uint64_t low;
    int exponent;
};

constexpr int VxPowersOfTenFirst = -350;
constexpr int VxPowersOfTenLast = 350;
constexpr int VxExactPowersOfTenLast = 55;
constexpr std::size_t VxPowersOfTenCount = VxPowersOfTenLast - VxPowersOfTenFirst + 1;

extern const std::array<VxPowerOfTen, VxPowersOfTenCount> kVxPowersOfTen;

// REQUIRES: VxPowersOfTenFirst <= k <= VxPowersOfTenLast.
inline const VxPowerOfTen& VxPowerOfTenFor(int k) {
    return kVxPowersOfTen[std::size_t(k - VxPowersOfTenFirst)];
}

#endif
