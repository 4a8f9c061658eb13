#include "registry_names.h"

#include <locale.h>
#include <wctype.h>

#include <cstdio>

namespace {

// Case mapping by the Unicode tables of the C library's UTF-8 locale, which
// does not depend on the process's own locale.
locale_t CaseLocale() {
    // Made once, on first use, and kept for the life of the process. With the "C" fallback only
    // ASCII letters change case.
    static const locale_t locale = [] {
        locale_t utf8 = newlocale(LC_CTYPE_MASK, "C.UTF-8", locale_t(0));
        return utf8 != locale_t(0) ? utf8 : newlocale(LC_CTYPE_MASK, "C", locale_t(0));
    }();
    return locale;
}

// The length of the well-formed UTF-8 character at the start of text, with
// its code point in *code; 0 when the bytes there are not one.
std::size_t DecodeCharacter(std::string_view text, char32_t* code) {
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) {
        *code = lead;
        return 1;
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, *code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, *code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, *code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return 0;
    }
    if (text.size() < length) return 0;
    for (std::size_t i = 1; i < length; ++i) {
        if (byte(i) < low || byte(i) > high) return 0;
        *code = (*code << 6) | (byte(i) & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return length;
}

void AppendCharacter(std::string* out, char32_t code) {
    auto put = [out](char32_t byte) { out->push_back(static_cast<char>(byte)); };
    if (code < 0x80) {
        put(code);
    } else if (code < 0x800) {
        put(0xC0 | (code >> 6));
        put(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        put(0xE0 | (code >> 12));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    } else {
        put(0xF0 | (code >> 18));
        put(0x80 | ((code >> 12) & 0x3F));
        put(0x80 | ((code >> 6) & 0x3F));
        put(0x80 | (code & 0x3F));
    }
}

}  // namespace

bool TqSplitKeyPath(std::string_view path, std::vector<std::string_view>* names) {
    names->clear();
    if (path.empty()) return true;
    if (path.find('\0') != std::string_view::npos) return false;
    for (;;) {
        std::size_t end = path.find('\\');
        std::string_view name = path.substr(0, end);
        // A leading, trailing or doubled backslash leaves an empty name: "a\b" gives "a" and "b",
        // while "a\" fails on its second round.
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
        char32_t code;
        std::size_t length = DecodeCharacter(name, &code);
        if (length == 0) {
            folded.push_back(name[0]);
            length = 1;
        } else {
            char32_t upper = static_cast<char32_t>(towupper_l(wint_t(code), CaseLocale()));
            AppendCharacter(&folded, upper);
        }
        name.remove_prefix(length);
    }
    return folded;
}

std::string TqQuoteName(std::string_view name) {
    std::string quoted = "\"";
    while (!name.empty()) {
        char32_t code = 0;
        std::size_t length = DecodeCharacter(name, &code);
        bool control = code < 0x20 || (code >= 0x7F && code < 0xA0);
        if (length == 0 || control || code == '"') {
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
