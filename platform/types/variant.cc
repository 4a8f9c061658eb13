#include "tarquen/platform/variant.h"

#include <cstring>

#include "platform/types/vartype.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/safe_array.h"

void VariantInit(VARIANT* variant) {
    std::memset(static_cast<void*>(variant), 0, sizeof(VARIANT));
    variant->vt = VT_EMPTY;
}

HRESULT VariantClear(VARIANT* variant) {
    if (variant == nullptr) return E_INVALIDARG;
    if (!IsValidVariantType(variant->vt)) return DISP_E_BADVARTYPE;
    if (variant->vt & VT_BYREF) {
        // A reference owns nothing.
    } else if (variant->vt & VT_ARRAY) {
        HRESULT result = SafeArrayDestroy(variant->array);
        if (FAILED(result)) return result;
    } else if (variant->vt == VT_BSTR) {
        SysFreeString(variant->bstr);
    } else if (variant->vt == VT_DISPATCH || variant->vt == VT_UNKNOWN) {
        // IDispatch derives from IUnknown, so both members release the same way.
        IUnknown* object = variant->vt == VT_DISPATCH ? variant->dispatch : variant->unknown;
        if (object != nullptr) object->Release();
    }
    VariantInit(variant);
    return S_OK;
}

namespace {

// Fills *copy (uninitialised) with a deep copy of source, whose type is valid.
HRESULT CopyValue(const VARIANT& source, VARIANT* copy) {
    *copy = source;
    if (source.vt & VT_BYREF) return S_OK;
    if (source.vt & VT_ARRAY) return SafeArrayCopy(source.array, &copy->array);
    if (source.vt == VT_BSTR && source.bstr != nullptr) {
        copy->bstr = SysAllocStringLen(source.bstr, SysStringLen(source.bstr));
        if (copy->bstr == nullptr) return E_OUTOFMEMORY;
    } else if (source.vt == VT_DISPATCH && source.dispatch != nullptr) {
        source.dispatch->AddRef();
    } else if (source.vt == VT_UNKNOWN && source.unknown != nullptr) {
        source.unknown->AddRef();
    }
    return S_OK;
}

// A shallow view of the value that source addresses, as a VARIANT that is
// not by reference. Fails for a null reference or a reference to a reference.
HRESULT Dereference(const VARIANT& source, VARIANT* target) {
    if (source.byref == nullptr) return E_INVALIDARG;
    VARTYPE type = source.vt & ~VT_BYREF;
    if (type == VT_VARIANT) {
        *target = *static_cast<const VARIANT*>(source.byref);
        return target->vt & VT_BYREF ? E_INVALIDARG : S_OK;
    }
    VariantInit(target);
    target->vt = type;
    // The referenced value has the size of an element of its type, and the
    // union starts with every member at its first byte.
    unsigned size = (type & VT_ARRAY) ? sizeof(SAFEARRAY*) : ElementSize(type);
    std::memcpy(&target->i4, source.byref, size);
    return S_OK;
}

// Replaces *dest by copy, which it takes over; on failure copy is freed.
HRESULT Install(VARIANT* dest, VARIANT* copy) {
    HRESULT result = VariantClear(dest);
    if (FAILED(result)) {
        VariantClear(copy);
        return result;
    }
    *dest = *copy;
    return S_OK;
}

HRESULT CopyInto(VARIANT* dest, const VARIANT& source) {
    VARIANT copy;
    HRESULT result = CopyValue(source, &copy);
    if (FAILED(result)) return result;
    return Install(dest, &copy);
}

}  // namespace

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
    if (dest == source) return S_OK;
    return CopyInto(dest, *source);
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    if (!IsValidVariantType(source->vt)) return DISP_E_BADVARTYPE;
    if (!(source->vt & VT_BYREF)) return dest == source ? S_OK : CopyInto(dest, *source);
    VARIANT target;
    HRESULT result = Dereference(*source, &target);
    if (FAILED(result)) return result;
    if (!IsValidVariantType(target.vt)) return DISP_E_BADVARTYPE;
    // dest may be the reference itself, or what it addresses: copy first.
    return CopyInto(dest, target);
}
