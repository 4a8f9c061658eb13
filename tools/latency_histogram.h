// Latencies in nanoseconds, kept as a log-linear histogram: memory stays the
// same however long a run lasts, and histograms of several threads merge.
// Values below 256 are kept exactly; larger ones within 1/128 of their value.
// Not thread safe: one histogram per thread, merged at the end.
#ifndef TARQUEN_TOOLS_LATENCY_HISTOGRAM_H
#define TARQUEN_TOOLS_LATENCY_HISTOGRAM_H

#include <cstdint>
#include <vector>

class CLatencyHistogram {
  public:
    CLatencyHistogram();

    void Record(std::int64_t nanoseconds);  // negative values count as 0
    void Merge(const CLatencyHistogram& other);

    std::int64_t Count() const { return m_count; }
    std::int64_t Min() const { return m_count == 0 ? 0 : m_min; }
    std::int64_t Max() const { return m_max; }
    double Mean() const { return m_count == 0 ? 0.0 : double(m_sum) / double(m_count); }

    // The nearest-rank percentile: the smallest recorded value v such that at
    // least fraction (0..1) of all samples are <= v, as the upper end of v's
    // bucket (never above Max()). 0 for an empty histogram.
    std::int64_t Percentile(double fraction) const;

  private:
    static int BucketOf(std::int64_t value);
    static std::int64_t BucketTop(int bucket);

    std::vector<std::int64_t> m_buckets;
    std::int64_t m_count = 0;
    std::int64_t m_min = 0;
    std::int64_t m_max = 0;
    // Sums of nanoseconds overflow only after about 292 years of samples.
    std::int64_t m_sum = 0;
};

#endif
