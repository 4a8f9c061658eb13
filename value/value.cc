/*
 * Builds, inspects, changes, copies and releases value trees. Constructors check sizes before
 * allocating, then stamp the kind that later dispatch relies on; small integers and the empty
 * value live in the word itself and need no block. Arrays own what their slots hold, so copying
 * and releasing recurse through them, while a write may move the array and hands back its current
 * word. Bad sizes, wrong types and refused kinds end the process, so callers get no error result
 * to test.
 */
#include "value/value.h"

#include <cmath>
#include <cstring>

#include "value/allocator.h"
#include "value/error.h"

namespace {

[[noreturn]] void BadSize(const char* message) {
    VxError(VxErrBadSize, message, nullptr);
}

// The sum is done in int, so count must already be within VxMaxArrayCount. With 8-byte pointers
// the slots start at offset 8, and 3 slots take 8 + 3 * 8 = 32 bytes.
int ArrayBlockBytes(int count) {
    return int(offsetof(VxArrayBlock, slots)) + count * int(sizeof(data_any*));
}

data_any* NewDoubleBlock(double x) {
    auto* block = static_cast<VxDoubleBlock*>(VxMalloc(sizeof(VxDoubleBlock)));
    block->kind = VxKindDouble;
    block->value = x;
    return reinterpret_cast<data_any*>(block);
}

// The block test comes first because reading the kind dereferences the word. The empty value fails
// it too, so callers that accept an empty array must handle null before calling.
VxArrayBlock* ArrayOrDie(data_any* v, const char* message) {
    if (!VxIsBlock(v) || VxBlockKind(v) != VxKindArray) VxError(VxErrNotArray, message, nullptr);
    return VxAsArray(v);
}

bool IsKind(const data_any* v, std::uint16_t kind) {
    return VxIsBlock(v) && VxBlockKind(v) == kind;
}

// A binary block of len bytes and extra bytes after them.
// REQUIRES: 0 <= len, len + extra <= VxMaxBinaryLength.
data_any* NewBinaryBlock(int len, int extra) {
    auto* block =
        static_cast<VxBinaryBlock*>(VxMalloc(int(offsetof(VxBinaryBlock, bytes)) + len + extra));
    block->kind = VxKindBinary;
    // Only len is recorded; the extra bytes are not part of the value and are not copied with it.
    block->length = std::uint32_t(len);
    return reinterpret_cast<data_any*>(block);
}

[[noreturn]] void FreeingAnEntry() {
    VxError(VxErrBadBlock, "Attempted to VxTaskFreeData an entry block", nullptr);
}

// Slots go before the block that holds them, since the loop still reads count and slots. Recursion
// goes as deep as the arrays are nested.
void FreeArray(VxArrayBlock* block) {
    // Empty and integer slots own nothing; leaves are released here, so
    // only nested arrays cost a call.
    for (std::uint32_t i = 0; i < block->count; ++i) {
        data_any* slot = block->slots[i];
        if (!VxIsBlock(slot)) continue;
        switch (VxBlockKind(slot)) {
            case VxKindArray:
                FreeArray(VxAsArray(slot));
                break;
            case VxKindEntry:
                // Does not return, so control cannot fall into the default case.
                FreeingAnEntry();
            default:
                VxFree(slot);
                break;
        }
    }
    VxFree(block);
}

}  // namespace

// 536870911 fits in the word; 536870912 becomes a double block, which VxIsInt answers with 0.
data_any* VxFromInt(int n) {
    if (n >= VxImmediateMin && n <= VxImmediateMax) return VxImmediate(n);
    return NewDoubleBlock(double(n));
}

// 3.0 becomes the immediate 3 and 3.5 a block. Negative zero equals its truncation, so it becomes
// plain 0 and loses its sign. The range test must precede the cast to int, which is undefined for
// values int cannot hold.
data_any* VxFromDouble(double x) {
    // NaN fails both comparisons and so stays a double.
    if (x >= double(VxImmediateMin) && x <= double(VxImmediateMax) && x == std::trunc(x)) {
        return VxImmediate(int(x));
    }
    return NewDoubleBlock(x);
}

