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
    std::size_t at = 0;
    while (at < text.size() && at < kShown) {
        TqUtf8Character character = TqDecodeUtf8(text.substr(at));
        auto byte = static_cast<unsigned char>(text[at]);
        if (!character.wellFormed || byte < 0x20 || byte == 0x7F || byte == '"' || byte == '\\') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", byte);
            quoted += escape;
            ++at;
        } else {
            quoted.append(text.substr(at, character.length));
            at += character.length;
        }
    }
    return quoted + (at < text.size() ? "...\"" : "\"");
}
