#include "automation/object_handles.h"

#include <climits>
#include <new>
#include <unordered_map>

#include "automation/response_slot.h"
#include "base/mutex.h"
#include "tarquen/tq_data.h"

namespace {

struct CHandleTable {
    CTqMutex lock;
    std::unordered_map<std::int32_t, CTqResponseSlot*> slots TQ_GUARDED_BY(lock);
    std::int32_t lastHandle TQ_GUARDED_BY(lock) = 0;
};

// Never destroyed: detached threads may still deliver answers while the
// process exits.
CHandleTable& Table() {
    static CHandleTable* table = new CHandleTable();
    return *table;
}

}  // namespace

std::int32_t TqAddObjectHandle(CTqResponseSlot* slot) {
    CHandleTable& table = Table();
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
    CHandleTable& table = Table();
    CTqLockGuard<CTqMutex> hold(table.lock);
    table.slots.erase(handle);
}

CTqDelivery TqDeliverAnswer(std::int32_t handle, CTqData* answer) {
    {
        CHandleTable& table = Table();
        CTqLockGuard<CTqMutex> hold(table.lock);
        auto found = table.slots.find(handle);
        if (found != table.slots.end()) {
            return found->second->Put(answer) ? CTqDelivery::kDelivered : CTqDelivery::kNoCommand;
        }
    }
    delete answer;
    return CTqDelivery::kNoObject;
}
