// Heap copies of texts that the listener keeps (service and client names).
#ifndef TARQUEN_LISTENER_HEAP_TEXT_H
#define TARQUEN_LISTENER_HEAP_TEXT_H

#include <cstring>

#include "value/allocator.h"

// A copy of text in a VxMalloc block; the caller releases it with VxFree.
// Exhausted memory ends the process as every value allocation does.
// REQUIRES: text not null.
inline char* TqCopyText(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(VxMalloc(int(size)));
    std::memcpy(copy, text, size);
    return copy;
}

// TqCopyText for a client's text: null when memory ran out.
// REQUIRES: text not null, shorter than 2^31 - 1 bytes.
inline char* TqTryCopyText(const char* text) {
    std::size_t size = std::strlen(text) + 1;
    char* copy = static_cast<char*>(VxTryMalloc(int(size)));
    if (copy != nullptr) std::memcpy(copy, text, size);
    return copy;
}

#endif
