#include "platform/registry/registry_names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

#include "platform/types/utf8_encoding.h"
#include "tarquen/platform/code_page.h"

namespace {

// Case mapping by the Unicode tables of the C library's UTF-8 locale, which
// does not depend on the process's own locale.
locale_t CaseLocale() {
    static const locale_t locale = [] {
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return utf8 != locale_t(0) ? utf8 : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    }();
    return locale;
}

}  // namespace

bool TqSplitKeyPath(std::string_view path, std::vector<std::string_view>* names) {
    names->clear();
    if (path.empty()) return true;
    if (path.find('\0') != std::string_view::npos) return false;
    for (;;) {
        std::size_t end = path.find('\\');
        std::string_view name = path.substr(0, end);
        if (name.empty()) return false;
        names->push_back(name);
        if (end == std::string_view::npos) return true;
        path.remove_prefix(end + 1);
    }
}

bool TqIsValidValueName(std::string_view name) {
    return name.find('\0') == std::string_view::npos;
}

std::string TqFoldName(std::string_view name) {
    std::string folded;
    folded.reserve(name.size());
    while (!name.empty()) {
        TqUtf8Character character = TqDecodeUtf8(name);
        std::size_t length = character.length;
        if (!character.wellFormed) {
            folded.push_back(name[0]);
            length = 1;
        } else {
            wint_t upper = towupper_l(wint_t(character.code), CaseLocale());
            TqPutUtf8(static_cast<char32_t>(upper), [&folded](char byte) {
                folded.push_back(byte);
                return true;
            });
        }
        name.remove_prefix(length);
    }
    return folded;
}

std::string TqQuoteName(std::string_view name) {
    std::string quoted = "\"";
    while (!name.empty()) {
        TqUtf8Character character = TqDecodeUtf8(name);
        char32_t code = character.code;
        std::size_t length = character.length;
        bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (!character.wellFormed || control || code == '"') {
            char escape[5];
            std::snprintf(escape, sizeof escape, "\\x%02X", static_cast<unsigned char>(name[0]));
            quoted += escape;
            length = 1;
        } else {
            quoted.append(name.substr(0, length));
        }
        name.remove_prefix(length);
    }
    return quoted + "\"";
}
