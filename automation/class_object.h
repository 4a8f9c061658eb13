// The class object of a class that the module serves: the IClassFactory
// that DllGetClassObject hands out. The module makes one per class on the
// first request and keeps it, with one reference of its own, until it is
// unloaded. Every reference a client takes beyond that one, and every
// LockServer(TRUE) not yet matched, holds a module lock (module_lock.h).
// Thread safe.
#ifndef TARQUEN_AUTOMATION_CLASS_OBJECT_H
#define TARQUEN_AUTOMATION_CLASS_OBJECT_H

#include <atomic>
#include <cstdint>

#include "tarquen/platform/class_factory.h"
#include "tarquen/platform/reference_count.h"

class CTqClassObject final : public IClassFactory {
  public:
    // Makes an instance, as IClassFactory::CreateInstance says.
    using Creator = HRESULT (*)(IUnknown* outer, const IID& iid, void** object);

    // A class object whose instances create makes, with one reference: the
    // module's own.
    explicit CTqClassObject(Creator create) : m_create(create) {}

    // IUnknown: IUnknown and IClassFactory.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // IClassFactory. CreateInstance: what create answers (with an outer
    // object only IID_IUnknown, otherwise CLASS_E_NOAGGREGATION). LockServer:
    // S_OK; a LockServer(FALSE) that matches no LockServer(TRUE) of this
    // class object changes nothing, so that it cannot release a lock that
    // an object holds.
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override;
    HRESULT LockServer(int lock) override;

  private:
    ~CTqClassObject() override = default;

    const Creator m_create;
    CTqReferenceCount m_references{1};
    std::atomic<long> m_serverLocks{0};
};

#endif
