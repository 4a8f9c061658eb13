#include "listener/host_budget.h"

#include "listener/connection.h"
#include "listener/listener_access.h"
#include "listener/listener_core.h"

namespace {

bool TakeFrom(CTqByteBudget* budget, std::int64_t bytes, CTqBudgetHold* hold) {
    if (!budget->TryTake(bytes)) return false;
    *hold = CTqBudgetHold(budget, bytes);
    return true;
}

}  // namespace

bool TqTakeForConnection(CTqConnection* connection, std::int64_t bytes, CTqBudgetHold* hold) {
    return TakeFrom(static_cast<CTqConnectionRecord*>(connection)->Budget(), bytes, hold);
}

bool TqTakeForListener(CTqListener& listener, std::int64_t bytes, CTqBudgetHold* hold) {
    CTqListenerCore* core = CTqListenerAccess::Core(listener);
    return core != nullptr && TakeFrom(core->Budget(), bytes, hold);
}
