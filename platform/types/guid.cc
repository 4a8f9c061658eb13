#include "tarquen/platform/guid.h"

#include <cstdio>

namespace {

// Positions of the hyphens in the braced text.
bool IsHyphenAt(int position) {
    return position == 9 || position == 14 || position == 19 || position == 24;
}

int HexValue(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

void TqGuidToText(const GUID& guid, char* text) {
    std::snprintf(text, kGuidTextLength + 1, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  unsigned(guid.data1), unsigned(guid.data2), unsigned(guid.data3), guid.data4[0],
                  guid.data4[1], guid.data4[2], guid.data4[3], guid.data4[4], guid.data4[5],
                  guid.data4[6], guid.data4[7]);
}

bool TqGuidFromText(const char* text, GUID* guid) {
    if (text == nullptr || text[0] != '{') return false;
    // The 32 hex digits in text order, read before anything is stored.
    std::uint8_t digits[32];
    int count = 0;
    for (int position = 1; position < kGuidTextLength - 1; ++position) {
        char c = text[position];
        if (IsHyphenAt(position)) {
            if (c != '-') return false;
            continue;
        }
        int value = HexValue(c);  // the terminator is no hex digit
        if (value < 0) return false;
        digits[count++] = std::uint8_t(value);
    }
    if (text[kGuidTextLength - 1] != '}' || text[kGuidTextLength] != '\0') return false;

    auto number = [&digits](int first, int length) {
        std::uint32_t value = 0;
        for (int i = first; i < first + length; ++i) value = value << 4 | digits[i];
        return value;
    };
    guid->data1 = number(0, 8);
    guid->data2 = std::uint16_t(number(8, 4));
    guid->data3 = std::uint16_t(number(12, 4));
    for (int i = 0; i < 8; ++i) guid->data4[i] = std::uint8_t(number(16 + 2 * i, 2));
    return true;
}
