#include "platform/types/vartype.h"

unsigned ElementSize(VARTYPE type) {
    switch (type) {
        case VT_UI1:
            return 1;
        case VT_I2:
        case VT_BOOL:
            return 2;
        case VT_I4:
        case VT_R4:
        case VT_ERROR:
            return 4;
        case VT_R8:
        case VT_CY:
        case VT_DATE:
            return 8;
        case VT_BSTR:
        case VT_DISPATCH:
        case VT_UNKNOWN:
            return sizeof(void*);
        case VT_VARIANT:
            return sizeof(VARIANT);
        default:
            return 0;
    }
}

bool IsValidVariantType(VARTYPE vt) {
    VARTYPE base = vt & ~(VT_ARRAY | VT_BYREF);
    if (vt & VT_ARRAY) return ElementSize(base) != 0;
    // Every element type is a value type, and references may also address a
    // VARIANT; only the plain types EMPTY and NULL carry no value at all.
    if (vt & VT_BYREF) return ElementSize(base) != 0;
    return base == VT_EMPTY || base == VT_NULL || (base != VT_VARIANT && ElementSize(base) != 0);
}
