/*
 * Turns value trees into text and parses that text back, so that tests can state and compare trees
 * as strings. Describing recurses from the root and only reads the tree. Parsing is a recursive
 * descent in which one Reader moves a single position through the text and picks the kind of value
 * from its first characters. Text that fails a check is printed and ends the program, so callers
 * have no error result to test.
 */
#include "value_text.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/convert.h"

namespace {

std::string Hex(const unsigned char* bytes, std::size_t n, const char* separator) {
    std::string text;
    char pair[4];
    for (std::size_t i = 0; i < n; ++i) {
        std::snprintf(pair, sizeof pair, "%02X", bytes[i]);
        if (i > 0) text += separator;
        text += pair;
    }
    return text;
}

std::string Number(double x) {
    char text[40];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// For kAsSent, x goes through its 15-digit text and the result is described exactly, which also
// ends the recursion after one step. 0.30000000000000004 becomes "0.3" and is described as
// d:0.29999999999999999. DescribeValue is used rather than Number because VxFromDouble may return
// an integer, as it does for 5.0.
std::string DescribeDouble(double x, Doubles doubles) {
    if (doubles == Doubles::kAsSent) {
        char text[40];
        std::snprintf(text, sizeof text, "%.15g", x);
        data_any* sent = VxFromDouble(std::strtod(text, nullptr));
        std::string described = DescribeValue(sent, Doubles::kExact);
        VxTaskFreeData(sent);
        return described;
    }
    return "d:" + Number(x);
}

std::string DescribeString(const char* text) {
    std::string out = "\"";
    for (const char* c = text; *c != '\0'; ++c) {
        // Where char is signed, bytes from 0x80 up would reach %02X as negative numbers and print
        // more than two digits.
        auto u = static_cast<unsigned char>(*c);
        if (u < 0x20 || u >= 0x7F) {
            char escape[8];
            std::snprintf(escape, sizeof escape, "\\x%02X", u);
            out += escape;
        } else {
            if (*c == '"' || *c == '\\') out += '\\';
            out += *c;
        }
    }
    return out + "\"";
}

[[noreturn]] void Malformed(const std::string& text) {
    std::fprintf(stderr, "malformed value text: %s\n", text.c_str());
    std::abort();
}

int HexDigit(char c, const std::string& text) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    Malformed(text);
}

// Each method starts with at on the first character of its value and leaves it just past the last,
// which is what lets Array call Value repeatedly. The text is held by reference and must outlive
// the Reader.
struct Reader {
    const std::string& text;
    std::size_t at = 0;

    // The end of the text reads as '\0', which no form accepts, so an unclosed array or string
    // ends in Malformed instead of looping.
    char Peek() const { return at < text.size() ? text[at] : '\0'; }
    void Expect(char c) {
        if (Peek() != c) Malformed(text);
        ++at;
    }

    data_any* Value() {
        char c = Peek();
        if (c == '~') {
            ++at;
            return nullptr;
        }
        if (c == '[') return Array();
        if (c == '"') return String();
        if (text.compare(at, 2, "b:") == 0) return Binary();
        if (text.compare(at, 2, "d:") == 0) {
            at += 2;
            char* end = nullptr;
            double x = std::strtod(text.c_str() + at, &end);
            at = std::size_t(end - text.c_str());
            // A double block even where the number is integral.
            data_any* v = VxFromDouble(0.5);
            // The 0.5 has a fraction, so it gets a block whose value can be overwritten: "d:5"
            // gives a double block holding 5, where VxFromDouble(5) would not.
            VxAsDouble(v)->value = x;
            return v;
        }
        char* end = nullptr;
        long n = std::strtol(text.c_str() + at, &end, 10);
        // Whatever matched no other form arrives here, so this check catches unknown characters,
        // an early end and the missing element in "[1,]".
        if (end == text.c_str() + at) Malformed(text);
        at = std::size_t(end - text.c_str());
        return VxFromInt(int(n));
    }

    data_any* Array() {
        Expect('[');
        data_any* array = VxNewArray(0);
        int count = 0;
        while (Peek() != ']') {
            if (count > 0) Expect(',');
            // The array starts with no slots and is written one past its last element each time,
            // so the pointer that VxWriteArray returns has to replace the old one.
            array = VxWriteArray(array, count++, Value());
        }
        Expect(']');
        return array;
    }

    data_any* String() {
        Expect('"');
        std::string characters;
        while (Peek() != '"') {
            char c = Peek();
            if (c == '\0') Malformed(text);
            ++at;
            // An escape takes exactly two digits, so "\x012" is the byte 01 followed by the
            // character 2. If the text ends early, HexDigit meets the string's final '\0' and does
            // not return.
            if (c == '\\' && Peek() == 'x') {
                int high = HexDigit(text[at + 1], text);
                int low = HexDigit(text[at + 2], text);
                characters += char(high * 16 + low);
                at += 3;
            } else if (c == '\\') {
                characters += Peek();
                ++at;
            } else {
                characters += c;
            }
        }
        Expect('"');
        return VxNewString(int(characters.size()), characters.c_str());
    }

    data_any* Binary() {
        at += 2;
        std::string bytes;
        // Digits are taken in pairs until a character that is not one. "b:" alone gives an empty
        // binary, and "b:414" is malformed because the second digit of its last pair is missing.
        while (std::isxdigit(static_cast<unsigned char>(Peek()))) {
            int high = HexDigit(text[at], text);
            int low = HexDigit(text[at + 1], text);
            bytes += char(high * 16 + low);
            at += 2;
        }
        return VxNewBinary(int(bytes.size()), bytes.data());
    }
};

}  // namespace

std::string DescribeValue(data_any* v, Doubles doubles) {
    // Null and immediate values are told apart first, since only the remaining ones have a block
    // whose kind can be asked.
    if (v == nullptr) return "~";
    if (VxIsImmediate(v)) return std::to_string(VxImmediateValue(v));
    switch (VxBlockKind(v)) {
        case VxKindDouble:
            return DescribeDouble(VxAsDouble(v)->value, doubles);
        case VxKindString:
            return DescribeString(VxAsString(v)->text);
        case VxKindBinary:
            return "b:" + Hex(VxAsBinary(v)->bytes, VxAsBinary(v)->length, "");
        case VxKindArray: {
            std::string out = "[";
            for (std::uint32_t i = 0; i < VxAsArray(v)->count; ++i) {
                if (i > 0) out += ',';
                out += DescribeValue(VxAsArray(v)->slots[i], doubles);
            }
            return out + "]";
        }
        default:
            return "?";
    }
}

data_any* ValueFromText(const std::string& text) {
    Reader reader{text};
    data_any* v = reader.Value();
    if (reader.at != text.size()) Malformed(text);
    return v;
}

std::string BytesFromHex(const char* hex) {
    std::string bytes;
    std::string text = hex;
    for (std::size_t i = 0; i < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        // Spaces may stand between pairs but not inside one: "2105 2A" is read, while "2 1" ends
        // the program.
        bytes += char(HexDigit(text[i], text) * 16 + HexDigit(text[i + 1], text));
        i += 2;
    }
    return bytes;
}

std::string HexFromBytes(const std::string& bytes) {
    return Hex(reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(), " ");
}

std::string Repeat(const std::string& piece, int times) {
    std::string out;
    out.reserve(piece.size() * std::size_t(times));
    for (int i = 0; i < times; ++i) out += piece;
    return out;
}
