// The base of the object runtime: result codes and the IUnknown interface
// that every object implements. It lies with the automation data types
// (platform/types), since a VARIANT holds interfaces and its functions give
// these results; the runtime (platform/runtime) builds on it, one header per
// service: type_library.h and type_info.h (descriptions of interfaces),
// late_binding.h, error_info.h, connection_point.h, counted_object.h,
// aggregation.h, class_factory.h and the rest. guid.h and dispatch.h (the
// late-bound interface) are types too.
//
// An interface is a C++ abstract class. Every object counts its references:
// AddRef and Release return the new count (for diagnostics only), and the
// object deletes itself when Release brings the count to 0. Whether an
// object may be called on several threads is the object's own contract.
// Interfaces carry no export mark: they have nothing to export, and a mark
// would make every library that uses one export its type information.
#ifndef TARQUEN_PLATFORM_OBJECT_RUNTIME_H
#define TARQUEN_PLATFORM_OBJECT_RUNTIME_H

#include <cstdint>

#include "tarquen/platform/export.h"
#include "tarquen/platform/guid.h"

// Results of runtime and automation calls: 0 or above is success, negative is
// failure. The codes carry the numbers automation clients know them by.
using HRESULT = std::int32_t;

constexpr HRESULT S_OK = 0;
constexpr HRESULT S_FALSE = 1;
constexpr HRESULT E_NOTIMPL = HRESULT(0x80004001u);
constexpr HRESULT E_NOINTERFACE = HRESULT(0x80004002u);
constexpr HRESULT E_POINTER = HRESULT(0x80004003u);
constexpr HRESULT E_FAIL = HRESULT(0x80004005u);
constexpr HRESULT E_UNEXPECTED = HRESULT(0x8000FFFFu);
constexpr HRESULT E_OUTOFMEMORY = HRESULT(0x8007000Eu);
constexpr HRESULT E_INVALIDARG = HRESULT(0x80070057u);
constexpr HRESULT DISP_E_UNKNOWNINTERFACE = HRESULT(0x80020001u);
constexpr HRESULT DISP_E_MEMBERNOTFOUND = HRESULT(0x80020003u);
constexpr HRESULT DISP_E_PARAMNOTFOUND = HRESULT(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005u);
constexpr HRESULT DISP_E_UNKNOWNNAME = HRESULT(0x80020006u);
constexpr HRESULT DISP_E_BADVARTYPE = HRESULT(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = HRESULT(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = HRESULT(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = HRESULT(0x8002000Du);
constexpr HRESULT DISP_E_BADPARAMCOUNT = HRESULT(0x8002000Eu);
constexpr HRESULT DISP_E_PARAMNOTOPTIONAL = HRESULT(0x8002000Fu);
constexpr HRESULT TYPE_E_ELEMENTNOTFOUND = HRESULT(0x8002802Bu);
constexpr HRESULT CONNECT_E_NOCONNECTION = HRESULT(0x80040200u);
constexpr HRESULT CONNECT_E_ADVISELIMIT = HRESULT(0x80040201u);
constexpr HRESULT CONNECT_E_CANNOTCONNECT = HRESULT(0x80040202u);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);

constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
constexpr bool FAILED(HRESULT result) {
    return result < 0;
}

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IUnknown {
  public:
    // On success stores a counted reference to the interface iid in *object
    // and returns S_OK; otherwise stores null and returns E_NOINTERFACE.
    // REQUIRES: object is not null.
    virtual HRESULT QueryInterface(const IID& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

  protected:
    // Objects are released through Release, never deleted by their users.
    virtual ~IUnknown() = default;
};

// The late-bound interface of automation objects (dispatch.h).
class IDispatch;

#endif
