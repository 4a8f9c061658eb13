#include "wire/packing.h"

#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

constexpr int kLongestPair = 127;
// Inputs at least this long are first checked against a cheap lower bound.
constexpr int kScanFrom = 4096;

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

#if defined(__SSE2__)
// Bit j marks that byte at[j] differs from at[j - 1], for j = 0..15.
std::uint64_t DifferencesAt(const unsigned char* at) {
    __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    __m128i before = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at - 1));
    return std::uint16_t(~_mm_movemask_epi8(_mm_cmpeq_epi8(here, before)));
}

// RunStarts of a whole window, 16 bytes per comparison; the first window
// compares from byte 1, as byte 0 has none before it.
std::uint64_t FullWindowStarts(const unsigned char* bytes, int base) {
    const unsigned char* at = bytes + base;
    int first = base == 0 ? 1 : 0;
    return DifferencesAt(at + first) << first | DifferencesAt(at + 16) << 16 |
           DifferencesAt(at + 32) << 32 | DifferencesAt(at + 48) << 48;
}
#else
constexpr std::uint64_t kLowBits = 0x7F7F7F7F7F7F7F7FULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

std::uint64_t Load64(const unsigned char* p) {
    std::uint64_t word;
    std::memcpy(&word, p, sizeof word);
    return word;
}

// The high bit of each byte of word that is not zero.
std::uint64_t NonZeroBytes(std::uint64_t word) {
    return (((word & kLowBits) + kLowBits) | word) & kHighBits;
}

// Gathers the high bit of each byte into the low 8 bits, byte k to bit k (the
// partial products of the multiply land on distinct bits, so none carries).
std::uint64_t GatherHighBits(std::uint64_t marks) {
    return ((marks >> 7) * 0x0102040810204080ULL) >> 56;
}

// RunStarts of a whole window, a word at a time.
std::uint64_t FullWindowStarts(const unsigned char* bytes, int base) {
    std::uint64_t starts = 0;
    for (int k = 0; k < 8; ++k) {
        int at = base + 8 * k;
        std::uint64_t word = Load64(bytes + at);
        std::uint64_t before = (word << 8) | bytes[at == 0 ? 0 : at - 1];
        starts |= GatherHighBits(NonZeroBytes(word ^ before)) << (8 * k);
    }
    return starts;
}
#endif

// Bit j marks that byte base + j differs from the byte before it (byte 0 has
// none before it and is never marked); only bytes before n are looked at.
std::uint64_t RunStarts(const unsigned char* bytes, int base, int n) {
    if (base + 64 <= n) return FullWindowStarts(bytes, base);
    std::uint64_t starts = 0;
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
            int run = next - start;
            // A run of one pair with room for it, the common case, is stored
            // here; longer runs and the limit are PutRun's.
            if (run <= kLongestPair && length + 2 <= limit) {
                out[length] = char(run);
                out[length + 1] = char(bytes[start]);
                length += 2;
            } else if (!PutRun(bytes[start], run, out, &length, limit)) {
                return -1;
            }
            start = next;
        }
    }
    if (n > 0 && !PutRun(bytes[start], n - start, out, &length, limit)) return -1;
    return length;
}
