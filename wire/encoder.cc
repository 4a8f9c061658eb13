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
void EncodeCompactInteger(VxWriteBuffer* out, int n) {
    int tag = OneByteIntegerTag(n);
    if (tag != 0) {
        VxPutByte(out, tag);
    } else if (n >= -128 && n <= 127) {
        char* at = VxRoom(out, 2);
        at[0] = char(VxTagInt8);
        at[1] = char(n);
        out->length += 2;
    } else if (n >= -32768 && n <= 32767) {
        char* at = VxRoom(out, 3);
        at[0] = char(VxTagInt16);
        at[1] = char(n >> 8);
        at[2] = char(n);
        out->length += 3;
    } else {
        char* at = VxRoom(out, 5);
        at[0] = char(VxTagInt32);  // a tag byte, not a tag word
        VxStoreInt32(at + 1, n);
        out->length += 5;
    }
}

void EncodeInteger(VxWriteBuffer* out, int n, int compact) {
    if (compact) {
        EncodeCompactInteger(out, n);
        return;
    }
    char* at = VxRoom(out, 8);
    VxStoreInt32(at, VxTagInt32);
    VxStoreInt32(at + 4, n);
    out->length += 8;
}

void EncodeNumber(VxWriteBuffer* out, double x, int compact) {
    char text[VxNumberTextBytes];
    if (!compact) {
        int length = VxFormatNumber(x, text);
        VxPutInt32(out, VxTagLongNumber);
        VxPutLongText(out, text, length);
        return;
    }
    // The text is formatted in place, after the tag and count bytes, where the
    // longest text fits; else aside, so that the buffer grows only by what is
    // written.
    char* at = out->data + out->length;
    bool in_place = out->capacity - out->length >= 2 + VxNumberTextBytes;
    int length = VxFormatNumber(x, in_place ? at + 2 : text);
    if (!in_place) {
        at = VxRoom(out, 2 + length);
        std::memcpy(at + 2, text, std::size_t(length));
    }
    at[0] = char(VxTagShortNumber);
    at[1] = char(length);
    out->length += 2 + length;
}

void EncodeString(VxWriteBuffer* out, const char* text, int compact) {
    int n = int(std::strlen(text));
    if (!compact) {
        VxPutInt32(out, VxTagLongString);
        VxPutLongText(out, text, n);
    } else if (n == 0) {
        VxPutByte(out, VxTagEmptyString);
    } else if (n == 1 && text[0] == ' ') {
        VxPutByte(out, VxTagSpace);
    } else if (n == 1) {
        VxPutByte(out, VxTagChar);
        VxPutByte(out, text[0]);
    } else if (n <= 255) {
        char* at = VxRoom(out, 2 + n);
        at[0] = char(VxTagShortString);
        at[1] = char(n);
        VxCopyCharacters(at + 2, text, n);
        out->length += 2 + n;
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
    for (int i = 0; i < n; ++i) {
        data_any* slot = slots[i];
        if (slot == nullptr && runs) {
            int after = i;
            if (VxEncodeEmptyRun(out, slots + i, &after, n)) {
                i = after - 1;
                continue;
            }
        }
        VxEncodeValue(out, slot, compact);
    }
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
    int left = count - *index;
    int run = 0;
    while (run < left && slots[run] == nullptr) ++run;
    if (run < kShortestRun) return 0;
    *index += run;
    for (; run > kLongestRunPair; run -= kLongestRunPair) {
        VxPutByte(out, VxTagRun);
        VxPutByte(out, kLongestRunPair);
    }
    VxPutByte(out, VxTagRun);
    VxPutByte(out, run);
    return 1;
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
