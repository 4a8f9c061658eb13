// The tag numbers of the wire format (docs/wire-format.md). A compact value
// starts with a tag byte; a plain one with a tag word, 00 00 00 tag.
#ifndef TARQUEN_WIRE_TAGS_H
#define TARQUEN_WIRE_TAGS_H

enum VxTag : int {
    VxTagInt32 = 1,       // int32
    VxTagLongString = 2,  // int32 n + 1, n characters, zero byte
    VxTagBinary = 3,      // int32 n, n bytes; always written as a tag word
    VxTagLongArray = 4,   // int32 count, count values
    VxTagLongNumber = 5,  // number text as a long text
    VxTagEmpty = 6,
    VxTagEmptyToo = 7,       // read only
    VxTagSmallIntFirst = 8,  // 8..23: the integers 0..15
    VxTagSmallIntLast = 23,
    VxTagMinusOne = 24,
    VxTag127 = 25,
    VxTag128 = 26,
    VxTag256 = 27,
    VxTag255 = 28,
    VxTagInt8 = 29,   // one byte, two's complement
    VxTagInt16 = 30,  // two bytes, big-endian two's complement
    VxTagEmptyString = 31,
    VxTagSpace = 32,        // the string " "
    VxTagShortArray = 33,   // count byte, count values
    VxTagShortString = 34,  // count byte, characters
    VxTagChar = 35,         // one character
    VxTagShortNumber = 36,  // number text as a short text
    VxTagArray0 = 37,       // 37..41: arrays of 0..4 values
    VxTagArray4 = 41,
    VxTagRun = 42,              // count byte k: k empty slots (0 stands for 256)
    VxTagPackedBinary = 43,     // int32 n, int32 p, p bytes of (count, byte) pairs
    VxTagWideString = 44,       // int32 n, n two-byte characters; read only
    VxTagShortWideString = 45,  // count byte, two-byte characters; read only
};

#endif
