#include "listener_test_helper.h"

#include "listener/listener_core.h"

RecordCounts CTqListenerTestHelper::Records(CTqListener& listener) {
    CTqListenerCore* core = listener.m_core;
    CTqLockGuard<CTqRecursiveMutex> hold(core->m_lock);
    RecordCounts counts{0, 0};
    for (CTqConnection* record = core->m_connections; record != nullptr; record = record->m_next) {
        ++counts.records;
        if (record->m_clientSocket == nullptr) ++counts.waitingInAccept;
    }
    return counts;
}
