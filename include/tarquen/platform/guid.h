// Identities of interfaces, classes and type libraries: 128-bit GUIDs, and
// their braced text form "{XXXXXXXX-XXXX-XXXX-XXXX-XXXXXXXXXXXX}" (the hex
// digits of data1, data2, data3, then data4 in two groups of 2 and 6 bytes).
// The functions keep no state and are thread safe.
#ifndef TARQUEN_PLATFORM_GUID_H
#define TARQUEN_PLATFORM_GUID_H

#include <cstdint>

#include "tarquen/platform/export.h"

struct GUID {
    std::uint32_t data1;
    std::uint16_t data2;
    std::uint16_t data3;
    std::uint8_t data4[8];

    friend constexpr bool operator==(const GUID&, const GUID&) = default;
};
using IID = GUID;
using CLSID = GUID;

constexpr GUID GUID_NULL = {};
constexpr IID IID_NULL = {};

// The braced text's characters, without the terminating zero.
constexpr int kGuidTextLength = 38;

// Writes the braced text of guid with upper-case hex digits and a zero after
// it. REQUIRES: text has room for kGuidTextLength + 1 characters.
TQ_PLATFORM_EXPORT void TqGuidToText(const GUID& guid, char* text);

// Reads the braced text form, hex digits in either case, into *guid and
// returns true. Returns false, leaving *guid alone, for a null text and for
// anything that is not exactly that form (missing braces or hyphens, a digit
// that is not hex, text before or after it). REQUIRES: guid is not null.
TQ_PLATFORM_EXPORT bool TqGuidFromText(const char* text, GUID* guid);

#endif
