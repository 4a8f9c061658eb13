#include "tarquen/platform/safe_array.h"

#include <climits>
#include <cstdlib>
#include <cstring>

#include "platform/types/vartype.h"
#include "tarquen/platform/dispatch.h"

struct tagSAFEARRAY {
    VARTYPE type;
    unsigned elementSize;
    unsigned dims;
    int locks;               // open SafeArrayAccessData calls
    std::size_t count;       // elements in all dimensions
    SAFEARRAYBOUND* bounds;  // dims entries, in the same block as the array
    unsigned char* data;     // count * elementSize bytes
};

namespace {

constexpr unsigned kMaxDims = 65535;
constexpr std::uint64_t kMaxElements = INT_MAX;

// Elements are a plain value, a BSTR, a VARIANT or an interface pointer.
void ReleaseElement(VARTYPE type, void* element) {
    switch (type) {
        case VT_BSTR:
            SysFreeString(*static_cast<BSTR*>(element));
            break;
        case VT_VARIANT:
            VariantClear(static_cast<VARIANT*>(element));
            break;
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            IUnknown* object = type == VT_DISPATCH ? *static_cast<IDispatch**>(element)
                                                   : *static_cast<IUnknown**>(element);
            if (object != nullptr) object->Release();
            break;
        }
        default:
            break;
    }
}

// Fills the uninitialised *to with a copy of *from.
HRESULT CopyElement(const SAFEARRAY& array, const void* from, void* to) {
    switch (array.type) {
        case VT_BSTR: {
            BSTR text = *static_cast<const BSTR*>(from);
            BSTR copy = text == nullptr ? nullptr : SysAllocStringLen(text, SysStringLen(text));
            if (text != nullptr && copy == nullptr) return E_OUTOFMEMORY;
            *static_cast<BSTR*>(to) = copy;
            return S_OK;
        }
        case VT_VARIANT:
            VariantInit(static_cast<VARIANT*>(to));
            return VariantCopy(static_cast<VARIANT*>(to), static_cast<const VARIANT*>(from));
        case VT_DISPATCH:
        case VT_UNKNOWN: {
            std::memcpy(to, from, sizeof(void*));
            IUnknown* object = array.type == VT_DISPATCH ? *static_cast<IDispatch**>(to)
                                                         : *static_cast<IUnknown**>(to);
            if (object != nullptr) object->AddRef();
            return S_OK;
        }
        default:
            std::memcpy(to, from, array.elementSize);
            return S_OK;
    }
}

// The element at indices, or null when an index lies outside its dimension.
unsigned char* ElementAt(const SAFEARRAY& array, const int* indices) {
    std::size_t offset = 0;
    for (unsigned d = 0; d < array.dims; ++d) {
        std::int64_t index = std::int64_t(indices[d]) - array.bounds[d].lower;
        if (index < 0 || index >= std::int64_t(array.bounds[d].elements)) return nullptr;
        offset = offset * array.bounds[d].elements + std::size_t(index);
    }
    return array.data + offset * array.elementSize;
}

void Free(SAFEARRAY* array) {
    for (std::size_t i = 0; i < array->count; ++i) {
        ReleaseElement(array->type, array->data + i * array->elementSize);
    }
    std::free(array->data);
    std::free(array);
}

HRESULT GetBound(SAFEARRAY* array, unsigned dim, int* bound, bool upper) {
    if (array == nullptr || bound == nullptr) return E_INVALIDARG;
    if (dim == 0 || dim > array->dims) return DISP_E_BADINDEX;
    const SAFEARRAYBOUND& b = array->bounds[dim - 1];
    // SafeArrayCreate made sure that the upper bound fits an int.
    *bound = upper ? int(std::int64_t(b.lower) + b.elements - 1) : b.lower;
    return S_OK;
}

}  // namespace

