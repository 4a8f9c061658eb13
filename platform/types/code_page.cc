#include "tarquen/platform/code_page.h"

#include <climits>
#include <cstring>

#include "platform/types/utf8_encoding.h"

namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool IsKnownCodePage(unsigned codePage) {
    return codePage == CP_ACP || codePage == CP_UTF8;
}

// Collects output units: counts them when there is no buffer, otherwise
// writes them and fails once the buffer is full.
template <typename Unit>
class Output {
  public:
    Output(Unit* out, int capacity) : m_out(out), m_limit(out == nullptr ? INT_MAX : capacity) {}

    bool Put(Unit unit) {
        if (m_count >= m_limit) return false;
        if (m_out != nullptr) m_out[m_count] = unit;
        ++m_count;
        return true;
    }
    int Count() const { return m_count; }

  private:
    Unit* m_out;
    int m_limit;
    int m_count = 0;
};

// TqDecodeUtf8. The conversion calls it here, inline: through the exported
// name every character would cost a call that cannot be inlined.
inline TqUtf8Character DecodeUtf8(std::string_view text) {
    auto byte = [&text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    std::size_t length;
    char32_t code;
    unsigned char low = 0x80, high = 0xBF;  // range of the first continuation byte
    if (lead < 0x80) {
        return {lead, 1, true};
    } else if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2, code = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3, code = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4, code = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
    } else {
        return {kReplacement, 1, false};
    }
    for (std::size_t i = 1; i < length; ++i) {
        if (i == text.size() || byte(i) < low || byte(i) > high) return {kReplacement, i, false};
        code = (code << 6) | (byte(i) & 0x3F);
        low = 0x80, high = 0xBF;
    }
    return {code, length, true};
}

bool PutUtf16(Output<unsigned short>& out, char32_t code) {
    if (code < 0x10000) return out.Put(static_cast<unsigned short>(code));
    code -= 0x10000;
    return out.Put(static_cast<unsigned short>(0xD800 | (code >> 10))) &&
           out.Put(static_cast<unsigned short>(0xDC00 | (code & 0x3FF)));
}

// Reads one code point from [*in, end); an unpaired surrogate gives U+FFFD.
char32_t DecodeUtf16(const unsigned short** in, const unsigned short* end) {
    const unsigned short* p = *in;
    char32_t unit = *p++;
    char32_t code = unit;
    if (unit >= 0xD800 && unit <= 0xDBFF && p != end && *p >= 0xDC00 && *p <= 0xDFFF) {
        code = 0x10000 + ((unit - 0xD800) << 10) + (*p++ - 0xDC00);
    } else if (unit >= 0xD800 && unit <= 0xDFFF) {
        code = kReplacement;
    }
    *in = p;
    return code;
}

bool PutUtf8(Output<char>& out, char32_t code) {
    return TqPutUtf8(code, [&out](char byte) { return out.Put(byte); });
}

std::size_t TextLength(const char* text) {
    return std::strlen(text);
}
std::size_t TextLength(const unsigned short* text) {
    std::size_t n = 0;
    while (text[n] != 0) ++n;
    return n;
}

// The checks shared by both directions; on success *count is the number of
// input units to convert (with the terminator when length is -1).
template <typename In, typename Out>
bool Prepare(unsigned codePage, const In* text, int length, const Out* out, int capacity,
             std::size_t* count) {
    if (!IsKnownCodePage(codePage) || length < -1 || length == 0 || capacity < 0) return false;
    if (text == nullptr || (out == nullptr && capacity != 0)) return false;
    *count = length == -1 ? TextLength(text) + 1 : std::size_t(length);
    return true;
}

}  // namespace

TqUtf8Character TqDecodeUtf8(std::string_view text) {
    return DecodeUtf8(text);
}

int MultiByteToWideChar(unsigned codePage, const char* text, int length, unsigned short* out,
                        int capacity) {
    std::size_t count;
    if (!Prepare(codePage, text, length, out, capacity, &count)) return 0;
    Output<unsigned short> output(capacity == 0 ? nullptr : out, capacity);
    for (std::string_view in(text, count); !in.empty();) {
        TqUtf8Character character = DecodeUtf8(in);
        if (!PutUtf16(output, character.code)) return 0;
        in.remove_prefix(character.length);
    }
    return output.Count();
}

int WideCharToMultiByte(unsigned codePage, const unsigned short* text, int length, char* out,
                        int capacity) {
    std::size_t count;
    if (!Prepare(codePage, text, length, out, capacity, &count)) return 0;
    Output<char> output(capacity == 0 ? nullptr : out, capacity);
    const unsigned short* in = text;
    const unsigned short* end = in + count;
    while (in != end) {
        if (!PutUtf8(output, DecodeUtf16(&in, end))) return 0;
    }
    return output.Count();
}

BSTR TqBstrFromText(std::string_view text) {
    if (text.size() > std::size_t(INT_MAX)) return nullptr;
    int length = int(text.size());
    int units = length == 0 ? 0 : MultiByteToWideChar(CP_ACP, text.data(), length, nullptr, 0);
    BSTR result = SysAllocStringLen(nullptr, unsigned(units));
    if (result != nullptr && units > 0) {
        MultiByteToWideChar(CP_ACP, text.data(), length, result, units);
    }
    return result;
}

std::string TqTextFromBstr(const unsigned short* text) {
    int length = int(SysStringLen(text));
    int bytes = length == 0 ? 0 : WideCharToMultiByte(CP_ACP, text, length, nullptr, 0);
    std::string result(std::size_t(bytes), '\0');
    if (bytes > 0) WideCharToMultiByte(CP_ACP, text, length, result.data(), bytes);
    return result;
}
