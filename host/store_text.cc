/*
 * Checks texts character by character before they are stored, and makes texts printable for
 * messages.
 */
#include "host/store_text.h"

#include <cstdio>

#include "tarquen/platform/code_page.h"

bool TqIsStorableText(std::string_view text) {
    while (!text.empty()) {
        TqUtf8Character character = TqDecodeUtf8(text);
        if (!character.wellFormed || character.code == 0) return false;
        text.remove_prefix(character.length);
    }
    return true;
}

std::string TqQuoteForMessage(std::string_view text) {
    constexpr std::size_t kShown = 60;
    std::string quoted = "\"";
    for (std::size_t i = 0; i < text.size() && i < kShown; ++i) {
        // Unsigned, so that UTF-8 bytes from 0x80 up are not negative and taken for control
        // characters. The limit counts bytes before escaping: 60 quotes become 240 characters.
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
