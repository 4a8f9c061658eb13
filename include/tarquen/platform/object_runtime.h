// The least of the object runtime that automation values need: result codes,
// interface identities and the two base interfaces that a VARIANT can hold.
//
// An interface is a C++ abstract class. Every object counts its references:
// AddRef and Release return the new count (for diagnostics only), and the
// object deletes itself when Release brings the count to 0. Whether an
// object may be called on several threads is the object's own contract.
#ifndef TARQUEN_PLATFORM_OBJECT_RUNTIME_H
#define TARQUEN_PLATFORM_OBJECT_RUNTIME_H

#include <cstdint>

#include "tarquen/platform/export.h"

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
constexpr HRESULT DISP_E_PARAMNOTFOUND = HRESULT(0x80020004u);
constexpr HRESULT DISP_E_TYPEMISMATCH = HRESULT(0x80020005u);
constexpr HRESULT DISP_E_BADVARTYPE = HRESULT(0x80020008u);
constexpr HRESULT DISP_E_EXCEPTION = HRESULT(0x80020009u);
constexpr HRESULT DISP_E_OVERFLOW = HRESULT(0x8002000Au);
constexpr HRESULT DISP_E_BADINDEX = HRESULT(0x8002000Bu);
constexpr HRESULT DISP_E_ARRAYISLOCKED = HRESULT(0x8002000Du);
constexpr HRESULT CLASS_E_NOAGGREGATION = HRESULT(0x80040110u);
constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = HRESULT(0x80040111u);

constexpr bool SUCCEEDED(HRESULT result) {
    return result >= 0;
}
constexpr bool FAILED(HRESULT result) {
    return result < 0;
}

// A 128-bit identity of an interface or class.
struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;

constexpr IID IID_IUnknown = {0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};
constexpr IID IID_IDispatch = {0x00020400, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class TQ_PLATFORM_EXPORT IUnknown {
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

// The late-bound interface of automation objects. Its calling members come
// with the automation object; values only need to hold and count it.
class TQ_PLATFORM_EXPORT IDispatch : public IUnknown {
  protected:
    ~IDispatch() override = default;
};

#endif
