#include "wire/powers_of_ten.h"

#include <bit>

namespace {

// A 256-bit significand (limb[0] the most significant, its top bit set) times
// 2^exponent. Multiplying or dividing by ten and cutting the result back to
// 256 bits loses less than one unit of the last place each time, always
// downwards, so after the 350 steps to either end of the table the top 128
// bits are still less than two units of their last place below the exact
// power. Exact as long as 5^k fits in 256 bits.
struct Wide {
    std::uint64_t limb[4];
    int exponent;
};

constexpr Wide TimesTen(const Wide& w) {
    std::uint64_t product[5] = {};
    std::uint64_t carry = 0;
    for (int i = 3; i >= 0; --i) {
        VxUint128 p = VxUint128(w.limb[i]) * 10 + carry;
        product[i + 1] = std::uint64_t(p);
        carry = std::uint64_t(p >> 64);
    }
    product[0] = carry;  // 5 to 9, as limb[0] >= 2^63
    int shift = 64 - std::countl_zero(carry);
    Wide out{{}, w.exponent + shift};
    for (int i = 0; i < 4; ++i) {
        out.limb[i] = product[i + 1] >> shift | product[i] << (64 - shift);
    }
    return out;
}

constexpr Wide DividedByTen(const Wide& w) {
    // Five limbs of quotient (the fifth from a zero limb below the value), so
    // that the 256 bits kept after normalising are all quotient bits.
    std::uint64_t quotient[5] = {};
    VxUint128 remainder = 0;
    for (int i = 0; i < 5; ++i) {
        VxUint128 part = remainder << 64 | (i < 4 ? w.limb[i] : 0);
        quotient[i] = std::uint64_t(part / 10);
        remainder = part % 10;
    }
    int shift = std::countl_zero(quotient[0]);  // 3 or 4
    Wide out{{}, w.exponent - shift};
    for (int i = 0; i < 4; ++i) {
        out.limb[i] = quotient[i] << shift | quotient[i + 1] >> (64 - shift);
    }
    return out;
}

constexpr VxPowerOfTen Top128(const Wide& w) {
    return VxPowerOfTen{w.limb[0], w.limb[1], w.exponent + 128};
}

constexpr std::array<VxPowerOfTen, VxPowersOfTenCount> MakePowersOfTen() {
    std::array<VxPowerOfTen, VxPowersOfTenCount> table{};
    const Wide one{{std::uint64_t(1) << 63, 0, 0, 0}, -255};
    Wide w = one;
    for (int k = 0; k <= VxPowersOfTenLast; ++k, w = TimesTen(w)) {
        table[std::size_t(k - VxPowersOfTenFirst)] = Top128(w);
    }
    w = one;
    for (int k = 0; k >= VxPowersOfTenFirst; --k, w = DividedByTen(w)) {
        table[std::size_t(k - VxPowersOfTenFirst)] = Top128(w);
    }
    return table;
}

constexpr VxUint128 FiveToThe(int k) {
    VxUint128 power = 1;
    for (int i = 0; i < k; ++i) power *= 5;
    return power;
}

}  // namespace

constexpr std::array<VxPowerOfTen, VxPowersOfTenCount> kVxPowersOfTen = MakePowersOfTen();

// Spot checks: 10 = 0xA000... * 2^-124; 0.1 = 0xCCCC... * 2^-131, cut short;
// 10^55 = 5^55 * 2^55, the last exact one.
constexpr const VxPowerOfTen& kTen = kVxPowersOfTen[1 - VxPowersOfTenFirst];
constexpr const VxPowerOfTen& kTenth = kVxPowersOfTen[-1 - VxPowersOfTenFirst];
constexpr const VxPowerOfTen& kLastExact =
    kVxPowersOfTen[VxExactPowersOfTenLast - VxPowersOfTenFirst];
static_assert(kTen.high == 0xA000000000000000 && kTen.low == 0 && kTen.exponent == -124);
static_assert(kTenth.high == 0xCCCCCCCCCCCCCCCC && kTenth.low == 0xCCCCCCCCCCCCCCCC &&
              kTenth.exponent == -131);
static_assert((VxUint128(kLastExact.high) << 64 | kLastExact.low) ==
                  FiveToThe(VxExactPowersOfTenLast) &&
              kLastExact.exponent == VxExactPowersOfTenLast);
