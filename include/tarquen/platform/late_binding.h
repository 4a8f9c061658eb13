// Late binding from a description: IDispatch's GetIDsOfNames and Invoke for
// any object whose interface is described as in type_library.h. Invoke
// finds the member, checks and converts the arguments to the declared types
// and calls the object through ITqDispatchTarget, so an object's IDispatch
// members become one line each.
//
// How Invoke picks and calls a member:
// - DISPATCH_PROPERTYPUT (or PUTREF) selects the property's put; otherwise a
//   method with the DISPID, or with DISPATCH_PROPERTYGET its get.
//   Nothing selected: DISP_E_MEMBERNOTFOUND.
// - A put takes exactly one argument, named DISPID_PROPERTYPUT
//   (DISP_E_PARAMNOTFOUND without it, DISP_E_BADPARAMCOUNT for more).
// - Other members take positional arguments for their first parameters and
//   named arguments by parameter position (GetIDsOfNames gives them).
//   Fewer arguments than the required parameters, or more positional ones
//   than the parameters: DISP_E_BADPARAMCOUNT. A named argument that names no
//   parameter, or one already given: DISP_E_PARAMNOTFOUND. A required
//   parameter left out, or passed as VT_ERROR DISP_E_PARAMNOTFOUND (the
//   placeholder for a missing argument): DISP_E_PARAMNOTOPTIONAL.
// - Conversions: a parameter of type VT_I4, VT_BSTR or VT_BOOL gets its
//   argument changed to that type with VariantChangeType, whose failure
//   (DISP_E_TYPEMISMATCH, DISP_E_OVERFLOW, ...) is returned. A VT_VARIANT
//   parameter gets the caller's argument itself, lent. A VT_BYREF parameter
//   takes only a reference of exactly its type (a VT_BYREF | VT_VARIANT
//   parameter also any argument that is not a reference, which it then
//   addresses in the caller's array); another type gives
//   DISP_E_TYPEMISMATCH, a null reference E_POINTER.
// - A left-out optional parameter of type VT_VARIANT gets VT_ERROR with
//   DISP_E_PARAMNOTFOUND; of another type, that type's zero value (a null
//   reference for VT_BYREF).
// - The member's failure is returned as it is; when exception is given it is
//   filled with the HRESULT and with the source and description of the error
//   object that the member set on this thread (error_info.h). The thread's
//   error object is cleared before the call, so an older one is never
//   reported, and taken when it is reported.
// When Invoke fails before the call, argError (when given) names the index
// in params->args of the refused argument where there is one.
#ifndef TARQUEN_PLATFORM_LATE_BINDING_H
#define TARQUEN_PLATFORM_LATE_BINDING_H

#include <cstdint>

#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/export.h"
#include "tarquen/platform/type_library.h"

// What Invoke calls on the object: a plain C++ interface, not counted.
class ITqDispatchTarget {
  public:
    // Calls member. args[i] holds parameter i (the retval parameter is not
    // among them) as described above; what they hold is lent for the call.
    // For a member with a retval parameter, result is a VARIANT of the
    // value's type holding zero, into whose value the member writes (for
    // example &result->i4, or &result->dispatch with a counted reference);
    // a VARIANT value is the whole of *result, which the member overwrites.
    // Without a retval parameter, result is null. On failure the member
    // leaves result alone or releasable.
    virtual HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) = 0;

  protected:
    ~ITqDispatchTarget() = default;
};

// IDispatch::GetIDsOfNames for the interface described by description.
// Thread safe.
TQ_PLATFORM_EXPORT HRESULT TqDispGetIDsOfNames(const TqInterfaceDesc& description, const IID& iid,
                                               OLECHAR** names, unsigned count, DISPID* ids);

// IDispatch::Invoke for the interface described by description, calling
// target. Results as IDispatch::Invoke and the rules above; *result is
// written (after VariantInit) only on success. Runs on the caller's thread;
// as thread safe as target is. REQUIRES: target is not null.
TQ_PLATFORM_EXPORT HRESULT TqDispInvoke(const TqInterfaceDesc& description,
                                        ITqDispatchTarget* target, DISPID id, const IID& iid,
                                        std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                                        EXCEPINFO* exception, unsigned* argError);

#endif
