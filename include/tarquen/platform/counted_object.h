// CTqCountedObject: the IUnknown of an object that stands alone (it is never
// a part of an outer object, see aggregation.h), is made with new and goes
// when its last reference is released.
//
// - The count starts at 1: new hands the creator the object's first
//   reference, which the creator releases or passes on.
// - AddRef and Release are thread safe; the Release that brings the count to
//   0 deletes the object (through its virtual destructor), on the thread
//   that made that call.
// - QueryInterface answers IID_IUnknown with the first interface of the list
//   and any other iid with what FindInterface gives, adding a reference to
//   the object: S_OK. E_NOINTERFACE, with *object null, for an iid that the
//   object does not offer; E_POINTER for a null object. Thread safe as long
//   as FindInterface is.
//
// Interfaces are the object's interfaces, each derived from IUnknown; the
// members of IUnknown here serve them all. An object whose references must do
// more than this (hold a lock of its module, end on another thread, belong
// to an aggregate) implements IUnknown itself.
#ifndef TARQUEN_PLATFORM_COUNTED_OBJECT_H
#define TARQUEN_PLATFORM_COUNTED_OBJECT_H

#include <cstdint>

#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/reference_count.h"

template <class First, class... Others>
class CTqCountedObject : public First, public Others... {
  public:
    CTqCountedObject(const CTqCountedObject&) = delete;
    CTqCountedObject& operator=(const CTqCountedObject&) = delete;

    HRESULT QueryInterface(const IID& iid, void** object) final {
        if (object == nullptr) return E_POINTER;
        *object = iid == IID_IUnknown ? static_cast<First*>(this) : FindInterface(iid);
        if (*object == nullptr) return E_NOINTERFACE;
        AddRef();
        return S_OK;
    }
    std::uint32_t AddRef() final { return m_references.Add(); }
    std::uint32_t Release() final {
        std::uint32_t left = m_references.Drop();
        if (left == 0) delete this;
        return left;
    }

  protected:
    CTqCountedObject() = default;
    ~CTqCountedObject() override = default;

    // The object's interface iid other than IUnknown, as a pointer to that
    // interface, uncounted; null when the object does not offer it.
    virtual void* FindInterface(const IID& iid) = 0;

    // The count now, for diagnostics: stale as soon as another thread adds
    // or releases a reference.
    std::uint32_t References() const { return m_references.Now(); }

  private:
    CTqReferenceCount m_references{1};
};

#endif
