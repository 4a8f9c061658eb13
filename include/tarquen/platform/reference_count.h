// A count of references, the one counter under every reference-counted
// object of the platform library and the module: CTqCountedObject and
// CTqAggregatable here, CTqRefCounted in the module, and the objects whose
// references do more than count (a class object's hold module locks).
//
// Adding a reference is relaxed, since only the holder of a reference may add
// one; dropping one is acquire-release, so that whoever drops the last sees
// every write made through the other references before it ends the object.
// Header-only (see mutex.h). Thread safe.
#ifndef TARQUEN_PLATFORM_REFERENCE_COUNT_H
#define TARQUEN_PLATFORM_REFERENCE_COUNT_H

#include <atomic>
#include <cstdint>

class CTqReferenceCount {
  public:
    // Starts at first: 1 for an object whose creator holds its first
    // reference, 0 for one that hands it out later.
    explicit CTqReferenceCount(std::uint32_t first) : m_count(first) {}

    CTqReferenceCount(const CTqReferenceCount&) = delete;
    CTqReferenceCount& operator=(const CTqReferenceCount&) = delete;

    // Adds a reference; returns the count after it.
    std::uint32_t Add() { return m_count.fetch_add(1, std::memory_order_relaxed) + 1; }
    // Drops a reference; returns the count left. Whoever gets 0 ends the
    // object: nobody else holds it any more.
    std::uint32_t Drop() { return m_count.fetch_sub(1, std::memory_order_acq_rel) - 1; }
    // The count now, for diagnostics: stale as soon as another thread adds or
    // drops a reference.
    std::uint32_t Now() const { return m_count.load(std::memory_order_relaxed); }

  private:
    std::atomic<std::uint32_t> m_count;
};

#endif
