// Type information: what IDispatch::GetTypeInfo hands out about an object's
// interface, made from its description (type_library.h). This is the least
// that tools and hosts need: the description itself, name lookup as
// GetIDsOfNames does it, and the names and help strings of the members.
#ifndef TARQUEN_PLATFORM_TYPE_INFO_H
#define TARQUEN_PLATFORM_TYPE_INFO_H

#include "tarquen/platform/bstr.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/type_library.h"

constexpr IID IID_ITypeInfo = {0x00020401, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

// Stands for the interface itself where a member's DISPID is asked for.
constexpr DISPID MEMBERID_NIL = -1;

// Type information objects keep no state of their own: every member may be
// called on any thread.
class ITypeInfo : public IUnknown {
  public:
    // The description it was made from: constant data, lent for the life of
    // the process.
    virtual const TqInterfaceDesc* GetDescription() = 0;

    // As IDispatch::GetIDsOfNames (dispatch.h), without its iid and locale.
    virtual HRESULT GetIDsOfNames(OLECHAR** names, unsigned count, DISPID* ids) = 0;

    // The name and help string of member id, or of the interface for
    // MEMBERID_NIL, as new BSTRs that the caller frees; either output may be
    // null and is then not filled. S_OK, TYPE_E_ELEMENTNOTFOUND for an
    // unknown id, E_OUTOFMEMORY.
    virtual HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* helpString) = 0;

  protected:
    ~ITypeInfo() override = default;
};

// New type information for description, with one reference, in *info.
// S_OK, E_POINTER for a null info, E_OUTOFMEMORY (then *info is null).
// REQUIRES: description outlives every reference to the object (a constant
// with static storage does). Thread safe.
TQ_PLATFORM_EXPORT HRESULT TqCreateTypeInfo(const TqInterfaceDesc& description, ITypeInfo** info);

#endif
