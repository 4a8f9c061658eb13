// The heap the test process uses, for tests that memory stays flat or within
// a bound.
#ifndef TARQUEN_TESTS_SUPPORT_HEAP_IN_USE_H
#define TARQUEN_TESTS_SUPPORT_HEAP_IN_USE_H

#include <atomic>
#include <cstdint>
#include <thread>

// Bytes handed out by malloc and not yet freed, as the C library (or the
// sanitizer's allocator) counts them. The value allocator's slabs count in
// full, whether their blocks are used or not.
std::int64_t HeapBytesInUse();

// Samples HeapBytesInUse every millisecond while it lives; Peak() is the
// largest sample.
class HeapPeak {
  public:
    HeapPeak();
    ~HeapPeak();
    HeapPeak(const HeapPeak&) = delete;
    HeapPeak& operator=(const HeapPeak&) = delete;

    std::int64_t Peak() const { return m_peak.load(); }

  private:
    std::atomic<bool> m_done{false};
    std::atomic<std::int64_t> m_peak{0};
    std::thread m_sampler;  // last: starts once the rest is made
};

#endif
