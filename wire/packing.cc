#include "wire/packing.h"

#include <bit>
#include <cstdint>
#include <cstring>

namespace {

constexpr int kLongestPair = 127;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
// How often the lower bound is compared with the limit.
constexpr int kCheckEvery = 4096;

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The number of non-zero bytes in a word.
int NonZeroBytes(std::uint64_t word) {
    std::uint64_t high = (((word & kLowBits) + kLowBits) | word) & kHighBits;
    return std::popcount(high);
}

// Each place where a byte differs from the one before starts a run, and each
// run takes at least one pair: a cheap lower bound that rejects incompressible
// data after reading about half of it.
bool SurelyLongerThan(const unsigned char* bytes, int n, int limit) {
    std::int64_t runs = 1;
    int i = 0;
    while (i + 9 <= n) {
        int stop = n - 9 < i + kCheckEvery ? n - 9 : i + kCheckEvery;
        for (; i <= stop; i += 8) runs += NonZeroBytes(Load64(bytes + i) ^ Load64(bytes + i + 1));
        if (2 * runs > limit) return true;
    }
    return false;
}

// The length of the run of bytes equal to bytes[0], at most kLongestPair.
int RunAt(const unsigned char* bytes, int left) {
    int most = left < kLongestPair ? left : kLongestPair;
    unsigned char b = bytes[0];
    std::uint64_t same = 0x0101010101010101ULL * b;
    int run = 1;
    while (run + 8 <= most && Load64(bytes + run) == same) run += 8;
    while (run < most && bytes[run] == b) ++run;
    return run;
}

}  // namespace

int VxPackedLength(const unsigned char* bytes, int n, int limit) {
    if (SurelyLongerThan(bytes, n, limit)) return -1;
    std::int64_t length = 0;
    for (int i = 0; i < n; i += RunAt(bytes + i, n - i)) {
        length += 2;
        if (length > limit) return -1;
    }
    return int(length);
}

void VxWritePairs(const unsigned char* bytes, int n, char* out) {
    for (int i = 0; i < n;) {
        int run = RunAt(bytes + i, n - i);
        *out++ = char(run);
        *out++ = char(bytes[i]);
        i += run;
    }
}
