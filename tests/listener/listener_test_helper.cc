#include "listener_test_helper.h"

#include <atomic>

#include "listener/listener_core.h"

RecordCounts CTqListenerTestHelper::Records(CTqListener& listener) {
    CTqListenerCore* core = listener.m_core;
    CTqLockGuard<CTqMutex> hold(core->m_lock);
    RecordCounts counts{0, 0, 0};
    for (CTqConnection* record = core->m_connections; record != nullptr; record = record->m_next) {
        ++counts.records;
        ++(record->m_clientSocket == nullptr ? counts.waitingInAccept : counts.clients);
    }
    return counts;
}

std::int64_t CTqListenerTestHelper::BudgetHeld(CTqListener& listener) {
    return listener.m_core->Budget()->Held();
}

CTqConnectionRef CTqListenerTestHelper::Detach(CTqListener& listener, int clientNumber) {
    CTqListenerCore* core = listener.m_core;
    CTqLockGuard<CTqMutex> hold(core->m_lock);
    for (CTqConnection* record = core->m_connections; record != nullptr; record = record->m_next) {
        if (record->m_clientNumber != clientNumber) continue;
        auto* found = static_cast<CTqConnectionRecord*>(record);
        CTqConnectionRef held = CTqConnectionRef::Share(found);
        core->UnlinkLocked(found);
        return held;
    }
    return CTqConnectionRef();
}

void CTqListenerTestHelper::ForceCloseAsAcceptReturns(CTqListener& listener) {
    listener.m_core->m_acceptedHook = [](CTqListenerCore* core, CTqConnectionRecord* record) {
        CTqLockGuard<CTqMutex> hold(core->m_lock);
        core->ForceCloseLocked(record);
    };
}

namespace {

std::atomic<int> g_acceptError{0};
std::atomic<int> g_acceptsToFail{0};

int FailNextAccepts() {
    return g_acceptsToFail.fetch_sub(1) > 0 ? g_acceptError.load() : 0;
}

}  // namespace

void CTqListenerTestHelper::FailAccepts(CTqListener& listener, int error, int count) {
    g_acceptError = error;
    g_acceptsToFail = count;
    listener.m_core->m_acceptFault = FailNextAccepts;
}
