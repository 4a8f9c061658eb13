// An auto-reset event: one Signal releases one Wait. A signal given while no
// thread waits is kept until the next Wait, which then returns at once;
// signals do not add up. Thread safe.
#ifndef TARQUEN_BASE_AUTO_RESET_EVENT_H
#define TARQUEN_BASE_AUTO_RESET_EVENT_H

#include <condition_variable>
#include <mutex>

class CTqAutoResetEvent {
  public:
    CTqAutoResetEvent() = default;  // not signalled
    CTqAutoResetEvent(const CTqAutoResetEvent&) = delete;
    CTqAutoResetEvent& operator=(const CTqAutoResetEvent&) = delete;

    void Signal();
    // Waits without time limit until signalled, then resets the event.
    void Wait();

  private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_signalled = false;
};

#endif
