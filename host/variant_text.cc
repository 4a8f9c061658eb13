/*
 * Converts between the UTF-8 used inside and automation's BSTRs and VARIANTs.
 */
#include "host/variant_text.h"

#include "tarquen/platform/code_page.h"

HRESULT TqTextOfVariant(const VARIANT& value, std::string* text) {
    VARIANT converted;
    // Converting into a separate VARIANT leaves the caller's value unchanged; its BSTR is freed
    // after copying.
    VariantInit(&converted);
    HRESULT result = VariantChangeType(&converted, &value, VT_BSTR);
    if (FAILED(result)) return result;
    *text = TqTextFromBstr(converted.bstr);
    VariantClear(&converted);
    return S_OK;
}

HRESULT TqNewBstr(std::string_view text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = TqBstrFromText(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}
