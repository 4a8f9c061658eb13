// Mutexes that carry clang's thread-safety annotations, and a scoped guard.
// lock() and unlock() make them usable with std::condition_variable_any.
// Header-only and the one definition for the platform library and the
// module alike (the module's layers include it as base/mutex.h); installed,
// since connection_point.h holds one.
#ifndef TARQUEN_PLATFORM_MUTEX_H
#define TARQUEN_PLATFORM_MUTEX_H

#include <mutex>

#include "tarquen/platform/thread_annotations.h"

// Base is std::mutex or std::recursive_mutex.
template <class Base>
class TQ_CAPABILITY("mutex") CTqBasicMutex {
  public:
    void lock() TQ_ACQUIRE() { m_mutex.lock(); }
    void unlock() TQ_RELEASE() { m_mutex.unlock(); }

  private:
    Base m_mutex;
};

using CTqMutex = CTqBasicMutex<std::mutex>;
// Re-entrant, for a lock that a thread may take again while it holds it.
using CTqRecursiveMutex = CTqBasicMutex<std::recursive_mutex>;

template <class Mutex>
class TQ_SCOPED_CAPABILITY CTqLockGuard {
  public:
    explicit CTqLockGuard(Mutex& mutex) TQ_ACQUIRE(mutex) : m_mutex(mutex) { m_mutex.lock(); }
    ~CTqLockGuard() TQ_RELEASE() { m_mutex.unlock(); }

    CTqLockGuard(const CTqLockGuard&) = delete;
    CTqLockGuard& operator=(const CTqLockGuard&) = delete;

  private:
    Mutex& m_mutex;
};

#endif
