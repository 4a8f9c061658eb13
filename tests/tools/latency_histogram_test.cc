/*
 * Pins down what CLatencyHistogram reports for samples whose exact answers are known. Small
 * samples must give exact percentiles, large ones may come out up to one part in 128 high, and
 * merging must match recording everything in one histogram. Empty and extreme inputs mark the
 * edges.
 */
#include "latency_histogram.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace {

TEST(LatencyHistogram, EmptyHistogramReportsZeros) {
    CLatencyHistogram h;
    EXPECT_EQ(h.Count(), 0);
    EXPECT_EQ(h.Percentile(0.5), 0);
    EXPECT_EQ(h.Min(), 0);
    EXPECT_EQ(h.Max(), 0);
    EXPECT_EQ(h.Mean(), 0.0);
}

TEST(LatencyHistogram, SmallValuesAreExactNearestRank) {
    CLatencyHistogram h;
    for (int v = 100; v >= 1; --v) h.Record(v);  // order does not matter
    struct Case {
        double fraction;
        std::int64_t expected;
    };
    // Of the 100 samples, fraction f picks the one of rank f * 100 rounded up, and at least rank
    // 1: 0.999 gives 99.9 and so 100. 0.07 * 100 comes out slightly above 7 in doubles, yet the
    // answer must be 7, not 8.
    const Case cases[] = {{0.0, 1},   {0.01, 1},    {0.07, 7}, {0.5, 50},
                          {0.99, 99}, {0.999, 100}, {1.0, 100}};
    for (const Case& c : cases) EXPECT_EQ(h.Percentile(c.fraction), c.expected) << c.fraction;
    EXPECT_EQ(h.Count(), 100);
    EXPECT_EQ(h.Min(), 1);
    EXPECT_EQ(h.Max(), 100);
    EXPECT_DOUBLE_EQ(h.Mean(), 50.5);
}

TEST(LatencyHistogram, LargeValuesWithinOnePartIn128) {
    CLatencyHistogram h;
    for (std::int64_t i = 1; i <= 1000; ++i) h.Record(i * 1000 + 1);  // 1 us .. 1 ms
    struct Case {
        double fraction;
        std::int64_t exact;
    };
    const Case cases[] = {{0.5, 500001}, {0.99, 990001}, {0.999, 999001}};
    for (const Case& c : cases) {
        std::int64_t p = h.Percentile(c.fraction);
        // For 0.5 the result may lie from 500001 to 503907.
        EXPECT_GE(p, c.exact) << c.fraction;
        EXPECT_LE(p, c.exact + c.exact / 128) << c.fraction;
    }
    EXPECT_EQ(h.Percentile(1.0), 1000001) << "never above the largest sample";
}

TEST(LatencyHistogram, MergeEqualsRecordingEverythingInOne) {
    CLatencyHistogram a, b, all;
    for (std::int64_t v = 1; v < 5000000; v = v * 3 / 2 + 1) {
        (v % 2 ? a : b).Record(v);
        all.Record(v);
    }
    CLatencyHistogram empty;
    a.Merge(b);
    // An empty histogram reports a minimum of 0, which must not replace the real minimum of 1.
    a.Merge(empty);
    EXPECT_EQ(a.Count(), all.Count());
    EXPECT_EQ(a.Min(), all.Min());
    EXPECT_EQ(a.Max(), all.Max());
    EXPECT_DOUBLE_EQ(a.Mean(), all.Mean());
    for (double f : {0.1, 0.5, 0.9, 0.99, 0.999}) EXPECT_EQ(a.Percentile(f), all.Percentile(f));

    empty.Merge(all);
    EXPECT_EQ(empty.Min(), all.Min()) << "merging into an empty histogram takes the minimum";
}

TEST(LatencyHistogram, ExtremeValuesStayInRange) {
    CLatencyHistogram h;
    h.Record(-5);
    h.Record(std::numeric_limits<std::int64_t>::max());
    // The negative sample counts as 0.
    EXPECT_EQ(h.Min(), 0);
    EXPECT_EQ(h.Percentile(0.5), 0);
    EXPECT_EQ(h.Percentile(1.0), std::numeric_limits<std::int64_t>::max());
}

}  // namespace
