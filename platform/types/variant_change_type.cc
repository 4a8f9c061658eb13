#include <charconv>
#include <climits>
#include <cmath>
#include <cstdio>
#include <memory>
#include <new>

#include "tarquen/platform/variant.h"

namespace {

// Rounds to the nearest integer, halves to even, as automation clients do.
HRESULT RoundToInt(double x, std::int32_t* out) {
    double rounded = std::floor(x);
    double rest = x - rounded;
    if (rest > 0.5 || (rest == 0.5 && std::fmod(rounded, 2.0) != 0.0)) rounded += 1.0;
    if (!(rounded >= double(INT32_MIN) && rounded <= double(INT32_MAX))) return DISP_E_OVERFLOW;
    *out = std::int32_t(rounded);
    return S_OK;
}

HRESULT CurrencyToInt(CY amount, std::int32_t* out) {
    std::int64_t whole = amount.scaled / 10000;
    std::int64_t rest = amount.scaled % 10000;  // the sign of the amount
    if (rest > 5000 || (rest == 5000 && (whole & 1))) ++whole;
    if (rest < -5000 || (rest == -5000 && (whole & 1))) --whole;
    if (whole < INT32_MIN || whole > INT32_MAX) return DISP_E_OVERFLOW;
    *out = std::int32_t(whole);
    return S_OK;
}

bool IsSpace(unsigned short c) {
    return c == ' ' || (c >= '\t' && c <= '\r');
}
bool IsDigit(char c) {
    return c >= '0' && c <= '9';
}

// A decimal number with optional white space around it.
HRESULT TextToInt(BSTR text, std::int32_t* out) {
    unsigned begin = 0, end = SysStringLen(text);
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    unsigned length = end - begin;
    std::unique_ptr<char[]> number(new (std::nothrow) char[length + 1]);
    if (number == nullptr) return E_OUTOFMEMORY;
    for (unsigned i = 0; i < length; ++i) {
        if (text[begin + i] >= 0x80) return DISP_E_TYPEMISMATCH;
        number[i] = char(text[begin + i]);
    }
    const char* first = number.get();
    const char* last = first + length;
    bool negative = first != last && *first == '-';
    if (first != last && (*first == '-' || *first == '+')) ++first;
    // from_chars also takes "inf" and "nan"; a number starts with a digit or a point.
    if (first == last || !(IsDigit(*first) || *first == '.')) return DISP_E_TYPEMISMATCH;
    double value;
    auto [stop, error] = std::from_chars(first, last, value);
    if (error == std::errc::result_out_of_range) return DISP_E_OVERFLOW;
    if (error != std::errc() || stop != last) return DISP_E_TYPEMISMATCH;
    return RoundToInt(negative ? -value : value, out);
}

HRESULT ToInt(const VARIANT& source, VARIANT* result) {
    std::int32_t value = 0;
    HRESULT status = S_OK;
    switch (source.vt) {
        case VT_EMPTY:
            value = 0;
            break;
        case VT_I2:
            value = source.i2;
            break;
        case VT_I4:
            value = source.i4;
            break;
        case VT_UI1:
            value = source.ui1;
            break;
        case VT_BOOL:
            value = source.boolean != 0 ? -1 : 0;
            break;
        case VT_R4:
            status = RoundToInt(source.r4, &value);
            break;
        case VT_R8:
            status = RoundToInt(source.r8, &value);
            break;
        case VT_DATE:
            status = RoundToInt(source.date, &value);
            break;
        case VT_CY:
            status = CurrencyToInt(source.cy, &value);
            break;
        case VT_BSTR:
            status = TextToInt(source.bstr, &value);
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    if (FAILED(status)) return status;
    result->vt = VT_I4;
    result->i4 = value;
    return S_OK;
}

bool TextIs(BSTR text, const char* word) {
    unsigned begin = 0, end = SysStringLen(text);
    while (begin < end && IsSpace(text[begin])) ++begin;
    while (end > begin && IsSpace(text[end - 1])) --end;
    for (; begin < end && *word != '\0'; ++begin, ++word) {
        unsigned short c = text[begin];
        if (c >= 'A' && c <= 'Z') c = c - 'A' + 'a';
        if (c != static_cast<unsigned char>(*word)) return false;
    }
    return begin == end && *word == '\0';
}

HRESULT ToBool(const VARIANT& source, VARIANT* result) {
    bool value = false;
    switch (source.vt) {
        case VT_EMPTY:
            break;
        case VT_I2:
            value = source.i2 != 0;
            break;
        case VT_I4:
            value = source.i4 != 0;
            break;
        case VT_UI1:
            value = source.ui1 != 0;
            break;
        case VT_R4:
            value = source.r4 != 0;
            break;
        case VT_R8:
            value = source.r8 != 0;
            break;
        case VT_DATE:
            value = source.date != 0;
            break;
        case VT_CY:
            value = source.cy.scaled != 0;
            break;
        case VT_BSTR: {
            if (TextIs(source.bstr, "true") || TextIs(source.bstr, "false")) {
                value = TextIs(source.bstr, "true");
                break;
            }
            std::int32_t number = 0;
            HRESULT status = TextToInt(source.bstr, &number);
            if (FAILED(status) && status != DISP_E_OVERFLOW) return status;
            value = status == DISP_E_OVERFLOW || number != 0;
            break;
        }
        default:
            return DISP_E_TYPEMISMATCH;
    }
    result->vt = VT_BOOL;
    result->boolean = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
}

// Text of a number; to_chars does not depend on the locale.
template <typename Number>
int FormatFloat(char* out, int size, Number value, int digits) {
    auto [end, error] = std::to_chars(out, out + size, value, std::chars_format::general, digits);
    return int(end - out);
}

int FormatCurrency(char* out, int size, CY amount) {
    bool negative = amount.scaled < 0;
    // The magnitude as unsigned, so that the most negative amount works too.
    std::uint64_t magnitude =
        negative ? 0 - std::uint64_t(amount.scaled) : std::uint64_t(amount.scaled);
    int length = std::snprintf(out, std::size_t(size), "%s%llu.%04u", negative ? "-" : "",
                               static_cast<unsigned long long>(magnitude / 10000),
                               unsigned(magnitude % 10000));
    while (out[length - 1] == '0') --length;
    if (out[length - 1] == '.') --length;
    return length;
}

HRESULT ToText(const VARIANT& source, VARIANT* result) {
    char text[64];
    int length = 0;
    switch (source.vt) {
        case VT_EMPTY:
            break;
        case VT_I2:
            length = std::snprintf(text, sizeof text, "%d", source.i2);
            break;
        case VT_I4:
            length = std::snprintf(text, sizeof text, "%d", int(source.i4));
            break;
        case VT_UI1:
            length = std::snprintf(text, sizeof text, "%u", unsigned(source.ui1));
            break;
        case VT_BOOL:
            length = std::snprintf(text, sizeof text, "%s", source.boolean != 0 ? "True" : "False");
            break;
        case VT_R4:
            length = FormatFloat(text, sizeof text, source.r4, 7);
            break;
        case VT_R8:
            length = FormatFloat(text, sizeof text, source.r8, 15);
            break;
        case VT_CY:
            length = FormatCurrency(text, sizeof text, source.cy);
            break;
        default:
            return DISP_E_TYPEMISMATCH;
    }
    BSTR bstr = SysAllocStringLen(nullptr, unsigned(length));
    if (bstr == nullptr) return E_OUTOFMEMORY;
    for (int i = 0; i < length; ++i) bstr[i] = static_cast<unsigned char>(text[i]);
    result->vt = VT_BSTR;
    result->bstr = bstr;
    return S_OK;
}

// Converts source, a valid VARIANT that is not by reference, into *result,
// which is VT_EMPTY on entry.
HRESULT Convert(const VARIANT& source, VARTYPE type, VARIANT* result) {
    if (type == source.vt) return VariantCopy(result, &source);
    if (type == VT_I4) return ToInt(source, result);
    if (type == VT_BSTR) return ToText(source, result);
    if (type == VT_BOOL) return ToBool(source, result);
    return DISP_E_TYPEMISMATCH;
}

}  // namespace

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, VARTYPE type) {
    if (dest == nullptr || source == nullptr) return E_INVALIDARG;
    VARIANT value;
    VariantInit(&value);
    HRESULT status = VariantCopyInd(&value, source);
    if (FAILED(status)) return status;
    VARIANT result;
    VariantInit(&result);
    status = Convert(value, type, &result);
    VariantClear(&value);
    if (FAILED(status)) return status;
    status = VariantClear(dest);
    if (FAILED(status)) {
        VariantClear(&result);
        return status;
    }
    *dest = result;
    return S_OK;
}
