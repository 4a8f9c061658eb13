/*
 * Keeps one atomic count for the whole module, which counts as locked unless it is 0.
 */
#include "automation/module_lock.h"

#include <atomic>

namespace {

std::atomic<long> g_moduleLocks{0};

}  // namespace

void TqLockModule() {
    g_moduleLocks.fetch_add(1);
}

void TqUnlockModule() {
    g_moduleLocks.fetch_sub(1);
}

bool TqModuleIsLocked() {
    return g_moduleLocks.load() != 0;
}
