// Inside the platform library: which type codes VARIANTs and arrays accept.
#ifndef TARQUEN_PLATFORM_TYPES_VARTYPE_H
#define TARQUEN_PLATFORM_TYPES_VARTYPE_H

#include "tarquen/platform/variant.h"

// The size of one array element of type, or 0 when arrays cannot hold it.
unsigned ElementSize(VARTYPE type);

// Whether a VARIANT may carry vt (see VariantClear).
bool IsValidVariantType(VARTYPE vt);

#endif
