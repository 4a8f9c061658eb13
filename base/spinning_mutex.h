// A lock that waits by spinning instead of sleeping in the kernel, for a
// lock held only a few hundred cycles by threads that take it very often
// (the worker pool's): a waiter reads the word until it looks free and only
// then tries to take it (test and test-and-set), so waiters do not bounce
// its cache line; after kSpinsBeforeYield reads it yields its processor at
// each read, so a holder that lost its processor gets one back. Never hold
// it across a system call that may block, nor around anything that takes
// long: waiters burn their processors meanwhile. Not re-entrant; constinit-
// capable, so a namespace-scope lock needs no constructor at start-up.
#ifndef TARQUEN_BASE_SPINNING_MUTEX_H
#define TARQUEN_BASE_SPINNING_MUTEX_H

#include <sched.h>

#include <atomic>

#include "base/cpu_relax.h"
#include "base/mutex.h"

class TQ_CAPABILITY("mutex") CTqSpinningMutex {
  public:
    constexpr CTqSpinningMutex() = default;
    CTqSpinningMutex(const CTqSpinningMutex&) = delete;
    CTqSpinningMutex& operator=(const CTqSpinningMutex&) = delete;

    void lock() TQ_ACQUIRE() {
        for (int reads = 0;; ++reads) {
            if (!m_held.load(std::memory_order_relaxed) &&
                !m_held.exchange(true, std::memory_order_acquire)) {
                return;
            }
            if (reads < kSpinsBeforeYield) {
                TqCpuRelax();
            } else {
                sched_yield();
            }
        }
    }
    void unlock() TQ_RELEASE() { m_held.store(false, std::memory_order_release); }

  private:
    // A few microseconds of reads: longer than a holder that keeps its
    // processor holds the lock.
    static constexpr int kSpinsBeforeYield = 200;

    std::atomic<bool> m_held{false};
};

#endif
