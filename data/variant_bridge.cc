// CTqData's conversions to and from automation VARIANTs and its assignment
// from an automation string.
#include "data/variant_bridge.h"

#include <cmath>
#include <cstdint>

#include "tarquen/platform/code_page.h"
#include "tarquen/platform/safe_array.h"
#include "tarquen/platform/variant.h"
#include "tarquen/tq_data.h"
#include "value/convert.h"
#include "value/error.h"

namespace {

// StringValueFromBstr, or null when memory ran out.
data_any* TryStringValueFromBstr(const unsigned short* text) {
    unsigned length = SysStringLen(text);
    unsigned end = 0;
    while (end < length && text[end] != 0) ++end;
    int bytes = end == 0 ? 0 : WideCharToMultiByte(CP_ACP, text, int(end), nullptr, 0);
    data_any* value = VxTryNewString(bytes, nullptr);
    if (value != nullptr && bytes > 0) {
        WideCharToMultiByte(CP_ACP, text, int(end), VxAsString(value)->text, bytes);
    }
    return value;
}

}  // namespace

data_any* StringValueFromBstr(const unsigned short* text) {
    data_any* value = TryStringValueFromBstr(text);
    if (value == nullptr) VxError(VxErrNoMemory, "Out of memory in VxMalloc", nullptr);
    return value;
}

BSTR BstrFromText(const char* text) {
    return TqBstrFromText(text == nullptr ? "" : text);
}

namespace {

// The mark of a value that has no automation form.
void SetNoForm(VARIANT* variant) {
    variant->vt = VT_ERROR;
    variant->error = -1;
}

void ScalarToVariant(data_any* value, VARIANT* variant) {
    if (VxIsInt(value)) {
        variant->vt = VT_I4;
        variant->i4 = VxIntFromDataPtr(value);
    } else if (VxIsDouble(value)) {
        variant->vt = VT_R8;
        variant->r8 = VxFloatFromDataPtr(value);
    } else if (VxIsString(value)) {
        BSTR text = BstrFromText(VxStrFromDataPtr(value));
        if (text == nullptr) return SetNoForm(variant);
        variant->vt = VT_BSTR;
        variant->bstr = text;
    } else {
        SetNoForm(variant);
    }
}

SAFEARRAY* ArrayToSafeArray(data_any* array, int enclosing);

// Fills *variant (VT_EMPTY) from value, which lies inside enclosing arrays.
// False when an array in it nests too deep or cannot be made.
bool ValueToVariant(data_any* value, int enclosing, VARIANT* variant) {
    if (!VxIsArray(value)) {
        ScalarToVariant(value, variant);
        return true;
    }
    SAFEARRAY* array = ArrayToSafeArray(value, enclosing);
    if (array == nullptr) return false;
    variant->vt = VT_ARRAY | VT_VARIANT;
    variant->array = array;
    return true;
}

SAFEARRAY* ArrayToSafeArray(data_any* array, int enclosing) {
    if (enclosing >= VxMaxDepth) return nullptr;
    int count = VxArraySize(array);
    SAFEARRAYBOUND bound = {std::uint32_t(count), 0};
    SAFEARRAY* result = SafeArrayCreate(VT_VARIANT, 1, &bound);
    if (result == nullptr) return nullptr;
    // The elements are built in place: storing copies would copy every nested
    // array once for each level above it.
    void* data;
    SafeArrayAccessData(result, &data);
    auto* elements = static_cast<VARIANT*>(data);
    bool built = true;
    for (int i = 0; i < count && built; ++i) {
        built = ValueToVariant(VxArrayElement(array, i), enclosing + 1, &elements[i]);
    }
    SafeArrayUnaccessData(result);
    if (built) return result;
    SafeArrayDestroy(result);
    return nullptr;
}

// How one conversion of a VARIANT into a value goes: it stops at an array
// nested too deep (refused) or at a block that memory cannot hold.
struct CInbound {
    bool refused = false;
    bool outOfMemory = false;

