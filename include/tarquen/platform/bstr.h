// Automation strings. A BSTR addresses the first of its 16-bit (UTF-16)
// characters; a 32-bit count of its bytes lies just before them and a zero
// character just after them. Its characters may include zeros. A null BSTR
// stands for the empty string wherever a BSTR is read.
//
// Whoever allocates a BSTR owns it and frees it with SysFreeString. A BSTR
// belongs to one thread at a time; the functions themselves are thread safe.
#ifndef TARQUEN_PLATFORM_BSTR_H
#define TARQUEN_PLATFORM_BSTR_H

#include "tarquen/platform/export.h"

using BSTR = unsigned short*;

// A new BSTR holding a copy of text up to its zero character, or null when
// text is null or memory runs out.
TQ_PLATFORM_EXPORT BSTR SysAllocString(const unsigned short* text);

// A new BSTR of length characters copied from text; a null text gives length
// zero characters to be filled in by the caller. Null when memory runs out or
// the string's bytes would not fit the 32-bit count.
// REQUIRES: a non-null text has at least length characters.
TQ_PLATFORM_EXPORT BSTR SysAllocStringLen(const unsigned short* text, unsigned length);

// The number of characters of the BSTR text (from its count, not up to a
// zero); 0 for null.
TQ_PLATFORM_EXPORT unsigned SysStringLen(const unsigned short* text);

// Frees text; null is ignored. REQUIRES: text came from SysAllocString or
// SysAllocStringLen and is not used afterwards.
TQ_PLATFORM_EXPORT void SysFreeString(BSTR text);

#endif
