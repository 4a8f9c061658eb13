#include "automation/response_slot.h"

#include <chrono>

#include "tarquen/tq_data.h"
#include "tarquen/tq_listener_object.h"

CTqResponseSlot::~CTqResponseSlot() {
    delete m_answer;
}

void CTqResponseSlot::Open() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    m_open = true;
}

bool CTqResponseSlot::Put(CTqData* answer) {
    CTqData* dropped = answer;
    bool taken = false;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        if (m_open && !m_closed) {
            dropped = m_answer;
            m_answer = answer;
            taken = true;
        }
    }
    if (taken) m_changed.notify_one();
    delete dropped;
    return taken;
}

CTqData* CTqResponseSlot::Take(std::uint32_t milliseconds) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (milliseconds == kTqWaitForever) {
        while (!Ready()) m_changed.wait(m_lock);
    } else {
        auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(milliseconds);
        while (!Ready() && m_changed.wait_until(m_lock, deadline) != std::cv_status::timeout) {
        }
    }
    m_open = false;
    if (m_closed) return nullptr;
    CTqData* answer = m_answer;
    m_answer = nullptr;
    return answer;
}

void CTqResponseSlot::Close() {
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        m_closed = true;
    }
    m_changed.notify_all();
}

bool CTqResponseSlot::IsClosed() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    return m_closed;
}
