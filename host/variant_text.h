// Text in and out of the host's automation members: UTF-8 inside, BSTRs and
// VARIANTs outside.
#ifndef TARQUEN_HOST_VARIANT_TEXT_H
#define TARQUEN_HOST_VARIANT_TEXT_H

#include <string>
#include <string_view>

#include "tarquen/platform/variant.h"

// The text of value (followed through one reference), converted with
// VariantChangeType, in *text: S_OK, or the conversion's failure
// (DISP_E_TYPEMISMATCH, ...).
HRESULT TqTextOfVariant(const VARIANT& value, std::string* text);

// A new BSTR holding text in *out: S_OK, E_POINTER for a null out,
// E_OUTOFMEMORY.
HRESULT TqNewBstr(std::string_view text, BSTR* out);

#endif
