// What a host that lives in the module (the automation object) charges to a
// listener's memory budget for the work it does for a client, so that its
// conversions are bounded as the listener's own reads are.
#ifndef TARQUEN_LISTENER_HOST_BUDGET_H
#define TARQUEN_LISTENER_HOST_BUDGET_H

#include <cstdint>

#include "base/byte_budget.h"
#include "tarquen/tq_listener.h"

// Takes bytes from the share of the budget of connection, which a callback
// was given, into *hold; false, taking nothing, when the share or the budget
// refuses (CTqListener::SetMemoryBudgetBytes). Thread safe.
bool TqTakeForConnection(CTqConnection* connection, std::int64_t bytes, CTqBudgetHold* hold);

// Takes bytes from listener's budget as a whole, as TqTakeForConnection does.
bool TqTakeForListener(CTqListener& listener, std::int64_t bytes, CTqBudgetHold* hold);

#endif
