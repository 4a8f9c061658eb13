// Class objects: what makes the instances of a class that clients create by
// its class identity.
#ifndef TARQUEN_PLATFORM_CLASS_FACTORY_H
#define TARQUEN_PLATFORM_CLASS_FACTORY_H

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"

constexpr IID IID_IClassFactory = {0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IClassFactory : public IUnknown {
  public:
    // Makes a new instance and stores a counted reference to its interface
    // iid in *object: S_OK. With an outer object the instance becomes part of
    // it (aggregation.h) and only IID_IUnknown may be asked for, otherwise
    // CLASS_E_NOAGGREGATION. E_NOINTERFACE, E_OUTOFMEMORY, E_POINTER; *object
    // is null on failure.
    virtual HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) = 0;

    // A non-zero lock keeps the module that serves the class loaded until the
    // matching call with 0. S_OK.
    virtual HRESULT LockServer(int lock) = 0;

  protected:
    ~IClassFactory() override = default;
};

#endif
