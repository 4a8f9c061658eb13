// Automation arrays: SAFEARRAY, an array of one or more dimensions, each with
// its own lower bound, whose elements all have one type.
//
// Dimensions are numbered from 1. An index vector holds one index per
// dimension, indices[0] for dimension 1, each counted from that dimension's
// lower bound. In memory the elements lie in row-major order: the last
// dimension varies fastest.
//
// Element types and sizes: VT_UI1 1 byte; VT_I2, VT_BOOL 2; VT_I4, VT_R4,
// VT_ERROR 4; VT_R8, VT_CY, VT_DATE 8; VT_BSTR, VT_DISPATCH, VT_UNKNOWN one
// pointer (8 bytes here); VT_VARIANT 16. New elements are zero: 0, null
// strings and pointers, VT_EMPTY.
//
// An array owns its elements: destroying it frees their strings, clears their
// VARIANTs and releases their interfaces; putting an element stores a copy
// and getting one hands out a copy (deep, as VariantCopy copies). An array
// belongs to one thread at a time; the functions keep no state. Unless said
// otherwise, a function given a null array fails with E_INVALIDARG.
#ifndef TARQUEN_PLATFORM_SAFE_ARRAY_H
#define TARQUEN_PLATFORM_SAFE_ARRAY_H

#include <cstdint>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/variant.h"

// One dimension: its number of elements and the index of its first one.
struct SAFEARRAYBOUND {
    std::uint32_t elements;
    int lower;
};

// A new array of type elements with dims dimensions described by bounds[0]
// (dimension 1) to bounds[dims - 1]; the caller destroys it. Null for a type
// not listed above, dims 0 or above 65535, null bounds, a dimension whose
// upper bound (lower + elements - 1) does not fit an int, more than
// 2^31 - 1 elements in all, or when memory runs out. A dimension may have no
// elements.
TQ_PLATFORM_EXPORT SAFEARRAY* SafeArrayCreate(VARTYPE type, unsigned dims,
                                              const SAFEARRAYBOUND* bounds);

// Releases the elements and frees the array; S_OK, also for null. Fails with
// DISP_E_ARRAYISLOCKED, changing nothing, while its data is being accessed.
TQ_PLATFORM_EXPORT HRESULT SafeArrayDestroy(SAFEARRAY* array);

// A deep copy of source in *copy, which the caller destroys; a null source
// gives null. S_OK, E_INVALIDARG for a null copy, or E_OUTOFMEMORY (*copy is
// then null).
TQ_PLATFORM_EXPORT HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy);

// The number of dimensions; 0 for null.
TQ_PLATFORM_EXPORT unsigned SafeArrayGetDim(SAFEARRAY* array);

// The element type in *type; S_OK or E_INVALIDARG (null array or type).
TQ_PLATFORM_EXPORT HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type);

// The lower or upper bound of dimension dim in *bound; an empty dimension's
// upper bound is its lower bound - 1. S_OK, E_INVALIDARG (null array or
// bound) or DISP_E_BADINDEX (dim is 0 or above the number of dimensions).
TQ_PLATFORM_EXPORT HRESULT SafeArrayGetLBound(SAFEARRAY* array, unsigned dim, int* bound);
TQ_PLATFORM_EXPORT HRESULT SafeArrayGetUBound(SAFEARRAY* array, unsigned dim, int* bound);

// Copies the element at indices into *element, which receives a value of the
// element type (a BSTR for VT_BSTR, a VARIANT for VT_VARIANT) that the caller
// owns; what *element held before is overwritten, not released. S_OK,
// E_INVALIDARG (a null argument), DISP_E_BADINDEX (an index outside its
// dimension), E_OUTOFMEMORY; *element is written only on success.
TQ_PLATFORM_EXPORT HRESULT SafeArrayGetElement(SAFEARRAY* array, const int* indices, void* element);

// Stores a copy of *element, a value of the element type (for VT_BSTR the
// address of a BSTR, for VT_VARIANT the address of a VARIANT), at indices and
// releases the element it replaces. The caller keeps *element. Results as
// for SafeArrayGetElement, plus VariantClear's failure on the replaced
// VARIANT; the array is changed only on success.
TQ_PLATFORM_EXPORT HRESULT SafeArrayPutElement(SAFEARRAY* array, const int* indices,
                                               const void* element);

// Lends the elements in *data (in the order above) and locks the array
// against destruction until the matching SafeArrayUnaccessData; calls may
// nest. S_OK or E_INVALIDARG. The elements may be read and written in
// place; what is written there is owned by the array.
TQ_PLATFORM_EXPORT HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data);

// Ends one SafeArrayAccessData; S_OK, E_INVALIDARG, or E_UNEXPECTED when the
// array is not being accessed.
TQ_PLATFORM_EXPORT HRESULT SafeArrayUnaccessData(SAFEARRAY* array);

#endif
