#include "support/heap_in_use.h"

#include <malloc.h>

#include <chrono>
#include <cstddef>

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define TQ_TEST_SANITIZED_HEAP 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer)
#define TQ_TEST_SANITIZED_HEAP 1
#endif
#endif

#ifdef TQ_TEST_SANITIZED_HEAP
// The sanitizers' allocator statistics (their runtime provides it).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

std::int64_t HeapBytesInUse() {
#ifdef TQ_TEST_SANITIZED_HEAP
    return std::int64_t(__sanitizer_get_current_allocated_bytes());
#else
    struct mallinfo2 info = mallinfo2();
    return std::int64_t(info.uordblks + info.hblkhd);
#endif
}

HeapPeak::HeapPeak()
    : m_peak(HeapBytesInUse()), m_sampler([this] {
          while (!m_done.load()) {
              std::int64_t now = HeapBytesInUse();
              if (now > m_peak.load()) m_peak.store(now);
              std::this_thread::sleep_for(std::chrono::milliseconds(1));
          }
      }) {}

HeapPeak::~HeapPeak() {
    m_done.store(true);
    m_sampler.join();
}
