#include "automation/class_object.h"

#include "automation/module_lock.h"

HRESULT CTqClassObject::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (!(iid == IID_IUnknown || iid == IID_IClassFactory)) {
        *object = nullptr;
        return E_NOINTERFACE;
    }
    AddRef();
    *object = static_cast<IClassFactory*>(this);
    return S_OK;
}

// Every reference but the module's own holds a module lock. The lock is
// taken before the reference counts and given back after, so that the lock
// count is never below the references that clients hold.
std::uint32_t CTqClassObject::AddRef() {
    TqLockModule();
    return m_references.Add();
}

std::uint32_t CTqClassObject::Release() {
    std::uint32_t left = m_references.Drop();
    if (left == 0) {
        delete this;  // the module's own reference, at unload
    } else {
        TqUnlockModule();
    }
    return left;
}

HRESULT CTqClassObject::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    return m_create(outer, iid, object);
}

HRESULT CTqClassObject::LockServer(int lock) {
    if (lock != 0) {
        TqLockModule();
        ++m_serverLocks;
        return S_OK;
    }
    long held = m_serverLocks.load();
    while (held > 0 && !m_serverLocks.compare_exchange_weak(held, held - 1)) {
    }
    if (held > 0) TqUnlockModule();
    return S_OK;
}