// False is the immediate 0, a non-null word, so it stays distinct from the empty value.
data_any* VxFromBool(int flag) {
    return VxImmediate(flag != 0 ? -1 : 0);
}

data_any* VxNewUnfilledString(int len) {
    if (len < 0 || len > VxMaxStringLength) BadSize("VxNewString length out of range");
    auto* block =
        static_cast<VxStringBlock*>(VxMalloc(int(offsetof(VxStringBlock, text)) + len + 1));
    block->kind = VxKindString;
    return reinterpret_cast<data_any*>(block);
}

// A len below -1 matches neither branch and is rejected by VxNewUnfilledString before anything is
// copied.
data_any* VxNewString(int len, const char* text) {
    if (text == nullptr) text = "";
    std::size_t copy = 0;
    if (len == -1) {
        copy = std::strlen(text);
        // Checked while still a size_t, because narrowing a huge length to int first could make it
        // look valid.
        if (copy > std::size_t(VxMaxStringLength)) BadSize("VxNewString length out of range");
        len = int(copy);
    } else if (len >= 0) {
        // Reads at most len characters, so text needs no zero byte when it has at least that many.
        copy = strnlen(text, std::size_t(len));
    }
    data_any* string = VxNewUnfilledString(len);
    char* room = VxAsString(string)->text;
    std::memcpy(room, text, copy);
    // With len 5 and "abc", zeros go to positions 3 and 5: the first ends the text, the second
    // closes the full room. Position 4 stays unset.
    room[copy] = '\0';
    room[len] = '\0';
    return string;
}

data_any* VxNewUnfilledBinary(int len) {
    if (len < 0 || len > VxMaxUnfilledBinaryLength) BadSize("VxNewBinary length out of range");
    return NewBinaryBlock(len, VxBinaryScratchBytes);
}

data_any* VxNewBinary(int len, const void* bytes) {
    if (len < 0 || len > VxMaxBinaryLength) BadSize("VxNewBinary length out of range");
    data_any* binary = NewBinaryBlock(len, 0);
    if (bytes != nullptr) {
        std::memcpy(VxAsBinary(binary)->bytes, bytes, std::size_t(len));
    } else {
        std::memset(VxAsBinary(binary)->bytes, 0, std::size_t(len));
    }
    return binary;
}

data_any* VxNewUnfilledArray(int count) {
    if (count < 0 || count > VxMaxArrayCount) BadSize("VxNewArray count out of range");
    auto* block = static_cast<VxArrayBlock*>(VxMalloc(ArrayBlockBytes(count)));
    block->kind = VxKindArray;
    block->count = std::uint32_t(count);
    return reinterpret_cast<data_any*>(block);
}

data_any* VxNewArray(int count) {
    data_any* array = VxNewUnfilledArray(count);
    // Zeroed slots are null words, which is the empty value, so the array can be read or released
    // at once.
    std::memset(VxAsArray(array)->slots, 0, std::size_t(count) * sizeof(data_any*));
    return array;
}

int VxIsInt(const data_any* v) {
    return VxIsImmediate(v) ? 1 : 0;
}
int VxIsNumber(const data_any* v) {
    return VxIsImmediate(v) || IsKind(v, VxKindDouble) ? 1 : 0;
}
int VxIsDouble(const data_any* v) {
    return IsKind(v, VxKindDouble) ? 1 : 0;
}
int VxIsString(const data_any* v) {
    return IsKind(v, VxKindString) ? 1 : 0;
}
int VxIsArray(const data_any* v) {
    return IsKind(v, VxKindArray) ? 1 : 0;
}
int VxIsBinary(const data_any* v) {
    return IsKind(v, VxKindBinary) ? 1 : 0;
}

int VxArraySize(data_any* array) {
    if (array == nullptr) return 0;
    return int(ArrayOrDie(array, "VxArraySize arg is not an array")->count);
}

data_any* VxArrayElement(data_any* array, int index) {
    if (array == nullptr) return nullptr;
    VxArrayBlock* block = ArrayOrDie(array, "VxArrayElement arg is not an array");
    // Compared unsigned, so a negative index is out of range as well.
    return std::uint32_t(index) < block->count ? block->slots[index] : nullptr;
}

