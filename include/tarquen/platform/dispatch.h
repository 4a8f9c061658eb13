// Late binding: IDispatch, through which scripting hosts call an object's
// members by number (DISPID) after looking the numbers up by name.
//
// Invoke's arguments come in DISPPARAMS: the named arguments first, in the
// order of namedArgs, then the positional ones last-first (args[argCount - 1]
// is the first positional argument). A property put passes its value as the
// one named argument DISPID_PROPERTYPUT. A by-reference argument
// (VT_BYREF | type) addresses the caller's storage, which an out parameter
// writes. The caller owns the arguments; the callee only reads them (and
// writes through references). The callee fills *result, which the caller
// passes in empty and then owns, and the BSTRs of *exception, which the
// caller frees.
#ifndef TARQUEN_PLATFORM_DISPATCH_H
#define TARQUEN_PLATFORM_DISPATCH_H

#include <cstdint>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/variant.h"

using DISPID = std::int32_t;
using LCID = std::uint32_t;
using OLECHAR = unsigned short;  // one UTF-16 unit, as in a BSTR

constexpr DISPID DISPID_UNKNOWN = -1;      // a name GetIDsOfNames does not know
constexpr DISPID DISPID_PROPERTYPUT = -3;  // the named argument of a property put

constexpr LCID LOCALE_NEUTRAL = 0;
constexpr LCID LOCALE_USER_DEFAULT = 0x0400;

// Invoke's flags: what the caller asks of the member.
constexpr std::uint16_t DISPATCH_METHOD = 0x1;
constexpr std::uint16_t DISPATCH_PROPERTYGET = 0x2;
constexpr std::uint16_t DISPATCH_PROPERTYPUT = 0x4;
constexpr std::uint16_t DISPATCH_PROPERTYPUTREF = 0x8;

struct DISPPARAMS {
    VARIANT* args;      // argCount arguments, named ones first (see above)
    DISPID* namedArgs;  // namedArgCount identities of the named arguments
    unsigned argCount;
    unsigned namedArgCount;
};

// What a member that failed reports about its failure.
struct EXCEPINFO {
    std::uint16_t code;  // 0: the failure is in scode
    BSTR source;         // who failed, or null
    BSTR description;    // what failed, or null
    SCODE scode;         // the member's HRESULT
};

class ITypeInfo;

constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IDispatch : public IUnknown {
  public:
    // The number of type information objects the object offers (0 or 1) in
    // *count; S_OK, or E_POINTER for a null count.
    virtual HRESULT GetTypeInfoCount(unsigned* count) = 0;

    // A counted reference to type information number index in *info; S_OK,
    // DISP_E_BADINDEX for another index, E_POINTER for a null info.
    virtual HRESULT GetTypeInfo(unsigned index, LCID locale, ITypeInfo** info) = 0;

    // Looks up, without regard to case, names[0] as a member and names[1...]
    // as that member's parameters; ids[i] receives each one's DISPID (a
    // parameter's is its position, from 0), or DISPID_UNKNOWN. S_OK when all
    // were found, DISP_E_UNKNOWNNAME when one was not; DISP_E_UNKNOWNINTERFACE
    // when iid is not IID_NULL; E_POINTER for null names or ids;
    // E_INVALIDARG for count 0.
    virtual HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, unsigned count, LCID locale,
                                  DISPID* ids) = 0;

    // Calls member id as flags asks (see above). result and exception may be
    // null; argError, when given, receives the index in params->args of an
    // argument that was refused. Returns the member's HRESULT or the reason
    // it was not called (DISP_E_MEMBERNOTFOUND, DISP_E_BADPARAMCOUNT,
    // DISP_E_TYPEMISMATCH, ...).
    virtual HRESULT Invoke(DISPID id, const IID& iid, LCID locale, std::uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                           unsigned* argError) = 0;

  protected:
    ~IDispatch() override = default;
};

#endif
