// Texts of the server registry: which ones may be stored, and how a message
// quotes one.
#ifndef TARQUEN_HOST_STORE_TEXT_H
#define TARQUEN_HOST_STORE_TEXT_H

#include <string>
#include <string_view>

// Whether text is well-formed UTF-8 without a zero character, as both
// databases can store it unchanged.
bool TqIsStorableText(std::string_view text);

// text between quotes for a message: cut after 60 bytes (with "...", never
// inside a character), every control character, quote, backslash and byte
// that is not part of well-formed UTF-8 written as \xNN.
std::string TqQuoteForMessage(std::string_view text);

#endif
