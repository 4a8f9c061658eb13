#include "automation/object_handles.h"

#include <climits>
#include <new>
#include <unordered_map>

#include "automation/response_slot.h"
#include "base/mutex.h"
#include "tarquen/tq_data.h"

// The table's lock is taken before a slot's (TqDeliverAnswer puts the answer
// under it), never after.
struct CTqHandleTable {
    CTqMutex lock TQ_ACQUIRED_BEFORE(CTqResponseSlot::m_lock);
    std::unordered_map<std::int32_t, CTqResponseSlot*> slots TQ_GUARDED_BY(lock);
    std::int32_t lastHandle TQ_GUARDED_BY(lock) = 0;
};

namespace {

// Never destroyed: detached threads may still deliver answers while the
// process exits.
CTqHandleTable& Table() {
    static CTqHandleTable* table = new CTqHandleTable();
    return *table;
}

}  // namespace

std::int32_t TqAddObjectHandle(CTqResponseSlot* slot) {
    CTqHandleTable& table = Table();
    CTqLockGuard<CTqMutex> hold(table.lock);
    // After a wrap-around, skip the handles that are still in use.
    do {
        table.lastHandle = table.lastHandle == INT32_MAX ? 1 : table.lastHandle + 1;
    } while (table.slots.count(table.lastHandle) != 0);
    try {
        table.slots.emplace(table.lastHandle, slot);
    } catch (const std::bad_alloc&) {
        return 0;
    }
    return table.lastHandle;
}

void TqRemoveObjectHandle(std::int32_t handle) {
    CTqHandleTable& table = Table();
    CTqLockGuard<CTqMutex> hold(table.lock);
    table.slots.erase(handle);
}

CTqDelivery TqDeliverAnswer(std::int32_t handle, CTqData* answer) {
    {
        CTqHandleTable& table = Table();
        CTqLockGuard<CTqMutex> hold(table.lock);
        auto found = table.slots.find(handle);
        if (found != table.slots.end()) {
            return found->second->Put(answer) ? CTqDelivery::kDelivered : CTqDelivery::kNoCommand;
        }
    }
    delete answer;
    return CTqDelivery::kNoObject;
}
