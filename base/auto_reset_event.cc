#include "base/auto_reset_event.h"

#include <linux/futex.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <ctime>

namespace {

static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t) &&
                  std::atomic<std::uint32_t>::is_always_lock_free,
              "the futex word is the atomic's own storage");

std::uint32_t* FutexAddress(std::atomic<std::uint32_t>* word) {
    return reinterpret_cast<std::uint32_t*>(word);
}

// Sleeps while *word holds expected, at most timeout when it is not null;
// returns at a wake, a signal, the time-out, or at once when the word has
// changed already. The caller looks at the word again.
void FutexWait(std::atomic<std::uint32_t>* word, std::uint32_t expected,
               const timespec* timeout = nullptr) {
    syscall(SYS_futex, FutexAddress(word), FUTEX_WAIT_PRIVATE, expected, timeout, nullptr, 0);
}

void FutexWakeOne(std::atomic<std::uint32_t>* word) {
    syscall(SYS_futex, FutexAddress(word), FUTEX_WAKE_PRIVATE, 1, nullptr, nullptr, 0);
}

}  // namespace

void CTqAutoResetEvent::Signal() {
    // A read-modify-write even when the event is signalled already, so that
    // the Wait that resets it sees what this thread wrote too.
    std::uint32_t before = m_word.fetch_or(kSignalled, std::memory_order_release);
    if ((before & kSignalled) == 0 && before >= kSleeper) FutexWakeOne(&m_word);
}

bool CTqAutoResetEvent::TryWait() {
    std::uint32_t word = m_word.load(std::memory_order_relaxed);
    while ((word & kSignalled) != 0) {
        if (m_word.compare_exchange_weak(word, word & ~kSignalled, std::memory_order_acquire,
                                         std::memory_order_relaxed)) {
            return true;
        }
    }
    return false;
}

void CTqAutoResetEvent::Wait() {
    WaitUntil(nullptr);
}

bool CTqAutoResetEvent::WaitFor(std::chrono::milliseconds limit) {
    return WaitUntil(&limit);
}

bool CTqAutoResetEvent::WaitUntil(const std::chrono::milliseconds* limit) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point deadline =
        Clock::now() + (limit != nullptr ? *limit : Clock::duration{});
    while (!TryWait()) {
        timespec left{};
        if (limit != nullptr) {
            auto rest =
                std::chrono::duration_cast<std::chrono::nanoseconds>(deadline - Clock::now());
            if (rest.count() <= 0) return false;
            left.tv_sec = time_t(rest.count() / 1000000000);
            left.tv_nsec = long(rest.count() % 1000000000);
        }
        std::uint32_t word = m_word.load(std::memory_order_relaxed);
        if ((word & kSignalled) != 0) continue;
        // Counted as asleep before sleeping: a Signal after this point wakes
        // the futex, and one before it changes the word, so the sleep
        // returns at once.
        if (!m_word.compare_exchange_strong(word, word + kSleeper, std::memory_order_relaxed)) {
            continue;
        }
        FutexWait(&m_word, word + kSleeper, limit != nullptr ? &left : nullptr);
        m_word.fetch_sub(kSleeper, std::memory_order_relaxed);
    }
    return true;
}
