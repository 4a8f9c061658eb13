/*
 * Reads single elements of client messages by index, turning a missing or unsuitable part into
 * null, 0 or empty text so that callers can chain lookups without checking each step.
 */
#include "listener/message_parts.h"

data_any* TqAnyPart(data_any* message, int index) {
    return VxIsArray(message) ? VxArrayElement(message, index) : nullptr;
}

data_any* TqArrayPart(data_any* message, int index) {
    data_any* part = TqAnyPart(message, index);
    return VxIsArray(part) ? part : nullptr;
}

// A result of 0 may also be a real 0; callers cannot tell the two apart.
int TqIntPart(data_any* message, int index) {
    int n = 0;
    return VxTryIntFromDataPtr(TqAnyPart(message, index), &n) ? n : 0;
}

const char* TqTextPart(data_any* message, int index, char (&scratch)[VxNumberTextBytes]) {
    const char* text = VxTryTextFromDataPtr(TqAnyPart(message, index), scratch);
    return text != nullptr ? text : "";
}