// The old array word must not be used after this call, since growing may move the block; callers
// keep the result. Unlike the readers, this does not accept the empty value as an array.
data_any* VxWriteArray(data_any* array, int index, data_any* value) {
    VxArrayBlock* block = ArrayOrDie(array, "VxWriteArray arg is not an array");
    if (index < 0 || index >= VxMaxArrayCount) BadSize("VxWriteArray index out of range");
    if (std::uint32_t(index) >= block->count) {
        std::uint32_t old_count = block->count;
        block = static_cast<VxArrayBlock*>(VxRealloc(block, ArrayBlockBytes(index + 1)));
        // New slots must be cleared before the release below, which would otherwise follow
        // leftover bytes as an address. Writing index 5 into an array of 2 clears slots 2 to 5,
        // that is 5 + 1 - 2 = 4 slots.
        std::memset(&block->slots[old_count], 0,
                    (std::size_t(index) + 1 - old_count) * sizeof(data_any*));
        block->count = std::uint32_t(index) + 1;
    }
    // Storing a slot's own occupant again must not release it first.
    if (block->slots[index] != value) {
        // The old occupant's whole tree goes, so value must not be a part of it.
        VxTaskFreeData(block->slots[index]);
        block->slots[index] = value;
    }
    return reinterpret_cast<data_any*>(block);
}

// The array takes over any block made for the number, so the caller has only the returned array
// word to keep. The three writers below work the same way.
data_any* VxWriteArrayInt(data_any* array, int index, int n) {
    return VxWriteArray(array, index, VxFromInt(n));
}
data_any* VxWriteArrayDouble(data_any* array, int index, double x) {
    return VxWriteArray(array, index, VxFromDouble(x));
}
data_any* VxWriteArrayBool(data_any* array, int index, int flag) {
    return VxWriteArray(array, index, VxFromBool(flag));
}
data_any* VxWriteArrayText(data_any* array, int index, const char* text) {
    return VxWriteArray(array, index, VxNewString(-1, text));
}

// Integers and the empty value own no memory, so the same word serves as its own copy.
data_any* VxTaskCopyData(data_any* v) {
    if (!VxIsBlock(v)) return v;
    switch (VxBlockKind(v)) {
        case VxKindDouble:
            return NewDoubleBlock(VxAsDouble(v)->value);
        case VxKindString:
            // Measures the text again, so the copy stops at the first zero byte and has no spare
            // room after it.
            return VxNewString(-1, VxAsString(v)->text);
        case VxKindBinary:
            // Goes by the stored length, so zero bytes inside the data are kept.
            return VxNewBinary(int(VxAsBinary(v)->length), VxAsBinary(v)->bytes);
        case VxKindArray: {
            VxArrayBlock* source = VxAsArray(v);
            data_any* copy = VxNewArray(int(source->count));
            for (std::uint32_t i = 0; i < source->count; ++i) {
                data_any* slot = source->slots[i];
                // Each nested block gets its own copy, so the two trees share no memory and can be
                // released separately.
                VxAsArray(copy)->slots[i] = VxIsBlock(slot) ? VxTaskCopyData(slot) : slot;
            }
            return copy;
        }
        case VxKindEntry:
            VxError(VxErrBadBlock, "Attempted to VxFreeData an entry block", nullptr);
        default:
            VxError(VxErrBadBlock, "VxTaskCopyData of non-Orn data", nullptr);
    }
}

// Must run once per tree: nested values go with their array, and a word lent by VxArrayElement is
// still owned by it.
void VxTaskFreeData(data_any* v) {
    if (!VxIsBlock(v)) return;
    switch (VxBlockKind(v)) {
        case VxKindArray:
            FreeArray(VxAsArray(v));
            break;
        case VxKindEntry:
            FreeingAnEntry();
        default:
            VxFree(v);
            break;
    }
}

// Never reads the kind or the slots, so it suits an array whose slots are partly unwritten; the
// values already stored must be released separately.
void VxFreeBlock(data_any* v) {
    if (VxIsBlock(v)) VxFree(v);
}
