/*
 * Maps each value to a bucket by its leading bits and counts it there; Percentile walks the counts
 * upwards and turns the bucket it stops at back into a value.
 */
#include "latency_histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

namespace {

// Each power-of-two range above 2 * kSub is split into kSub equal buckets.
constexpr int kSubBits = 7;
constexpr int kSub = 1 << kSubBits;
// Ranges for bit widths up to 63 (every non-negative int64).
constexpr int kBucketCount = (63 - kSubBits + 1) * kSub;

}  // namespace

CLatencyHistogram::CLatencyHistogram() : m_buckets(kBucketCount, 0) {}

int CLatencyHistogram::BucketOf(std::int64_t value) {
    auto v = std::uint64_t(value);
    if (v < std::uint64_t(2 * kSub)) return int(v);
    // For 1000 the bit width is 10, so shift is 2 and 1000 >> 2 is 250; the bucket is 3 * 128 +
    // 250 - 128 = 506. BucketTop(506) recovers shift 2 and mantissa 250 and returns 251 * 4 - 1 =
    // 1003.
    int shift = std::bit_width(v) - (kSubBits + 1);
    return (shift + 1) * kSub + int(v >> shift) - kSub;
}

std::int64_t CLatencyHistogram::BucketTop(int bucket) {
    if (bucket < 2 * kSub) return bucket;
    int shift = bucket / kSub - 1;
    std::uint64_t mantissa = std::uint64_t(bucket % kSub + kSub);
    return std::int64_t(((mantissa + 1) << shift) - 1);
}

void CLatencyHistogram::Record(std::int64_t nanoseconds) {
    std::int64_t value = std::max<std::int64_t>(nanoseconds, 0);
    ++m_buckets[std::size_t(BucketOf(value))];
    m_min = m_count == 0 ? value : std::min(m_min, value);
    m_max = std::max(m_max, value);
    m_sum += value;
    ++m_count;
}

void CLatencyHistogram::Merge(const CLatencyHistogram& other) {
    // The m_min of an empty histogram is 0, which would otherwise replace the real minimum.
    if (other.m_count == 0) return;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) m_buckets[i] += other.m_buckets[i];
    m_min = m_count == 0 ? other.m_min : std::min(m_min, other.m_min);
    m_max = std::max(m_max, other.m_max);
    m_sum += other.m_sum;
    m_count += other.m_count;
}

std::int64_t CLatencyHistogram::Percentile(double fraction) const {
    if (m_count == 0) return 0;
    double clamped = std::clamp(fraction, 0.0, 1.0);
    // The small allowance keeps 0.07 * 100 at rank 7 despite rounding.
    auto rank =
        std::max<std::int64_t>(1, std::int64_t(std::ceil(clamped * double(m_count) - 1e-9)));
    std::int64_t seen = 0;
    for (std::size_t i = 0; i < m_buckets.size(); ++i) {
        seen += m_buckets[i];
        // With 1000 as the only sample the bucket's top is 1003, and the cap at m_max returns
        // 1000.
        if (seen >= rank) return std::min(BucketTop(int(i)), m_max);
    }
    return m_max;
}
