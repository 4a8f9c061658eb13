// Inside the platform library: a code point written as UTF-8, for the code
// page conversion and the registry's folded names.
#ifndef TARQUEN_PLATFORM_TYPES_UTF8_ENCODING_H
#define TARQUEN_PLATFORM_TYPES_UTF8_ENCODING_H

// Gives the 1 to 4 bytes of code in UTF-8 to put, one at a time, as long as
// put returns true; returns whether every byte was put. A template, so that
// the conversion's loop over every character calls nothing.
// REQUIRES: code is at most U+10FFFF.
template <class Put>
bool TqPutUtf8(char32_t code, Put put) {
    auto byte = [&put](char32_t value) { return put(static_cast<char>(value)); };
    if (code < 0x80) return byte(code);
    if (code < 0x800) return byte(0xC0 | (code >> 6)) && byte(0x80 | (code & 0x3F));
    if (code < 0x10000) {
        return byte(0xE0 | (code >> 12)) && byte(0x80 | ((code >> 6) & 0x3F)) &&
               byte(0x80 | (code & 0x3F));
    }
    return byte(0xF0 | (code >> 18)) && byte(0x80 | ((code >> 12) & 0x3F)) &&
           byte(0x80 | ((code >> 6) & 0x3F)) && byte(0x80 | (code & 0x3F));
}

#endif
