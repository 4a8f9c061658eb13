// Conversion between 8-bit text in a code page and 16-bit text (UTF-16, as
// automation strings hold it).
//
// The system code page here is UTF-8: CP_ACP and CP_UTF8 both name it, and
// no other code page is known. Malformed input is converted, not refused:
// every ill-formed UTF-8 sequence (a stray continuation byte, a truncated,
// overlong or surrogate sequence, a value above U+10FFFF) and every unpaired
// UTF-16 surrogate becomes U+FFFD. The functions keep no state and are thread
// safe.
#ifndef TARQUEN_PLATFORM_CODE_PAGE_H
#define TARQUEN_PLATFORM_CODE_PAGE_H

#include <cstddef>
#include <string>
#include <string_view>

#include "tarquen/platform/bstr.h"
#include "tarquen/platform/export.h"

constexpr unsigned CP_ACP = 0;
constexpr unsigned CP_UTF8 = 65001;

// Converts length bytes of text, or with length -1 the text up to and
// including its zero byte, to UTF-16. Never reads more of text than that.
// With capacity 0, out is ignored and the result is the number of 16-bit
// units the conversion needs. Otherwise the result is the number of units
// written to out (the terminator counts when length is -1), or 0 when they do
// not fit in capacity units; out may then hold part of the conversion, but
// nothing beyond capacity is written.
// Returns 0 as well for an unknown code page, a length below -1, a negative
// capacity, a null text with a non-zero length, a null out with a non-zero
// capacity, and when there is nothing to convert (length 0).
TQ_PLATFORM_EXPORT int MultiByteToWideChar(unsigned codePage, const char* text, int length,
                                           unsigned short* out, int capacity);

// Converts length 16-bit units of text, or with length -1 the text up to and
// including its zero unit, to the code page. Counts, results and failures as
// for MultiByteToWideChar, in bytes of output.
TQ_PLATFORM_EXPORT int WideCharToMultiByte(unsigned codePage, const unsigned short* text,
                                           int length, char* out, int capacity);

// The character at the start of some UTF-8 text.
struct TqUtf8Character {
    char32_t code;       // its code point; U+FFFD when it is ill-formed
    std::size_t length;  // the bytes it takes, 1 to 4
    bool wellFormed;
};

// Reads the character at the start of text. A well-formed one gives its code
// point and length. An ill-formed sequence (see above) gives U+FFFD and the
// length of its longest start that a well-formed character could have (at
// least 1), so that the byte that broke it is read again as the start of the
// next character, as MultiByteToWideChar reads it. REQUIRES: text is not
// empty.
TQ_PLATFORM_EXPORT TqUtf8Character TqDecodeUtf8(std::string_view text);

// The same conversions for whole strings, zero characters included, in the
// system code page.

// A new BSTR holding text converted to UTF-16, or null when memory runs out
// or text is longer than 2^31 - 1 bytes. The caller frees it with
// SysFreeString.
TQ_PLATFORM_EXPORT BSTR TqBstrFromText(std::string_view text);

// Every character of text (SysStringLen of them, zeros included) converted
// from UTF-16; a null text gives "". REQUIRES: a non-null text is a BSTR.
TQ_PLATFORM_EXPORT std::string TqTextFromBstr(const unsigned short* text);

#endif