    bool Stopped() const { return refused || outOfMemory; }
    // value, made by a constructor that gives null only when memory ran out.
    data_any* Made(data_any* value) {
        if (value == nullptr) outOfMemory = true;
        return value;
    }
};

data_any* SafeArrayToValue(VARTYPE vt, SAFEARRAY* array, int enclosing, CInbound* state);

// The value of variant, which lies inside enclosing arrays; the empty value
// when the conversion stops (see CInbound).
data_any* VariantToValue(const VARIANT& variant, int enclosing, CInbound* state);

// A reference is followed once (VariantCopyInd); one that cannot be
// followed gives the empty value.
data_any* ReferencedValue(const VARIANT& reference, int enclosing, CInbound* state) {
    VARIANT target;
    VariantInit(&target);
    if (FAILED(VariantCopyInd(&target, &reference))) return nullptr;
    data_any* value = VariantToValue(target, enclosing, state);
    VariantClear(&target);
    return value;
}

data_any* VariantToValue(const VARIANT& variant, int enclosing, CInbound* state) {
    // Only the array flag makes the value an array; a reference, or any other
    // high bit, must not be read as an array descriptor.
    if (variant.vt & VT_BYREF) return ReferencedValue(variant, enclosing, state);
    if (variant.vt & VT_ARRAY) return SafeArrayToValue(variant.vt, variant.array, enclosing, state);
    switch (variant.vt) {
        case VT_EMPTY:
        case VT_NULL:
            return nullptr;
        case VT_I2:
            return state->Made(VxTryFromInt(variant.i2));
        case VT_I4:
            return state->Made(VxTryFromInt(variant.i4));
        case VT_R4:
            return state->Made(VxTryFromDouble(variant.r4));
        case VT_R8:
            return state->Made(VxTryFromDouble(variant.r8));
        case VT_DATE:
            // The day number; equal to VxFromInt of it wherever that is defined.
            return state->Made(VxTryFromDouble(std::trunc(variant.date)));
        case VT_BSTR:
            return state->Made(TryStringValueFromBstr(variant.bstr));
        case VT_ERROR:
            return state->Made(VxTryFromInt(variant.error));
        case VT_BOOL:
            return VxFromBool(variant.boolean);  // -1 or 0: immediate, never a block
        case VT_UI1:
            return VxFromInt(variant.ui1);
        default:
            return VxFromInt(-1);
    }
}

// Fills the slots of result, a new array of count slots, from the elements
// of a one-dimensional array. The elements are read only when the array's own
// element type is the one expected (matches); otherwise, or when the data
// cannot be had, every slot gets what a zero element converts to (0, 0.0, ""
// or the empty value).
// result is an array of count slots: writing one never allocates.
template <typename Element, typename Convert>
data_any* ReadElements(SAFEARRAY* array, bool matches, data_any* result, int count,
                       const CInbound* state, Convert convert) {
    void* data = nullptr;
    bool accessed = matches && SUCCEEDED(SafeArrayAccessData(array, &data));
    const auto* elements = static_cast<const Element*>(data);
    const Element zero{};
    for (int i = 0; i < count && !state->Stopped(); ++i) {
        VxAsArray(result)->slots[i] = convert(accessed ? elements[i] : zero);
    }
    if (accessed) SafeArrayUnaccessData(array);
    return result;
}

data_any* ReadVector(SAFEARRAY* array, VARTYPE type, bool matches, data_any* result, int count,
                     int level, CInbound* state) {
    switch (type) {
        case VT_I2:
            return ReadElements<std::int16_t>(array, matches, result, count, state,
                                              [](std::int16_t x) { return VxFromInt(x); });
        case VT_I4:
            return ReadElements<std::int32_t>(
                array, matches, result, count, state,
                [state](std::int32_t x) { return state->Made(VxTryFromInt(x)); });
        case VT_R4:
            return ReadElements<float>(array, matches, result, count, state, [state](float x) {
                return state->Made(VxTryFromDouble(x));
            });
        case VT_R8:
            return ReadElements<double>(array, matches, result, count, state, [state](double x) {
                return state->Made(VxTryFromDouble(x));
            });
        case VT_BSTR:
            return ReadElements<BSTR>(array, matches, result, count, state, [state](BSTR x) {
                return state->Made(TryStringValueFromBstr(x));
            });
        case VT_VARIANT:
            return ReadElements<VARIANT>(
                array, matches, result, count, state,
                [level, state](const VARIANT& x) { return VariantToValue(x, level, state); });
        default:
            return result;  // every slot stays empty
    }
}

// The lower bound and the number of indexes of dimension dim; false when
// the bounds cannot be read.
bool ReadDimension(SAFEARRAY* array, unsigned dim, int* lower, int* count) {
    int upper;
    if (FAILED(SafeArrayGetLBound(array, dim, lower)) ||
        FAILED(SafeArrayGetUBound(array, dim, &upper))) {
        return false;
    }
    *count = int(std::int64_t(upper) - *lower + 1);
    return true;
}

// Fills result, a new array of one slot per row, from a two-dimensional
// array whose rows start at index lower of dimension 1. Rows are arrays of
// one slot per index of dimension 2; elements are fetched as VARIANTs only
// from an array of VARIANTs, and a fetch that fails leaves its slot empty.
data_any* ReadRows(SAFEARRAY* array, bool variants, data_any* result, int rows, int lower,
                   int level, CInbound* state) {
    int first, columns;
    if (!ReadDimension(array, 2, &first, &columns)) return result;
    if (level >= VxMaxDepth) {
        state->refused = true;
        return result;
    }
    for (int i = 0; i < rows && !state->Stopped(); ++i) {
        data_any* row = state->Made(VxTryNewArray(columns));
        for (int j = 0; j < columns && variants && !state->Stopped(); ++j) {
            int indices[2] = {lower + i, first + j};
            VARIANT element;
            if (FAILED(SafeArrayGetElement(array, indices, &element))) continue;
            VxAsArray(row)->slots[j] = VariantToValue(element, level + 1, state);
            VariantClear(&element);
        }
        VxAsArray(result)->slots[i] = row;
    }
    return result;
}

data_any* SafeArrayToValue(VARTYPE vt, SAFEARRAY* array, int enclosing, CInbound* state) {
    VARTYPE type = vt & ~VT_ARRAY;
    int lower, count;
    if (!ReadDimension(array, 1, &lower, &count)) return nullptr;
    if (enclosing >= VxMaxDepth) {
        state->refused = true;
        return nullptr;
    }
    VARTYPE own;
    bool matches = SUCCEEDED(SafeArrayGetVartype(array, &own)) && own == type;
    data_any* result = state->Made(VxTryNewArray(count));
    if (result == nullptr) return nullptr;
    int level = enclosing + 1;
    switch (SafeArrayGetDim(array)) {
        case 1:
            result = ReadVector(array, type, matches, result, count, level, state);
            break;
        case 2:
            result =
                ReadRows(array, matches && type == VT_VARIANT, result, count, lower, level, state);
            break;
        default:
            break;  // three or more dimensions: every slot stays empty
    }
    if (!state->Stopped()) return result;
    VxTaskFreeData(result);
    return nullptr;
}

}  // namespace

void TqValueToVariant(data_any* value, VARIANT* variant) {
    VariantInit(variant);
    if (!ValueToVariant(value, 0, variant)) SetNoForm(variant);
}

data_any* TqVariantToValue(const VARIANT& variant) {
    data_any* value = nullptr;
    if (!TqTryVariantToValue(variant, &value)) {
        VxError(VxErrNoMemory, "Out of memory in VariantToTqData", nullptr);
    }
    return value;
}

bool TqTryVariantToValue(const VARIANT& variant, data_any** value) {
    CInbound state;
    *value = VariantToValue(variant, 0, &state);  // the empty value when it stopped
    return !state.outOfMemory;
}
