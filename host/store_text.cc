#include "host/store_text.h"

#include <cstdio>

namespace {

// The length of the well-formed UTF-8 character at the start of text; 0 when
// the bytes there are not one (overlong forms, surrogates and values above
// U+10FFFF included).
std::size_t CharacterLength(std::string_view text) {
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) return 1;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(i) < low || byte(i) > high) return 0;
        low = 0x80, high = 0xBF;
    }
    return length;
}

}  // namespace

bool TqIsStorableText(std::string_view text) {
    while (!text.empty()) {
        std::size_t length = CharacterLength(text);
        if (length == 0 || text[0] == '\0') return false;
        text.remove_prefix(length);
    }
    return true;
}

std::string TqQuoteForMessage(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        auto byte = static_cast<unsigned char>(text[i]);
        if (byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
        } else {
            quoted.push_back(text[i]);
        }
    }
    return quoted + (text.size() > kShown ? "...\"" : "\"");
}
