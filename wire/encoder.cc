#include "wire/encoder.h"

#include <climits>
#include <cstring>

#include "value/allocator.h"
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

// Appends the compact form of n: one tag byte where it has one, else the
// shortest field that holds it.
void EncodeCompactInteger(VxWriteBuffer* out, int n) {
    char* at = VxRoom(out, 5);
    int length = 1;
    if (n >= 0 && n <= 15) {
        at[0] = char(VxTagSmallIntFirst + n);
    } else if (n == -1) {
        at[0] = char(VxTagMinusOne);
    } else if (n == 127) {
        at[0] = char(VxTag127);
    } else if (n == 128) {
        at[0] = char(VxTag128);
    } else if (n == 256) {
        at[0] = char(VxTag256);
    } else if (n == 255) {
        at[0] = char(VxTag255);
    } else if (n >= -128 && n <= 127) {
        at[0] = char(VxTagInt8);
        at[1] = char(n);
        length = 2;
    } else if (n >= -32768 && n <= 32767) {
        at[0] = char(VxTagInt16);
        at[1] = char(n >> 8);
        at[2] = char(n);
        length = 3;
    } else {
        at[0] = char(VxTagInt32);  // a tag byte, not a tag word
        VxStoreInt32(at + 1, n);
        length = 5;
    }
    out->length += length;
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
    if (compact) {
        // The text is formatted in place, after the tag and count bytes.
        char* at = VxRoom(out, 2 + VxNumberTextBytes);
        int length = VxFormatNumber(x, at + 2);
        at[0] = char(VxTagShortNumber);
        at[1] = char(length);
        out->length += 2 + length;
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
    } else if (n == 0) {
        VxPutByte(out, VxTagEmptyString);
    } else if (n == 1 && text[0] == ' ') {
        VxPutByte(out, VxTagSpace);
    } else if (n == 1) {
        VxPutByte(out, VxTagChar);
        VxPutByte(out, text[0]);
    } else if (n <= 255) {
        VxPutByte(out, VxTagShortString);
        VxPutShortText(out, text, n);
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

void EncodeBinary(VxWriteBuffer* out, VxBinaryBlock* binary, int compact) {
    int n = int(binary->length);
    // Room for the larger form; a binary too large for any message fails here.
    char* at = VxRoom(out, n > INT_MAX - 9 ? INT_MAX : 9 + n);
    int packed = compact ? VxPackInto(binary->bytes, n, at + 9, n) : -1;
    if (packed >= 0) {
        at[0] = char(VxTagPackedBinary);
        VxStoreInt32(at + 1, n);
        VxStoreInt32(at + 5, packed);
        out->length += 9 + packed;
        return;
    }
    // The raw form, a tag word in both forms.
    VxStoreInt32(at, VxTagBinary);
    VxStoreInt32(at + 4, n);
    std::memcpy(at + 8, binary->bytes, std::size_t(n));
    out->length += 8 + n;
}

}  // namespace

int VxEncodeMessage(data_any* value, int compact, char** buffer) {
    VxWriteBuffer out{kFirstCapacity, kPrefixBytes, static_cast<char*>(VxMalloc(kFirstCapacity))};
    VxEncodeValue(&out, value, compact);
    VxStoreInt32(out.data, out.length - kPrefixBytes);
    *buffer = out.data;
    return out.length;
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
            EncodeBinary(out, VxAsBinary(value), compact);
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