SAFEARRAY* SafeArrayCreate(VARTYPE type, unsigned dims, const SAFEARRAYBOUND* bounds) {
    unsigned elementSize = ElementSize(type);
    if (elementSize == 0 || dims == 0 || dims > kMaxDims || bounds == nullptr) return nullptr;
    std::uint64_t count = 1;
    for (unsigned d = 0; d < dims; ++d) {
        std::int64_t upper = std::int64_t(bounds[d].lower) + bounds[d].elements - 1;
        if (upper > INT_MAX || upper < INT_MIN) return nullptr;
        count *= bounds[d].elements;
        if (count > kMaxElements) return nullptr;
    }
    auto* array =
        static_cast<SAFEARRAY*>(std::malloc(sizeof(SAFEARRAY) + dims * sizeof(SAFEARRAYBOUND)));
    if (array == nullptr) return nullptr;
    // calloc of zero bytes may give null; one byte keeps null meaning failure.
    void* data = std::calloc(count == 0 ? 1 : count, elementSize);
    if (data == nullptr) {
        std::free(array);
        return nullptr;
    }
    array->type = type;
    array->elementSize = elementSize;
    array->dims = dims;
    array->locks = 0;
    array->count = std::size_t(count);
    array->bounds = reinterpret_cast<SAFEARRAYBOUND*>(array + 1);
    std::memcpy(array->bounds, bounds, dims * sizeof(SAFEARRAYBOUND));
    array->data = static_cast<unsigned char*>(data);
    return array;
}

HRESULT SafeArrayDestroy(SAFEARRAY* array) {
    if (array == nullptr) return S_OK;
    if (array->locks > 0) return DISP_E_ARRAYISLOCKED;
    Free(array);
    return S_OK;
}

HRESULT SafeArrayCopy(SAFEARRAY* source, SAFEARRAY** copy) {
    if (copy == nullptr) return E_INVALIDARG;
    *copy = nullptr;
    if (source == nullptr) return S_OK;
    SAFEARRAY* result = SafeArrayCreate(source->type, source->dims, source->bounds);
    if (result == nullptr) return E_OUTOFMEMORY;
    for (std::size_t i = 0; i < source->count; ++i) {
        std::size_t offset = i * source->elementSize;
        HRESULT status = CopyElement(*source, source->data + offset, result->data + offset);
        if (FAILED(status)) {
            Free(result);  // the failed element is still zero, which releases as nothing
            return status;
        }
    }
    *copy = result;
    return S_OK;
}

unsigned SafeArrayGetDim(SAFEARRAY* array) {
    return array == nullptr ? 0 : array->dims;
}

HRESULT SafeArrayGetVartype(SAFEARRAY* array, VARTYPE* type) {
    if (array == nullptr || type == nullptr) return E_INVALIDARG;
    *type = array->type;
    return S_OK;
}

HRESULT SafeArrayGetLBound(SAFEARRAY* array, unsigned dim, int* bound) {
    return GetBound(array, dim, bound, false);
}

HRESULT SafeArrayGetUBound(SAFEARRAY* array, unsigned dim, int* bound) {
    return GetBound(array, dim, bound, true);
}

HRESULT SafeArrayGetElement(SAFEARRAY* array, const int* indices, void* element) {
    if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
    unsigned char* slot = ElementAt(*array, indices);
    if (slot == nullptr) return DISP_E_BADINDEX;
    // Copied aside first, so that *element is written only on success.
    alignas(VARIANT) unsigned char copy[sizeof(VARIANT)];
    HRESULT status = CopyElement(*array, slot, copy);
    if (FAILED(status)) return status;
    std::memcpy(element, copy, array->elementSize);
    return S_OK;
}

HRESULT SafeArrayPutElement(SAFEARRAY* array, const int* indices, const void* element) {
    if (array == nullptr || indices == nullptr || element == nullptr) return E_INVALIDARG;
    unsigned char* slot = ElementAt(*array, indices);
    if (slot == nullptr) return DISP_E_BADINDEX;
    alignas(VARIANT) unsigned char copy[sizeof(VARIANT)];
    HRESULT status = CopyElement(*array, element, copy);
    if (FAILED(status)) return status;
    if (array->type == VT_VARIANT) {
        status = VariantClear(reinterpret_cast<VARIANT*>(slot));
        if (FAILED(status)) {
            VariantClear(reinterpret_cast<VARIANT*>(copy));
            return status;
        }
    } else {
        ReleaseElement(array->type, slot);
    }
    std::memcpy(slot, copy, array->elementSize);
    return S_OK;
}

HRESULT SafeArrayAccessData(SAFEARRAY* array, void** data) {
    if (array == nullptr || data == nullptr) return E_INVALIDARG;
    ++array->locks;
    *data = array->data;
    return S_OK;
}

HRESULT SafeArrayUnaccessData(SAFEARRAY* array) {
    if (array == nullptr) return E_INVALIDARG;
    if (array->locks == 0) return E_UNEXPECTED;
    --array->locks;
    return S_OK;
}
