#include "automation/command_queue.h"

#include <new>

CTqCommandQueue::~CTqCommandQueue() {
    while (CTqPendingCommand* left = Next()) delete left;
}

bool CTqCommandQueue::Push(CTqPendingCommand* command, bool* failed) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    *failed = false;
    CLane* lane = LaneOfLocked(command->connection);
    if (lane == nullptr) {
        *failed = true;
        return false;
    }
    if (lane->tail != nullptr) {
        lane->tail->next = command;
    } else {
        lane->head = command;
    }
    lane->tail = command;
    ++m_waiting;
    if (m_serving) return false;
    m_serving = true;
    return true;
}

CTqCommandQueue::CLane* CTqCommandQueue::LaneOfLocked(CTqConnection* connection) {
    if (m_turn != nullptr) {
        CLane* lane = m_turn;
        do {
            if (lane->connection == connection) return lane;
            lane = lane->next;
        } while (lane != m_turn);
    }
    auto* lane = new (std::nothrow) CLane{connection};
    if (lane == nullptr) return nullptr;
    // A connection that had nothing waiting has its turn once every other
    // connection that waits has had one.
    if (m_turn == nullptr) {
        lane->next = lane;
        m_turn = lane;
    } else {
        lane->next = m_turn;
        m_last->next = lane;
    }
    m_last = lane;
    return lane;
}

CTqPendingCommand* CTqCommandQueue::Next() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (m_turn == nullptr) {
        m_serving = false;
        return nullptr;
    }
    CLane* lane = m_turn;
    CTqPendingCommand* command = lane->head;
    lane->head = command->next;
    command->next = nullptr;
    --m_waiting;
    if (lane->head != nullptr) {
        m_last = lane;  // its next command waits for its next turn
        m_turn = lane->next;
        return command;
    }
    if (lane->next == lane) {
        m_turn = m_last = nullptr;
    } else {
        m_last->next = lane->next;
        m_turn = lane->next;
    }
    delete lane;
    return command;
}

int CTqCommandQueue::Waiting() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    return m_waiting;
}
