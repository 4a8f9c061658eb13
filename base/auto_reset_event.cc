/*
 * Signal sets a flag that Wait consumes, both under one mutex.
 */
#include "base/auto_reset_event.h"

void CTqAutoResetEvent::Signal() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_signalled = true;
    m_changed.notify_one();
}

void CTqAutoResetEvent::Wait() {
    std::unique_lock<std::mutex> hold(m_mutex);
    // The predicate keeps a spurious wakeup from passing as a signal.
    m_changed.wait(hold, [this] { return m_signalled; });
    m_signalled = false;
}
