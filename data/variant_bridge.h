// Inside the module: values to and from automation VARIANTs (what
// CTqData::TqDataToVariant and VariantToTqData do), text conversion between
// value strings (UTF-8) and automation strings, and the nesting limit of the
// conversions.
#ifndef TARQUEN_DATA_VARIANT_BRIDGE_H
#define TARQUEN_DATA_VARIANT_BRIDGE_H

#include <cstdint>

#include "tarquen/platform/bstr.h"
#include "tarquen/platform/variant.h"
#include "value/value.h"

// Both conversions refuse a tree nested deeper than VxMaxDepth as a whole: a
// value becomes VT_ERROR -1, a VARIANT the empty value. They recurse once per
// level, so the limit bounds their stack use.

// Overwrites *variant, without clearing it, with the conversion of value (see
// CTqData::TqDataToVariant); value is only read. The caller owns the result.
void TqValueToVariant(data_any* value, VARIANT* variant);

// The conversion of variant, which is only read (see CTqData::VariantToTqData):
// a new value that the caller owns; the empty value when refused. Exhausted
// memory ends the process, as for every member of CTqData.
data_any* TqVariantToValue(const VARIANT& variant);

// TqVariantToValue for code that serves clients, which must outlive a
// shortage: false, with *value empty and nothing kept, when memory ran out.
bool TqTryVariantToValue(const VARIANT& variant, data_any** value);

// What the conversions make, at most, so that a server can charge it to a
// budget before it is made: the VARIANTs, SAFEARRAYs and BSTRs of value's
// automation form; and the value tree that variant converts to, counted as
// the listener's budget counts trees. Both only read; neither allocates.
std::int64_t TqVariantFormBytes(data_any* value);
std::int64_t TqValueFormBytes(const VARIANT& variant);

// A string value holding text, a BSTR, up to its first zero character,
// converted to the system code page; its size comes from the converted
// length, so no character is lost. A null text gives "". The caller owns the
// value. REQUIRES: a non-null text is a BSTR.
data_any* StringValueFromBstr(const unsigned short* text);

// A new BSTR holding text (null reads as "") converted from the system code
// page, or null when memory runs out. The caller frees it with SysFreeString.
BSTR BstrFromText(const char* text);

#endif
