#include "wire/encoder.h"

#include <cstring>
#include <memory>

#include "value/allocator.h"
#include "wire/character_copy.h"
#include "wire/number_text.h"
#include "wire/packing.h"
#include "wire/tags.h"

namespace {

constexpr int kFirstCapacity = 1000;
constexpr int kPrefixBytes = 4;
// Runs of empty slots shorter than this travel as single empty values.
constexpr int kShortestRun = 3;
constexpr int kLongestRunPair = 127;

// Where the compact writers write while an array's slots are walked: the
// buffer's block, length and capacity held apart from the buffer (home), so
// that they stay in registers. Kept in the buffer, they were stored and
// loaded again for every value, and every character written could have been
// one of them for all the compiler knew. The block changes only as it grows,
// which goes through home, so home always has the current block; its length
// is brought up to date (Settle) before anything writes on home itself.
struct Place {
    char* data;
    int length;
    int capacity;
};

Place PlaceOf(const VxWriteBuffer* home) {
    return Place{home->data, home->length, home->capacity};
}

void Settle(VxWriteBuffer* home, const Place& place) {
    home->length = place.length;
}

// Room for n more bytes at place->data + place->length (the caller then adds
// what it wrote to place->length). REQUIRES: n >= 0.
[[gnu::always_inline]] inline char* Room(VxWriteBuffer* home, Place* place, int n) {
    if (n > place->capacity - place->length) {
        Settle(home, *place);
        VxReserve(home, n);
        *place = PlaceOf(home);
    }
    return place->data + place->length;
}

[[gnu::always_inline]] inline void PutByte(VxWriteBuffer* home, Place* place, int b) {
    *Room(home, place, 1) = char(b);
    place->length += 1;
}

void PutTag(VxWriteBuffer* out, int tag, int compact) {
    if (compact) {
        VxPutByte(out, tag);
    } else {
        VxPutInt32(out, tag);
    }
}

// The one-byte tag of n, or 0 when n has none.
int OneByteIntegerTag(int n) {
    if (n >= 0 && n <= 15) return VxTagSmallIntFirst + n;
    switch (n) {
        case -1:
            return VxTagMinusOne;
        case 127:
            return VxTag127;
        case 128:
            return VxTag128;
        case 256:
            return VxTag256;
        case 255:
            return VxTag255;
        default:
            return 0;
    }
}

// Appends the compact form of n: one tag byte where it has one, else the
// shortest field that holds it.
[[gnu::always_inline]] inline void EncodeCompactInteger(VxWriteBuffer* home, Place* place, int n) {
    int tag = OneByteIntegerTag(n);
    if (tag != 0) {
        PutByte(home, place, tag);
    } else if (n >= -128 && n <= 127) {
        char* at = Room(home, place, 2);
        at[0] = char(VxTagInt8);
        at[1] = char(n);
        place->length += 2;
    } else if (n >= -32768 && n <= 32767) {
        char* at = Room(home, place, 3);
        at[0] = char(VxTagInt16);
        at[1] = char(n >> 8);
        at[2] = char(n);
        place->length += 3;
    } else {
        char* at = Room(home, place, 5);
        at[0] = char(VxTagInt32);  // a tag byte, not a tag word
        VxStoreInt32(at + 1, n);
        place->length += 5;
    }
}

// The text is formatted in place, after the tag and count bytes, where the
// longest text fits; else aside, so that the buffer grows only by what is
// written.
[[gnu::always_inline]] inline void EncodeCompactNumber(VxWriteBuffer* home, Place* place,
                                                       double x) {
    char text[VxNumberTextBytes];
    char* at = place->data + place->length;
    bool in_place = place->capacity - place->length >= 2 + VxNumberTextBytes;
    int length = VxFormatNumber(x, in_place ? at + 2 : text);
    if (!in_place) {
        at = Room(home, place, 2 + length);
        std::memcpy(at + 2, text, std::size_t(length));
    }
    at[0] = char(VxTagShortNumber);
    at[1] = char(length);
    place->length += 2 + length;
}

// The compact form of a string of n <= 255 characters.
[[gnu::always_inline]] inline void EncodeShortString(VxWriteBuffer* home, Place* place,
                                                     const char* text, int n) {
    if (n == 0) {
        PutByte(home, place, VxTagEmptyString);
    } else if (n == 1 && text[0] == ' ') {
        PutByte(home, place, VxTagSpace);
    } else if (n == 1) {
        char* at = Room(home, place, 2);
        at[0] = char(VxTagChar);
        at[1] = text[0];
        place->length += 2;
    } else {
        char* at = Room(home, place, 2 + n);
        at[0] = char(VxTagShortString);
        at[1] = char(n);
        VxCopyCharacters(at + 2, text, n);
        place->length += 2 + n;
    }
}

// A run of 3 or more empty slots at slots[*index] as run pairs; see
// VxEncodeEmptyRun.
[[gnu::always_inline]] inline int PutEmptyRun(VxWriteBuffer* home, Place* place, data_any** slots,
                                              int* index, int count) {
    int left = count - *index;
    int run = 0;
    while (run < left && slots[run] == nullptr) ++run;
    if (run < kShortestRun) return 0;
    *index += run;
    for (; run > kLongestRunPair; run -= kLongestRunPair) {
        PutByte(home, place, VxTagRun);
        PutByte(home, place, kLongestRunPair);
    }
    PutByte(home, place, VxTagRun);
    PutByte(home, place, run);
    return 1;
}

// Writes the commonest compact values at place itself and every other value
// (the plain form, long texts, arrays, binaries) on home.
[[gnu::always_inline]] inline void EncodeSlot(VxWriteBuffer* home, Place* place, data_any* value,
                                              int compact) {
    if (compact) {
        if (value == nullptr) {
            PutByte(home, place, VxTagEmpty);
            return;
        }
        if (VxIsImmediate(value)) {
            EncodeCompactInteger(home, place, VxImmediateValue(value));
            return;
        }
        if (VxBlockKind(value) == VxKindDouble) {
            EncodeCompactNumber(home, place, VxAsDouble(value)->value);
            return;
        }
        if (VxBlockKind(value) == VxKindString) {
            const char* text = VxAsString(value)->text;
            int n = int(std::strlen(text));
            if (n <= 255) {
                EncodeShortString(home, place, text, n);
                return;
            }
        }
    }
    Settle(home, *place);
    VxEncodeValue(home, value, compact);
    *place = PlaceOf(home);
}

void EncodeInteger(VxWriteBuffer* out, int n, int compact) {
    if (compact) {
        Place place = PlaceOf(out);
        EncodeCompactInteger(out, &place, n);
        Settle(out, place);
        return;
    }
    char* at = VxRoom(out, 8);
    VxStoreInt32(at, VxTagInt32);
    VxStoreInt32(at + 4, n);
    out->length += 8;
}

void EncodeNumber(VxWriteBuffer* out, double x, int compact) {
    if (compact) {
        Place place = PlaceOf(out);
        EncodeCompactNumber(out, &place, x);
        Settle(out, place);
        return;
    }
    char text[VxNumberTextBytes];
    int length = VxFormatNumber(x, text);
    VxPutInt32(out, VxTagLongNumber);
    VxPutLongText(out, text, length);
}

void EncodeString(VxWriteBuffer* out, const char* text, int compact) {
    int n = int(std::strlen(text));
    if (!compact) {
        VxPutInt32(out, VxTagLongString);
        VxPutLongText(out, text, n);
    } else if (n <= 255) {
        Place place = PlaceOf(out);
        EncodeShortString(out, &place, text, n);
        Settle(out, place);
    } else {
        VxPutByte(out, VxTagLongString);
        VxPutLongText(out, text, n);
    }
}

void EncodeArray(VxWriteBuffer* out, VxArrayBlock* array, int compact) {
    int n = int(array->count);
    data_any** slots = array->slots;
    if (!compact) {
        VxPutInt32(out, VxTagLongArray);
        VxPutInt32(out, n);
    } else if (n <= 4) {
        VxPutByte(out, VxTagArray0 + n);
    } else if (n <= 255) {
        VxPutByte(out, VxTagShortArray);
        VxPutByte(out, n);
    } else {
        VxPutByte(out, VxTagLongArray);
        VxPutInt32(out, n);
    }
    bool runs = compact && n > 4;
    Place place = PlaceOf(out);
    for (int i = 0; i < n; ++i) {
        data_any* slot = slots[i];
        if (slot == nullptr && runs) {
            int after = i;
            if (PutEmptyRun(out, &place, slots + i, &after, n)) {
                i = after - 1;
                continue;
            }
        }
        EncodeSlot(out, &place, slot, compact);
    }
    Settle(out, place);
}

void PutPackedHeader(char* at, int n, int packed) {
    at[0] = char(VxTagPackedBinary);
    VxStoreInt32(at + 1, n);
    VxStoreInt32(at + 5, packed);
}

// Writes the packed form of a binary and returns true when packing pays (the
// pairs take no more than its n bytes). The pairs go straight into the buffer
// where the longest packed form fits; else they are made aside, so that the
// buffer grows only by what is written.
bool EncodePackedBinary(VxWriteBuffer* out, data_any* binary) {
    const unsigned char* bytes = VxAsBinary(binary)->bytes;
    int n = int(VxAsBinary(binary)->length);
    if (n <= out->capacity - out->length - 9) {
        char* at = out->data + out->length;
        int packed = VxPackInto(bytes, n, at + 9, n);
        if (packed < 0) return false;
        PutPackedHeader(at, n, packed);
        out->length += 9 + packed;
        return true;
    }
    // The scratch goes also when the room below cannot be had.
    std::unique_ptr<char, void (*)(void*)> pairs(static_cast<char*>(VxBufferScratch(out, n)),
                                                 VxFree);
    int packed = VxPackInto(bytes, n, pairs.get(), n);
    if (packed < 0) return false;
    // packed is even and at most n <= VxMaxBinaryLength: 9 + packed fits an int.
    char* at = VxRoom(out, 9 + packed);
    PutPackedHeader(at, n, packed);
    std::memcpy(at + 9, pairs.get(), std::size_t(packed));
    out->length += 9 + packed;
    return true;
}

void EncodeBinary(VxWriteBuffer* out, data_any* binary, int compact) {
    if (compact && EncodePackedBinary(out, binary)) return;
    // The raw form, a tag word in both forms; n <= VxMaxBinaryLength, so 8 + n
    // fits an int.
    int n = int(VxAsBinary(binary)->length);
    char* at = VxRoom(out, 8 + n);
    VxStoreInt32(at, VxTagBinary);
    VxStoreInt32(at + 4, n);
    std::memcpy(at + 8, VxAsBinary(binary)->bytes, std::size_t(n));
    out->length += 8 + n;
}

// Writes the payload's length before it and hands the message to the caller.
int HandOut(VxWriteBuffer* out, char** buffer) {
    VxStoreInt32(out->data, out->length - kPrefixBytes);
    *buffer = out->data;
    return out->length;
}

}  // namespace

