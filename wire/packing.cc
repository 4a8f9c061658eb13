#include "wire/packing.h"

#include <cstdint>
#include <cstring>

namespace {

constexpr int kLongestPair = 127;
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;
// Inputs at least this long are first checked against a cheap lower bound.
constexpr int kScanFrom = 4096;

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of word that is not zero.
std::uint64_t NonZeroBytes(std::uint64_t word) {
    return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}

// Sixteen bytes compared at once (a compiler vector type, not tied to one
// instruction set): a comparison gives 0xFF in each lane where it holds.
using Bytes16 = unsigned char __attribute__((vector_size(16)));

Bytes16 Load16(const unsigned char* p) {
    Bytes16 v;
    std::memcpy(&v, p, sizeof v);
    return v;
}

// Each place where a byte differs from the one before starts a run, and each
// run takes at least one pair: a lower bound that rejects incompressible data
// after reading about half of it.
bool SurelyLongerThan(const unsigned char* bytes, int n, int limit) {
    std::int64_t runs = 1;
    int i = 0;
    while (i + 17 <= n) {
        // A lane counts at most 255 differences, so lanes are summed that often.
        Bytes16 counts = {};
        for (int k = 0; k < 255 && i + 17 <= n; ++k, i += 16) {
            counts -= Bytes16(Load16(bytes + i) != Load16(bytes + i + 1));
        }
        for (int lane = 0; lane < 16; ++lane) runs += counts[lane];
        if (2 * runs > limit) return true;
    }
    return false;
}

// Gathers the high bit of each byte into the low 8 bits, byte k to bit k (the
// partial products of the multiply land on distinct bits, so none carries).
std::uint64_t GatherHighBits(std::uint64_t marks) {
    return ((marks >> 7) * 0x0102040810204080ULL) >> 56;
}

// Bit j marks that byte base + j differs from the byte before it (byte 0 has
// none before it and is never marked); only bytes before n are looked at.
std::uint64_t RunStarts(const unsigned char* bytes, int base, int n) {
    std::uint64_t starts = 0;
    if (base + 64 <= n) {
        for (int k = 0; k < 8; ++k) {
            int at = base + 8 * k;
            std::uint64_t word = Load64(bytes + at);
            std::uint64_t before = (word << 8) | bytes[at == 0 ? 0 : at - 1];
            starts |= GatherHighBits(NonZeroBytes(word ^ before)) << (8 * k);
        }
        return starts;
    }
    for (int j = base == 0 ? 1 : 0; base + j < n; ++j) {
        if (bytes[base + j] != bytes[base + j - 1]) starts |= std::uint64_t(1) << j;
    }
    return starts;
}

// Appends the pairs for a run of b, or gives false when they pass limit.
bool PutRun(unsigned char b, int run, char* out, int* length, int limit) {
    for (; run > 0; run -= kLongestPair) {
        if (*length + 2 > limit) return false;
        out[*length] = char(run < kLongestPair ? run : kLongestPair);
        out[*length + 1] = char(b);
        *length += 2;
    }
    return true;
}

}  // namespace

int VxPackInto(const unsigned char* bytes, int n, char* out, int limit) {
    if (n >= kScanFrom && SurelyLongerThan(bytes, n, limit)) return -1;
    int length = 0;
    int start = 0;
    for (int base = 0; base < n; base += 64) {
        for (std::uint64_t starts = RunStarts(bytes, base, n); starts != 0; starts &= starts - 1) {
            int next = base + __builtin_ctzll(starts);
            if (!PutRun(bytes[start], next - start, out, &length, limit)) return -1;
            start = next;
        }
    }
    if (n > 0 && !PutRun(bytes[start], n - start, out, &length, limit)) return -1;
    return length;
}
