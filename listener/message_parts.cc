#include "listener/message_parts.h"

#include "value/convert.h"

namespace {

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// The rule of the value library's number conversion for text: empty, or one
// number with white space around it.
bool IsNumberText(const char* text) {
    if (text[0] == '\0') return true;
    char* end = nullptr;
    VxStrToDouble(text, &end);
    while (IsCSpace(*end)) ++end;
    return *end == '\0';
}

// True for the values that the integer and text conversions accept.
bool IsScalar(data_any* value) {
    return !VxIsBlock(value) || VxIsDouble(value) || VxIsString(value);
}

}  // namespace

data_any* TqAnyPart(data_any* message, int index) {
    return VxIsArray(message) ? VxArrayElement(message, index) : nullptr;
}

data_any* TqArrayPart(data_any* message, int index) {
    data_any* part = TqAnyPart(message, index);
    return VxIsArray(part) ? part : nullptr;
}

int TqIntPart(data_any* message, int index) {
    data_any* part = TqAnyPart(message, index);
    if (!IsScalar(part)) return 0;
    if (VxIsString(part) && !IsNumberText(VxAsString(part)->text)) return 0;
    return VxIntFromDataPtr(part);
}

const char* TqTextPart(data_any* message, int index) {
    data_any* part = TqAnyPart(message, index);
    return IsScalar(part) ? VxStrFromDataPtr(part) : "";
}
