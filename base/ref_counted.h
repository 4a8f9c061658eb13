// Intrusive reference counting: one base for the module's own objects that
// several threads share, and one owning reference that releases by scope.
// The count is the platform's CTqReferenceCount; objects with interfaces
// count through the platform's CTqCountedObject or CTqAggregatable instead
// (CTqRef holds a reference to those too).
//
// An object made with new starts with one reference, held by whoever made it.
// The release of the last reference deletes the object; whoever releases
// cannot tell whether it was the last. AddRef and Release are thread safe.
#ifndef TARQUEN_BASE_REF_COUNTED_H
#define TARQUEN_BASE_REF_COUNTED_H

#include <utility>

#include "tarquen/platform/reference_count.h"

// Derived is the class that derives from it (CRTP); a Derived with a private
// destructor makes CTqRefCounted<Derived> its friend.
template <class Derived>
class CTqRefCounted {
  public:
    CTqRefCounted(const CTqRefCounted&) = delete;
    CTqRefCounted& operator=(const CTqRefCounted&) = delete;

    void AddRef() { m_references.Add(); }
    void Release() {
        if (m_references.Drop() == 0) delete static_cast<Derived*>(this);
    }

  protected:
    CTqRefCounted() = default;
    ~CTqRefCounted() = default;

  private:
    CTqReferenceCount m_references{1};
};

// Owns one reference to a T (or nothing) and releases it when it goes.
template <class T>
class CTqRef {
  public:
    CTqRef() = default;
    // Takes over a reference that the caller holds (null holds nothing).
    static CTqRef Adopt(T* object) { return CTqRef(object); }
    // Adds a reference of its own. REQUIRES: object not null.
    static CTqRef Share(T* object) {
        object->AddRef();
        return CTqRef(object);
    }

    CTqRef(CTqRef&& other) noexcept : m_object(std::exchange(other.m_object, nullptr)) {}
    CTqRef& operator=(CTqRef&& other) noexcept {
        std::swap(m_object, other.m_object);
        return *this;
    }
    CTqRef(const CTqRef&) = delete;
    CTqRef& operator=(const CTqRef&) = delete;
    ~CTqRef() {
        if (m_object != nullptr) m_object->Release();
    }

    T* Get() const { return m_object; }
    T* operator->() const { return m_object; }
    explicit operator bool() const { return m_object != nullptr; }
    // Gives the reference to the caller, who releases it later.
    T* Detach() { return std::exchange(m_object, nullptr); }

  private:
    explicit CTqRef(T* object) : m_object(object) {}

    T* m_object = nullptr;
};

#endif
