#include "wire/decoder.h"

#include <algorithm>
#include <cstddef>
#include <cstring>

#include "wire/character_copy.h"
#include "wire/number_text.h"
#include "wire/tags.h"

// The readers of the compact values take the position of their fields as
// int* at, move it past them and are inlined into the array loop, which keeps
// its position in a register: the cursor's own position, stored and loaded
// again for every field, made each value wait for the one before. Nested
// arrays and the values compact messages seldom hold are read at the cursor,
// which is handed the position around them (ReadAtCursor), so that their
// readers stay out of the loop's frame; VxDecodeValue reads at a position of
// its own and hands it back at the end.

namespace {

// One pair (2 bytes) stands for up to 256 empty slots, so no count may claim
// more slots than 128 per byte left.
constexpr std::int64_t kMostSlotsPerByte = 128;
// A pair's count can expand to at most 255 bytes.
constexpr std::int64_t kMostBytesPerPair = 255;

data_any* ReadArray(VxReadCursor* cursor, int count);

data_any* Fail(VxReadCursor* cursor) {
    VxFail(cursor);
    return nullptr;
}

// A block that the allocator could not give ends the decoding as a malformed
// payload does, with outOfMemory set: block passes through, null fails.
data_any* Made(VxReadCursor* cursor, data_any* block) {
    if (block == nullptr) VxFailForMemory(cursor);
    return block;
}

// Takes bytes of the message's budget before a block of that size is made.
bool Spend(VxReadCursor* cursor, std::int64_t bytes) {
    return VxSpendBudget(cursor, bytes);
}

// A tag byte, or the last byte of a tag word (first byte 0); -1 when cut short.
int ReadTag(VxReadCursor* cursor, int* at) {
    int tag = VxGetByteAt(cursor, at);
    if (tag != 0) return tag;
    const char* word = VxTakeBytesAt(cursor, at, 3);
    return word == nullptr ? -1 : static_cast<unsigned char>(word[2]);
}

// A run pair at *at (tag byte or tag word 42, then count k, 0 meaning 256)
// fills up to k empty slots. Takes min(k, wanted) of them at once, just as
// that many single reads would: the count in the payload drops by that much,
// and *at stays on the tag while some are left, else moves past it. Returns
// the slots taken; 0 when no complete pair is at *at.
[[gnu::always_inline]] inline int TakeEmptyRun(VxReadCursor* cursor, int* at, int wanted) {
    int tag_at = *at;
    int count_at;
    if (tag_at < cursor->end && cursor->data[tag_at] == VxTagRun) {
        count_at = tag_at + 1;
    } else if (cursor->end - tag_at >= 4 && cursor->data[tag_at] == 0 &&
               cursor->data[tag_at + 3] == VxTagRun) {
        count_at = tag_at + 4;
    } else {
        return 0;
    }
    if (count_at >= cursor->end) return 0;
    auto* count = reinterpret_cast<unsigned char*>(cursor->data + count_at);
    int left = *count == 0 ? 256 : *count;
    int taken = left < wanted ? left : wanted;
    *count = static_cast<unsigned char>(*count - taken);
    // Stepping back onto the last tag byte works for both tag forms.
    *at = taken == left ? count_at + 1 : count_at - 1;
    return taken;
}

[[gnu::always_inline]] inline data_any* NewString(VxReadCursor* cursor, const char* characters,
                                                  int n) {
    if (n > VxMaxStringLength) return Fail(cursor);
    if (!Spend(cursor, std::int64_t(offsetof(VxStringBlock, text)) + n + 1)) return nullptr;
    data_any* v = Made(cursor, VxTryNewUnfilledString(n));
    if (v == nullptr) return nullptr;
    char* text = VxAsString(v)->text;
    VxCopyCharacters(text, characters, n);
    text[n] = '\0';
    return v;
}

// n characters of two bytes each, of which the low (second) byte is kept.
data_any* NewStringFromWide(VxReadCursor* cursor, int n) {
    if (n < 0 || n > VxBytesLeft(cursor) / 2) return Fail(cursor);
    const char* pairs = VxTakeBytes(cursor, 2 * n);
    if (!Spend(cursor, std::int64_t(offsetof(VxStringBlock, text)) + n + 1)) return nullptr;
    data_any* v = Made(cursor, VxTryNewUnfilledString(n));
    if (v == nullptr) return nullptr;
    char* text = VxAsString(v)->text;
    for (int i = 0; i < n; ++i) text[i] = pairs[2 * i + 1];
    text[n] = '\0';
    return v;
}

[[gnu::always_inline]] inline data_any* NewNumber(VxReadCursor* cursor, double x) {
    if (!Spend(cursor, sizeof(VxDoubleBlock))) return nullptr;
    data_any* v = Made(cursor, VxTryFromDouble(x));
    if (VxIsImmediate(v)) cursor->budgetBytes += sizeof(VxDoubleBlock);
    return v;
}

[[gnu::always_inline]] inline data_any* ReadInt32Value(VxReadCursor* cursor, int* at) {
    int n = 0;
    if (!VxGetInt32At(cursor, at, &n)) return nullptr;
    if (n >= VxImmediateMin && n <= VxImmediateMax) return VxImmediate(n);
    return NewNumber(cursor, double(n));
}

[[gnu::always_inline]] inline data_any* ReadInt16Value(VxReadCursor* cursor, int* at) {
    const char* hl = VxTakeBytesAt(cursor, at, 2);
    if (hl == nullptr) return nullptr;
    return VxImmediate(static_cast<std::int16_t>(static_cast<unsigned char>(hl[0]) << 8 |
                                                 static_cast<unsigned char>(hl[1])));
}

[[gnu::always_inline]] inline data_any* ReadShortNumber(VxReadCursor* cursor, int* at) {
    int n = VxGetByteAt(cursor, at);
    if (n > VxMaxNumberText) return Fail(cursor);
    const char* characters = VxTakeBytesAt(cursor, at, n);
    if (characters == nullptr) return nullptr;
    return NewNumber(cursor, VxParseNumberInPlace(characters, n, n + cursor->end - *at));
}

// Long text: m counts the characters and the terminator the writer sends.
data_any* ReadLongString(VxReadCursor* cursor) {
    int m = 0;
    if (!VxGetInt32(cursor, &m)) return nullptr;
    if (m == 0) return NewString(cursor, "", 0);
    const char* field = VxTakeBytes(cursor, m);
    return field == nullptr ? nullptr : NewString(cursor, field, m - 1);
}

data_any* ReadLongNumber(VxReadCursor* cursor) {
    int m = 0;
    if (!VxGetInt32(cursor, &m)) return nullptr;
    if (m == 0) return NewNumber(cursor, 0.0);
    if (m > VxMaxNumberText + 1) return Fail(cursor);
    // The text ends before the field's last byte, whatever that byte holds.
    const char* field = VxTakeBytes(cursor, m);
    return field == nullptr ? nullptr : NewNumber(cursor, VxParseNumber(field, m - 1));
}

[[gnu::always_inline]] inline data_any* ReadShortString(VxReadCursor* cursor, int* at) {
    int n = VxGetByteAt(cursor, at);
    if (n < 0) return nullptr;
    const char* characters = VxTakeBytesAt(cursor, at, n);
    if (characters == nullptr) return nullptr;
    return NewString(cursor, characters, n);
}

data_any* ReadBinary(VxReadCursor* cursor) {
    int n = 0;
    if (!VxGetInt32(cursor, &n)) return nullptr;
    const char* bytes = VxTakeBytes(cursor, n);
    if (bytes == nullptr) return nullptr;
    if (n > VxMaxBinaryLength) return Fail(cursor);
    if (!Spend(cursor, std::int64_t(offsetof(VxBinaryBlock, bytes)) + n)) return nullptr;
    return Made(cursor, VxTryNewBinary(n, bytes));
}

// A binary of n bytes expanded from p bytes of pairs.
data_any* NewPackedBinary(VxReadCursor* cursor, const char* pairs, int p, int n) {
    if (std::int64_t(n) > kMostBytesPerPair * (p / 2)) return Fail(cursor);
    if (n < 0 || n > VxMaxUnfilledBinaryLength) return Fail(cursor);
    if (!Spend(cursor, std::int64_t(offsetof(VxBinaryBlock, bytes)) + n)) return nullptr;
    data_any* v = Made(cursor, VxTryNewUnfilledBinary(n));  // every byte is written below
    if (v == nullptr) return nullptr;
    char* bytes = reinterpret_cast<char*>(VxAsBinary(v)->bytes);
    if (!VxUnpackBinary(pairs, bytes, p, n)) {
        VxTaskFreeData(v);
        return Fail(cursor);
    }
    return v;
}

[[gnu::always_inline]] inline data_any* ReadPackedBinary(VxReadCursor* cursor, int* at) {
    int n = 0;
    int p = 0;
    if (!VxGetInt32At(cursor, at, &n) || !VxGetInt32At(cursor, at, &p)) return nullptr;
    const char* pairs = VxTakeBytesAt(cursor, at, p);
    return pairs == nullptr ? nullptr : NewPackedBinary(cursor, pairs, p, n);
}

data_any* ReadWideString(VxReadCursor* cursor) {
    int n = 0;
    return VxGetInt32(cursor, &n) ? NewStringFromWide(cursor, n) : nullptr;
}

data_any* ReadShortWideString(VxReadCursor* cursor) {
    int n = VxGetByte(cursor);
    return n < 0 ? nullptr : NewStringFromWide(cursor, n);
}

// Reads at *at with one of the readers of the values that compact messages
// seldom hold, which read at the cursor's position: they are kept out of the
// array loop so that its frame, taken once per level of nesting, stays small.
template <data_any* (*Read)(VxReadCursor*)>
[[gnu::always_inline]] inline data_any* ReadAtCursor(VxReadCursor* cursor, int* at) {
    cursor->position = *at;
    data_any* value = Read(cursor);
    *at = cursor->position;
    return value;
}

// A nested array of count slots at *at.
[[gnu::always_inline]] inline data_any* ReadNestedArray(VxReadCursor* cursor, int* at, int count) {
    cursor->position = *at;
    data_any* array = ReadArray(cursor, count);
    *at = cursor->position;
    return array;
}

[[gnu::always_inline]] inline data_any* ReadCountedArray(VxReadCursor* cursor, int* at, bool wide) {
    int count = 0;
    if (wide) {
        if (!VxGetInt32At(cursor, at, &count)) return nullptr;
    } else {
        count = VxGetByteAt(cursor, at);
        if (count < 0) return nullptr;
    }
    return ReadNestedArray(cursor, at, count);
}

// The value whose tag, at tag_at, has just been read; its fields start at
// *at. Inlined into the array loop, so that an element costs one dispatch.
[[gnu::always_inline]] inline data_any* ReadAfterTag(VxReadCursor* cursor, int tag, int tag_at,
                                                     int* at) {
    if (tag >= VxTagSmallIntFirst && tag <= VxTagSmallIntLast) {
        return VxImmediate(tag - VxTagSmallIntFirst);
    }
    if (tag >= VxTagArray0 && tag <= VxTagArray4) {
        return ReadNestedArray(cursor, at, tag - VxTagArray0);
    }
    switch (tag) {
        case VxTagInt32:
            return ReadInt32Value(cursor, at);
        case VxTagLongString:
            return ReadAtCursor<ReadLongString>(cursor, at);
        case VxTagBinary:
            return ReadAtCursor<ReadBinary>(cursor, at);
        case VxTagLongArray:
            return ReadCountedArray(cursor, at, true);
        case VxTagLongNumber:
            return ReadAtCursor<ReadLongNumber>(cursor, at);
        case VxTagInt8: {
            int b = VxGetByteAt(cursor, at);
            return b < 0 ? nullptr : VxImmediate(static_cast<signed char>(b));
        }
        case VxTagInt16:
            return ReadInt16Value(cursor, at);
        case VxTagEmptyString:
            return NewString(cursor, "", 0);
        case VxTagSpace:
            return NewString(cursor, " ", 1);
        case VxTagShortArray:
            return ReadCountedArray(cursor, at, false);
        case VxTagShortString:
            return ReadShortString(cursor, at);
        case VxTagChar: {
            const char* c = VxTakeBytesAt(cursor, at, 1);
            return c == nullptr ? nullptr : NewString(cursor, c, 1);
        }
        case VxTagShortNumber:
            return ReadShortNumber(cursor, at);
        case VxTagRun:
            *at = tag_at;
            return TakeEmptyRun(cursor, at, 1) == 1 ? nullptr : Fail(cursor);
        case VxTagPackedBinary:
            return ReadPackedBinary(cursor, at);
        case VxTagWideString:
            return ReadAtCursor<ReadWideString>(cursor, at);
        case VxTagShortWideString:
            return ReadAtCursor<ReadShortWideString>(cursor, at);
        case VxTagMinusOne:
            return VxImmediate(-1);
        case VxTag127:
            return VxImmediate(127);
        case VxTag128:
            return VxImmediate(128);
        case VxTag256:
            return VxImmediate(256);
        case VxTag255:
            return VxImmediate(255);
        default:
            // 6 and 7 are the empty value; unknown tags read as empty too, and
            // -1 is a tag cut short (the cursor has failed).
            return nullptr;
    }
}

// The value at *at, an array with all its elements.
[[gnu::always_inline]] inline data_any* ReadValue(VxReadCursor* cursor, int* at) {
    int tag_at = *at;
    int tag = ReadTag(cursor, at);
    return ReadAfterTag(cursor, tag, tag_at, at);
}

// An array of count slots whose elements start at the cursor's position.
data_any* ReadArray(VxReadCursor* cursor, int count) {
    if (count < 0 || count > VxMaxArrayCount ||
        std::int64_t(count) > kMostSlotsPerByte * VxBytesLeft(cursor) ||
        cursor->depth >= cursor->maxDepth) {
        return Fail(cursor);
    }
    std::int64_t bytes = std::int64_t(offsetof(VxArrayBlock, slots)) + count * sizeof(data_any*);
    if (!Spend(cursor, bytes)) return nullptr;
    data_any* array = Made(cursor, VxTryNewUnfilledArray(count));  // every slot is written below
    if (array == nullptr) return nullptr;
    data_any** slots = VxAsArray(array)->slots;
    ++cursor->depth;
    int at = cursor->position;
    int i = 0;
    while (i < count) {
        if (at >= cursor->end) {
            VxFail(cursor);
            break;
        }
        // A run pair's first byte is 42, or 0 when its tag comes as a tag
        // word. Small integers, the commonest elements, are taken here too.
        int tag = static_cast<unsigned char>(cursor->data[at]);
        if (tag >= VxTagSmallIntFirst && tag <= VxTagSmallIntLast) {
            slots[i++] = VxImmediate(tag - VxTagSmallIntFirst);
            ++at;
            continue;
        }
        if (tag == VxTagRun || tag == 0) {
            int run = TakeEmptyRun(cursor, &at, count - i);
            if (run > 0) {
                std::fill_n(slots + i, run, nullptr);
                i += run;
                continue;
            }
        }
        if (tag != 0) {
            int tag_at = at++;
            slots[i++] = ReadAfterTag(cursor, tag, tag_at, &at);
        } else {
            slots[i++] = ReadValue(cursor, &at);
        }
        if (cursor->failed) break;
    }
    cursor->position = at;
    --cursor->depth;
    if (cursor->failed) {
        // Only the slots before the failure were written.
        for (int k = 0; k < i; ++k) VxTaskFreeData(slots[k]);
        VxFreeBlock(array);
        return nullptr;
    }
    return array;
}

}  // namespace

