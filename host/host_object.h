// The common part of the host's objects: IUnknown and IDispatch for an
// object that offers one dual interface, described as constant data
// (host/session_type_library.h). Its members come late-bound through
// CallMember (tarquen/platform/late_binding.h), and through the table of
// Interface directly.
#ifndef TARQUEN_HOST_HOST_OBJECT_H
#define TARQUEN_HOST_HOST_OBJECT_H

#include <cstdint>

#include "tarquen/platform/counted_object.h"
#include "tarquen/platform/late_binding.h"
#include "tarquen/platform/type_info.h"

// Interface is the dual interface (derived from IDispatch) and description
// describes it. IUnknown is CTqCountedObject's: IUnknown, IDispatch and
// description's iid; E_POINTER for a null output. Everything else is as
// thread safe as the object says.
template <class Interface>
class CTqHostObject : public CTqCountedObject<Interface>, protected ITqDispatchTarget {
  public:
    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 1;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned index, LCID, ITypeInfo** info) override {
        if (info == nullptr) return E_POINTER;
        *info = nullptr;
        return index == 0 ? TqCreateTypeInfo(m_description, info) : DISP_E_BADINDEX;
    }
    HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, unsigned count, LCID,
                          DISPID* ids) override {
        return TqDispGetIDsOfNames(m_description, iid, names, count, ids);
    }
    HRESULT Invoke(DISPID id, const IID& iid, LCID, std::uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, unsigned* argError) override {
        return TqDispInvoke(m_description, this, id, iid, flags, params, result, exception,
                            argError);
    }

  protected:
    explicit CTqHostObject(const TqInterfaceDesc& description) : m_description(description) {}
    ~CTqHostObject() override = default;

    // The position of member in the description.
    unsigned Position(const TqMemberDesc& member) const {
        return unsigned(&member - m_description.members);
    }

  private:
    void* FindInterface(const IID& iid) override {
        if (iid == IID_IDispatch || iid == m_description.iid) return static_cast<Interface*>(this);
        return nullptr;
    }

    const TqInterfaceDesc& m_description;
};

#endif
