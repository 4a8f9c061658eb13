// An auto-reset event: one Signal releases one Wait. A signal given while no
// thread waits is kept until the next Wait, which then returns at once;
// signals do not add up. Thread safe.
//
// It is one futex word: a Signal that finds no thread asleep and a Wait that
// finds the event signalled make no system call. What the signalling thread
// wrote before Signal is visible to the thread that Wait releases.
#ifndef TARQUEN_BASE_AUTO_RESET_EVENT_H
#define TARQUEN_BASE_AUTO_RESET_EVENT_H

#include <atomic>
#include <chrono>
#include <cstdint>

class CTqAutoResetEvent {
  public:
    CTqAutoResetEvent() = default;  // not signalled
    CTqAutoResetEvent(const CTqAutoResetEvent&) = delete;
    CTqAutoResetEvent& operator=(const CTqAutoResetEvent&) = delete;

    void Signal();
    // Waits without time limit until signalled, then resets the event.
    void Wait();
    // Waits at most limit; true when signalled (the event is then reset),
    // false when the time passed first.
    bool WaitFor(std::chrono::milliseconds limit);
    // Resets the event and returns true when it is signalled; returns false
    // at once otherwise. Never sleeps and makes no system call.
    bool TryWait();

  private:
    bool WaitUntil(const std::chrono::milliseconds* limit);

    // Bit 0 is the signal; the bits above count the threads asleep in Wait.
    static constexpr std::uint32_t kSignalled = 1;
    static constexpr std::uint32_t kSleeper = 2;

    std::atomic<std::uint32_t> m_word{0};
};

#endif