int VxUnpackBinary(const char* packed, char* destination, int packedLength, int length) {
    if (packedLength % 2 != 0) return 0;
    const auto* pair = reinterpret_cast<const unsigned char*>(packed);
    const auto* end = pair + packedLength;
    char* out = destination;
    char* const out_end = destination + length;
    for (; pair < end; pair += 2) {
        std::size_t count = pair[0];
        if (count > std::size_t(out_end - out)) return 0;
        // A short run takes one word store: the bytes it writes past the run
        // are the next runs', or the scratch bytes after the binary's.
        if (count <= 8) {
            std::uint64_t word = 0x0101010101010101ULL * pair[1];
            std::memcpy(out, &word, sizeof word);
        } else {
            std::memset(out, pair[1], count);
        }
        out += count;
    }
    if (out < out_end) std::memset(out, 0, std::size_t(out_end - out));
    return 1;
}

data_any* VxDecodeValue(VxReadCursor* cursor) {
    int at = cursor->position;
    data_any* value = ReadValue(cursor, &at);
    cursor->position = at;
    return value;
}

data_any* VxDecodeMessage(char* payload, int length, const VxLimits& limits) {
    if (payload == nullptr || length < 0) return nullptr;
    VxReadCursor cursor = VxMakeCursor(payload, length, limits);
    return VxDecodeValue(&cursor);
}
