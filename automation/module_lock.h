// The module's lock count: what keeps the module in use. It is raised while
// a TqListener object lives, while a client holds the class object beyond
// the module's own reference, and for every LockServer(TRUE) not yet
// matched; DllCanUnloadNow lets the module go only when it is 0. It changes
// by atomic increments and decrements only. Thread safe.
#ifndef TARQUEN_AUTOMATION_MODULE_LOCK_H
#define TARQUEN_AUTOMATION_MODULE_LOCK_H

void TqLockModule();
void TqUnlockModule();
bool TqModuleIsLocked();

// One lock for the life of the object that holds it: the first member of
// every object that keeps the module in use while it lives, so that it is
// the last to go.
class CTqModuleLock {
  public:
    CTqModuleLock() { TqLockModule(); }
    ~CTqModuleLock() { TqUnlockModule(); }
    CTqModuleLock(const CTqModuleLock&) = delete;
    CTqModuleLock& operator=(const CTqModuleLock&) = delete;
};

#endif