int VxEncodeMessage(data_any* value, int compact, char** buffer) {
    VxWriteBuffer out{kFirstCapacity, kPrefixBytes, static_cast<char*>(VxMalloc(kFirstCapacity))};
    VxEncodeValue(&out, value, compact);
    return HandOut(&out, buffer);
}

int VxTryEncodeMessage(data_any* value, int compact, char** buffer) {
    auto* first = static_cast<char*>(VxTryMalloc(kFirstCapacity));
    if (first == nullptr) return -1;
    VxWriteBuffer out{kFirstCapacity, kPrefixBytes, first, true};
    try {
        VxEncodeValue(&out, value, compact);
    } catch (const VxBufferFailed&) {
        VxFree(out.data);
        return -1;
    }
    return HandOut(&out, buffer);
}

void VxEncodeValue(VxWriteBuffer* out, data_any* value, int compact) {
    if (value == nullptr) {
        PutTag(out, VxTagEmpty, compact);
        return;
    }
    if (VxIsImmediate(value)) {
        EncodeInteger(out, VxImmediateValue(value), compact);
        return;
    }
    switch (VxBlockKind(value)) {
        case VxKindDouble:
            EncodeNumber(out, VxAsDouble(value)->value, compact);
            break;
        case VxKindString:
            EncodeString(out, VxAsString(value)->text, compact);
            break;
        case VxKindArray:
            EncodeArray(out, VxAsArray(value), compact);
            break;
        case VxKindBinary:
            EncodeBinary(out, value, compact);
            break;
        default:
            // Kinds without a wire form write nothing.
            break;
    }
}

int VxEncodeEmptyRun(VxWriteBuffer* out, data_any** slots, int* index, int count) {
    Place place = PlaceOf(out);
    int written = PutEmptyRun(out, &place, slots, index, count);
    Settle(out, place);
    return written;
}

int VxPackBinary(data_any* binary, char** packed, int* packedLength) {
    VxBinaryBlock* block = VxAsBinary(binary);
    int n = int(block->length);
    char* pairs = static_cast<char*>(VxMalloc(n));
    int length = VxPackInto(block->bytes, n, pairs, n);
    if (length < 0) {
        VxFree(pairs);
        return 0;
    }
    *packed = pairs;
    *packedLength = length;
    return 1;
}
