// Automation VARIANTs: a type code vt and a value of that type.
//
// A VARIANT owns what it holds: VariantClear frees its BSTR, destroys its
// SAFEARRAY (with everything in it) and releases its interface pointer;
// VariantCopy copies strings and arrays deeply and adds a reference to an
// interface. A VARIANT with VT_BYREF owns nothing: it addresses a value of
// the type vt & ~VT_BYREF that lives elsewhere.
//
// A VARIANT is a plain struct with no destructor: make it with VariantInit
// (or by filling vt and the value), and release it with VariantClear. A
// VARIANT belongs to one thread at a time; the functions keep no state.
#ifndef TARQUEN_PLATFORM_VARIANT_H
#define TARQUEN_PLATFORM_VARIANT_H

#include <cstdint>

#include "tarquen/platform/bstr.h"
#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"

struct tagSAFEARRAY;
using SAFEARRAY = tagSAFEARRAY;

using VARTYPE = std::uint16_t;
using VARIANT_BOOL = std::int16_t;
using SCODE = std::int32_t;
using DATE = double;  // days since 30 December 1899; the fraction is the time of day

// A currency amount: the amount times 10000.
struct CY {
    std::int64_t scaled;
};

constexpr VARIANT_BOOL VARIANT_TRUE = -1;
constexpr VARIANT_BOOL VARIANT_FALSE = 0;

constexpr VARTYPE VT_EMPTY = 0;
constexpr VARTYPE VT_NULL = 1;
constexpr VARTYPE VT_I2 = 2;
constexpr VARTYPE VT_I4 = 3;
constexpr VARTYPE VT_R4 = 4;
constexpr VARTYPE VT_R8 = 5;
constexpr VARTYPE VT_CY = 6;
constexpr VARTYPE VT_DATE = 7;
constexpr VARTYPE VT_BSTR = 8;
constexpr VARTYPE VT_DISPATCH = 9;
constexpr VARTYPE VT_ERROR = 10;
constexpr VARTYPE VT_BOOL = 11;
constexpr VARTYPE VT_VARIANT = 12;  // only as an array element type or by reference
constexpr VARTYPE VT_UNKNOWN = 13;
constexpr VARTYPE VT_UI1 = 17;
constexpr VARTYPE VT_ARRAY = 0x2000;  // flag: array holds a SAFEARRAY of vt & ~VT_ARRAY
constexpr VARTYPE VT_BYREF = 0x4000;  // flag: byref addresses the value

struct tagVARIANT {
    VARTYPE vt;
    union {
        std::int16_t i2;       // VT_I2
        std::int32_t i4;       // VT_I4
        float r4;              // VT_R4
        double r8;             // VT_R8
        CY cy;                 // VT_CY
        DATE date;             // VT_DATE
        BSTR bstr;             // VT_BSTR (null reads as "")
        IDispatch* dispatch;   // VT_DISPATCH (may be null)
        SCODE error;           // VT_ERROR
        VARIANT_BOOL boolean;  // VT_BOOL: VARIANT_TRUE or VARIANT_FALSE
        IUnknown* unknown;     // VT_UNKNOWN (may be null)
        std::uint8_t ui1;      // VT_UI1
        SAFEARRAY* array;      // VT_ARRAY | element type (may be null)
        void* byref;           // VT_BYREF | type: a VARIANT*, BSTR*, SAFEARRAY**, ...
    };
};
using VARIANT = tagVARIANT;

static_assert(sizeof(VARIANT) == 16, "a VARIANT array element is 16 bytes");

// Makes *variant VT_EMPTY without reading it. REQUIRES: variant is not null.
TQ_PLATFORM_EXPORT void VariantInit(VARIANT* variant);

// Frees what *variant holds and makes it VT_EMPTY; S_OK. Fails, leaving
// *variant as it was, with E_INVALIDARG for null, DISP_E_BADVARTYPE for a vt
// that is not one of the codes above (with VT_ARRAY only over an element type
// that arrays can have, with VT_BYREF only over a type a reference can have),
// and DISP_E_ARRAYISLOCKED when its array is being accessed.
TQ_PLATFORM_EXPORT HRESULT VariantClear(VARIANT* variant);

// Makes *dest a deep copy of *source; S_OK, and S_OK without effect when both
// are the same VARIANT. A by-reference source is copied as a reference.
// Fails with E_INVALIDARG (null), DISP_E_BADVARTYPE (source's vt, as for
// VariantClear) or E_OUTOFMEMORY, and then leaves *dest as it was; a failure
// to clear *dest is returned as well, after the copy is freed.
// REQUIRES: *dest holds a valid VARIANT (it is cleared first).
TQ_PLATFORM_EXPORT HRESULT VariantCopy(VARIANT* dest, const VARIANT* source);

// As VariantCopy, but a by-reference source gives a deep copy of the value it
// addresses. One reference is followed: a null reference, or a reference to a
// VARIANT that is itself by reference, fails with E_INVALIDARG.
TQ_PLATFORM_EXPORT HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source);

// Makes *dest the value of *source converted to type (dest may be source);
// a by-reference source is followed as by VariantCopyInd. Conversions:
//   to the source's own type: a copy.
//   to VT_I4: VT_EMPTY 0; VT_I2, VT_I4, VT_UI1 their value; VT_BOOL -1 or 0;
//     VT_R4, VT_R8, VT_DATE, VT_CY and VT_BSTR holding a decimal number
//     ([space][sign]digits[.digits][e[sign]digits][space]) rounded to the
//     nearest integer, halves to even; DISP_E_OVERFLOW outside 32 bits.
//   to VT_BSTR: VT_EMPTY ""; integers in decimal; VT_R4 with 7 and VT_R8 with
//     15 significant digits; VT_CY with up to 4 decimals; VT_BOOL "True" or
//     "False".
//   to VT_BOOL: VT_EMPTY false; numbers true when not 0; VT_BSTR "True" or
//     "False" in any case, or a decimal number as above, true when it does
//     not round to 0.
// Every other pair fails with DISP_E_TYPEMISMATCH (VT_NULL, VT_ERROR, dates
// to text, interfaces and arrays among them); failures of VariantCopyInd
// and VariantClear are passed on. *dest is changed only on success.
// REQUIRES: *dest holds a valid VARIANT.
TQ_PLATFORM_EXPORT HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, VARTYPE type);

#endif
