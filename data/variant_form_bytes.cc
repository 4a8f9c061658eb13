// What the conversions between values and VARIANTs make, counted before
// they make it, so that a server can charge it to a budget first.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "data/variant_bridge.h"
#include "tarquen/platform/safe_array.h"
#include "value/allocator.h"

namespace {

// What the C library adds to each allocation of the platform's.
constexpr std::int64_t kAllocationBytes = 16;
// A SAFEARRAY's descriptor with its one bound, at most.
constexpr std::int64_t kSafeArrayBytes = 64 + kAllocationBytes;
// The value blocks, as the listener's budget counts them.
constexpr std::int64_t kBlockOverhead = 16;

std::int64_t BstrBytes(std::int64_t utf8Bytes) {
    // At most one UTF-16 unit per UTF-8 byte, a length before and a zero after.
    return 4 + 2 * utf8Bytes + 2 + kAllocationBytes;
}

std::int64_t ValueStringBytes(std::int64_t units) {
    // At most three UTF-8 bytes per UTF-16 unit.
    return std::int64_t(offsetof(VxStringBlock, text)) + 3 * units + 1 + kBlockOverhead;
}

std::int64_t ValueArrayBytes(std::int64_t slots) {
    return std::int64_t(offsetof(VxArrayBlock, slots)) + slots * std::int64_t(sizeof(data_any*)) +
           kBlockOverhead;
}

constexpr std::int64_t kValueDoubleBytes = std::int64_t(sizeof(VxDoubleBlock)) + kBlockOverhead;

std::int64_t FormOfValue(data_any* value, int enclosing) {
    if (VxIsString(value)) return BstrBytes(std::int64_t(std::strlen(VxAsString(value)->text)));
    if (!VxIsArray(value) || enclosing >= VxMaxDepth) return 0;
    const int count = VxArraySize(value);
    std::int64_t bytes = kSafeArrayBytes + std::int64_t(count) * std::int64_t(sizeof(VARIANT));
    for (int i = 0; i < count; ++i) bytes += FormOfValue(VxArrayElement(value, i), enclosing + 1);
    return bytes;
}

std::int64_t ValueOfVariant(const VARIANT& variant, int enclosing);

// The elements of a SAFEARRAY of element type type, count of them.
std::int64_t ValueOfElements(SAFEARRAY* array, VARTYPE type, std::int64_t count, int enclosing) {
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(array, &data))) return 0;
    std::int64_t bytes = 0;
    for (std::int64_t i = 0; i < count; ++i) {
        switch (type) {
            case VT_R4:
            case VT_R8:
                bytes += kValueDoubleBytes;
                break;
            case VT_I4:
                bytes += kValueDoubleBytes;  // outside the immediate range it is a double
                break;
            case VT_BSTR:
                bytes += ValueStringBytes(SysStringLen(static_cast<BSTR*>(data)[i]));
                break;
            case VT_VARIANT:
                bytes += ValueOfVariant(static_cast<VARIANT*>(data)[i], enclosing);
                break;
            default:
                break;
        }
    }
    SafeArrayUnaccessData(array);
    return bytes;
}

std::int64_t Indexes(SAFEARRAY* array, unsigned dim) {
    int lower = 0, upper = -1;
    if (FAILED(SafeArrayGetLBound(array, dim, &lower)) ||
        FAILED(SafeArrayGetUBound(array, dim, &upper))) {
        return 0;
    }
    return std::int64_t(upper) - lower + 1;
}

// What the zero element of type converts to, which the slots of an array
// whose own element type is another hold: "" for strings; 0, 0.0 and the
// empty value take no block.
std::int64_t ValueOfZeroElement(VARTYPE type) {
    return type == VT_BSTR ? ValueStringBytes(0) : 0;
}

std::int64_t ValueOfSafeArray(SAFEARRAY* array, VARTYPE type, int enclosing) {
    if (array == nullptr || enclosing >= VxMaxDepth) return 0;
    const std::int64_t rows = Indexes(array, 1);
    std::int64_t bytes = ValueArrayBytes(rows);
    VARTYPE own = VT_EMPTY;
    const bool matches = SUCCEEDED(SafeArrayGetVartype(array, &own)) && own == type;
    if (SafeArrayGetDim(array) == 1) {
        return bytes + (matches ? ValueOfElements(array, type, rows, enclosing + 1)
                                : rows * ValueOfZeroElement(type));
    }
    if (SafeArrayGetDim(array) != 2) return bytes;
    // The rows are made whatever the element type.
    const std::int64_t columns = Indexes(array, 2);
    bytes += rows * ValueArrayBytes(columns);
    if (!matches || type != VT_VARIANT) return bytes;
    return bytes + ValueOfElements(array, type, rows * columns, enclosing + 2);
}

std::int64_t ValueOfVariant(const VARIANT& variant, int enclosing) {
    if (variant.vt & VT_BYREF) {
        if (variant.byref == nullptr) return 0;
        switch (variant.vt & ~VT_BYREF) {
            case VT_VARIANT:
                return ValueOfVariant(*static_cast<const VARIANT*>(variant.byref), enclosing);
            case VT_BSTR:
                return ValueStringBytes(SysStringLen(*static_cast<BSTR*>(variant.byref)));
            default:
                if (variant.vt & VT_ARRAY) {
                    return ValueOfSafeArray(*static_cast<SAFEARRAY**>(variant.byref),
                                            variant.vt & ~(VT_BYREF | VT_ARRAY), enclosing);
                }
                return kValueDoubleBytes;
        }
    }
    if (variant.vt & VT_ARRAY)
        return ValueOfSafeArray(variant.array, variant.vt & ~VT_ARRAY, enclosing);
    switch (variant.vt) {
        case VT_BSTR:
            return ValueStringBytes(SysStringLen(variant.bstr));
        case VT_R4:
        case VT_R8:
        case VT_DATE:
        case VT_I4:
        case VT_ERROR:  // a code, which may lie outside the immediate range
            return kValueDoubleBytes;
        default:
            return 0;
    }
}

}  // namespace

std::int64_t TqVariantFormBytes(data_any* value) {
    return FormOfValue(value, 0);
}

std::int64_t TqValueFormBytes(const VARIANT& variant) {
    return ValueOfVariant(variant, 0);
}
