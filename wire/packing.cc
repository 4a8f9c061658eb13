#include "wire/packing.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kLongestPair = 127;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
// Inputs at least this long are first checked against a cheap lower bound.
constexpr int kScanFrom = 4096;
// How often the lower bound is compared with the limit.
constexpr int kCheckEvery = 4096;

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of word that is not zero.
std::uint64_t NonZeroBytes(std::uint64_t word) {
    return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}

// Counts the bytes that NonZeroBytes marked (a multiply sums them).
int CountMarks(std::uint64_t marks) {
    return int(((marks >> 7) * kOnes) >> 56);
}

// Each place where a byte differs from the one before starts a run, and each
// run takes at least one pair: a lower bound that rejects incompressible data
// after reading about half of it.
bool SurelyLongerThan(const unsigned char* bytes, int n, int limit) {
    std::int64_t runs = 1;
    int i = 0;
    while (i + 9 <= n) {
        int stop = n - 9 < i + kCheckEvery ? n - 9 : i + kCheckEvery;
        for (; i <= stop; i += 8) {
            runs += CountMarks(NonZeroBytes(Load64(bytes + i) ^ Load64(bytes + i + 1)));
        }
        if (2 * runs > limit) return true;
    }
    return false;
}

// The length of the run of bytes equal to bytes[0], at most kLongestPair.
// Words are compared whole, and the first differing byte found without a
// branch per byte (the byte order is little-endian).
int RunAt(const unsigned char* bytes, int left) {
    int most = left < kLongestPair ? left : kLongestPair;
    std::uint64_t same = kOnes * bytes[0];
    int run = 0;
    while (run + 8 <= left) {
        std::uint64_t marks = NonZeroBytes(Load64(bytes + run) ^ same);
        if (marks != 0) {
            run += __builtin_ctzll(marks) / 8;
            return run < most ? run : most;
        }
        run += 8;
        if (run >= most) return most;
    }
    while (run < most && bytes[run] == bytes[0]) ++run;
    return run;
}

}  // namespace

int VxPackInto(const unsigned char* bytes, int n, char* out, int limit) {
    if (n >= kScanFrom && SurelyLongerThan(bytes, n, limit)) return -1;
    int length = 0;
    for (int i = 0; i < n;) {
        if (length + 2 > limit) return -1;
        int run = RunAt(bytes + i, n - i);
        out[length] = char(run);
        out[length + 1] = char(bytes[i]);
        length += 2;
        i += run;
    }
    return length;
}
