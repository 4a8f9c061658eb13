// Inside the module: text conversion between value strings (UTF-8) and
// automation strings, and the nesting limit of the VARIANT conversions of
// CTqData (TqDataToVariant, VariantToTqData).
#ifndef TARQUEN_DATA_VARIANT_BRIDGE_H
#define TARQUEN_DATA_VARIANT_BRIDGE_H

#include "tarquen/platform/bstr.h"
#include "value/value.h"

// The deepest nesting of arrays that the conversions take (the outermost
// array is level 1), as deep as the decoder takes by default. A deeper tree
// is refused as a whole: a value becomes VT_ERROR -1, a VARIANT becomes the
// empty value. The conversions recurse once per level, so this bounds their
// stack use.
constexpr int kVariantMaxDepth = 1024;

// A string value holding text, a BSTR, up to its first zero character,
// converted to the system code page; its size comes from the converted
// length, so no character is lost. A null text gives "". The caller owns the
// value. REQUIRES: a non-null text is a BSTR.
data_any* StringValueFromBstr(const unsigned short* text);

// A new BSTR holding text (null reads as "") converted from the system code
// page, or null when memory runs out. The caller frees it with SysFreeString.
BSTR BstrFromText(const char* text);

#endif
