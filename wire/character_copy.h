// Copying the characters of short texts, which most messages are made of.
#ifndef TARQUEN_WIRE_CHARACTER_COPY_H
#define TARQUEN_WIRE_CHARACTER_COPY_H

#include <cstring>

// Copies n bytes in fixed-size moves, overlapping at the end: for short texts
// this beats the library call and the string instruction that a copy of
// unknown size becomes. REQUIRES: n >= 0; the ranges do not overlap.
inline void VxCopyCharacters(char* to, const char* from, int n) {
    if (n >= 16) {
        for (int i = 0; i < n - 16; i += 16) std::memcpy(to + i, from + i, 16);
        std::memcpy(to + n - 16, from + n - 16, 16);
    } else if (n >= 8) {
        std::memcpy(to, from, 8);
        std::memcpy(to + n - 8, from + n - 8, 8);
    } else if (n >= 4) {
        std::memcpy(to, from, 4);
        std::memcpy(to + n - 4, from + n - 4, 4);
    } else {
        for (int i = 0; i < n; ++i) to[i] = from[i];
    }
}

#endif
