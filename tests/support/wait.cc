/*
 * Bounds waits on other threads, either by polling a condition every 2 ms or by blocking on a flag
 * guarded by a mutex.
 */
#include "support/wait.h"

#include <thread>

bool WaitUntil(const std::function<bool()>& condition, std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        // The condition is tested first, so a zero limit can still succeed.
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

void Gate::Open() {
    std::lock_guard<std::mutex> hold(m_mutex);
    m_open = true;
    m_opened.notify_all();
}

bool Gate::IsOpen() {
    std::lock_guard<std::mutex> hold(m_mutex);
    return m_open;
}

bool Gate::Wait(std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> hold(m_mutex);
    return m_opened.wait_for(hold, limit, [this] { return m_open; });
}
