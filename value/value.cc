#include "value/value.h"

#include <cstring>

#include "value/allocator.h"
#include "value/error.h"

namespace {

// Where blocks come from: the library's own operations end the process when
// memory is exhausted (VxMalloc never gives null, so the checks of the block
// makers fold away for them); the VxTry... forms get null and hand it on.
struct Fatal {
    static void* Allocate(int bytes) { return VxMalloc(bytes); }
    static void* Resize(void* block, int bytes) { return VxRealloc(block, bytes); }
};
struct Tolerant : VxTolerantMemory {
    static void* Resize(void* block, int bytes) { return VxTryRealloc(block, bytes); }
};

// The block test comes first because reading the kind dereferences the word. The empty value fails
// it too, so callers that accept an empty array must handle null before calling.
VxArrayBlock* ArrayOrDie(data_any* v, const char* message) {
    if (!VxIsBlock(v) || VxBlockKind(v) != VxKindArray) VxError(VxErrNotArray, message, nullptr);
    return VxAsArray(v);
}

bool IsKind(const data_any* v, std::uint16_t kind) {
    return VxIsBlock(v) && VxBlockKind(v) == kind;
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

template <class Memory>
data_any* FromInt(int n) {
    if (n >= VxImmediateMin && n <= VxImmediateMax) return VxImmediate(n);
    return VxMakeDoubleBlock<Memory>(double(n));
}

template <class Memory>
data_any* NewString(int len, const char* text) {
    if (text == nullptr) text = "";
    std::size_t copy = 0;
    if (len == -1) {
        copy = std::strlen(text);
        if (copy > std::size_t(VxMaxStringLength)) VxBadSize("VxNewString length out of range");
        len = int(copy);
    } else if (len >= 0) {
        copy = strnlen(text, std::size_t(len));
    }
    data_any* string = VxMakeUnfilledString<Memory>(len);
    if (string == nullptr) return nullptr;
    char* room = VxAsString(string)->text;
    std::memcpy(room, text, copy);
    room[copy] = '\0';
    room[len] = '\0';
    return string;
}

template <class Memory>
data_any* NewBinary(int len, const void* bytes) {
    if (len < 0 || len > VxMaxBinaryLength) VxBadSize("VxNewBinary length out of range");
    data_any* binary = VxMakeBinaryBlock<Memory>(len, 0);
    if (binary == nullptr) return nullptr;
    if (bytes != nullptr) {
        std::memcpy(VxAsBinary(binary)->bytes, bytes, std::size_t(len));
    } else {
        std::memset(VxAsBinary(binary)->bytes, 0, std::size_t(len));
    }
    return binary;
}

template <class Memory>
data_any* NewArray(int count) {
    data_any* array = VxMakeUnfilledArray<Memory>(count);
    if (array == nullptr) return nullptr;
    std::memset(VxAsArray(array)->slots, 0, std::size_t(count) * sizeof(data_any*));
    return array;
}

// The array's word after the write, or null (array unchanged, value not
// taken) when it had to grow and memory ran out.
template <class Memory>
data_any* WriteArray(data_any* array, int index, data_any* value) {
    VxArrayBlock* block = ArrayOrDie(array, "VxWriteArray arg is not an array");
    if (index < 0 || index >= VxMaxArrayCount) VxBadSize("VxWriteArray index out of range");
    if (std::uint32_t(index) >= block->count) {
        std::uint32_t old_count = block->count;
        block = static_cast<VxArrayBlock*>(Memory::Resize(block, VxArrayBlockBytes(index + 1)));
        if (block == nullptr) return nullptr;
        std::memset(&block->slots[old_count], 0,
                    (std::size_t(index) + 1 - old_count) * sizeof(data_any*));
        block->count = std::uint32_t(index) + 1;
    }
    // Storing a slot's own occupant again must not release it first.
    if (block->slots[index] != value) {
        VxTaskFreeData(block->slots[index]);
        block->slots[index] = value;
    }
    return reinterpret_cast<data_any*>(block);
}

// A deep copy of v. A block's copy is never null but when memory ran out;
// nothing of the copy is kept then.
template <class Memory>
data_any* CopyTree(data_any* v) {
    if (!VxIsBlock(v)) return v;
    switch (VxBlockKind(v)) {
        case VxKindDouble:
            return VxMakeDoubleBlock<Memory>(VxAsDouble(v)->value);
        case VxKindString:
            return NewString<Memory>(-1, VxAsString(v)->text);
        case VxKindBinary:
            return NewBinary<Memory>(int(VxAsBinary(v)->length), VxAsBinary(v)->bytes);
        case VxKindArray: {
            VxArrayBlock* source = VxAsArray(v);
            data_any* copy = NewArray<Memory>(int(source->count));
            if (copy == nullptr) return nullptr;
            for (std::uint32_t i = 0; i < source->count; ++i) {
                data_any* slot = source->slots[i];
                if (!VxIsBlock(slot)) {
                    VxAsArray(copy)->slots[i] = slot;
                    continue;
                }
                // The slots not yet copied are still empty, so the release
                // meets only what was copied.
                data_any* copied = CopyTree<Memory>(slot);
                if (copied == nullptr) {
                    VxTaskFreeData(copy);
                    return nullptr;
                }
                VxAsArray(copy)->slots[i] = copied;
            }
            return copy;
        }
        case VxKindEntry:
            VxError(VxErrBadBlock, "Attempted to VxFreeData an entry block", nullptr);
        default:
            VxError(VxErrBadBlock, "VxTaskCopyData of non-Orn data", nullptr);
    }
}

}  // namespace

void VxBadSize(const char* message) {
    VxError(VxErrBadSize, message, nullptr);
}

data_any* VxFromInt(int n) {
    return FromInt<Fatal>(n);
}
data_any* VxFromDouble(double x) {
    return VxMakeFromDouble<Fatal>(x);
}
data_any* VxFromBool(int flag) {
    return VxImmediate(flag != 0 ? -1 : 0);
}
data_any* VxNewString(int len, const char* text) {
    return NewString<Fatal>(len, text);
}
data_any* VxNewUnfilledString(int len) {
    return VxMakeUnfilledString<Fatal>(len);
}
data_any* VxNewBinary(int len, const void* bytes) {
    return NewBinary<Fatal>(len, bytes);
}
data_any* VxNewUnfilledBinary(int len) {
    return VxMakeUnfilledBinary<Fatal>(len);
}
data_any* VxNewArray(int count) {
    return NewArray<Fatal>(count);
}
data_any* VxNewUnfilledArray(int count) {
    return VxMakeUnfilledArray<Fatal>(count);
}

data_any* VxTryFromInt(int n) {
    return FromInt<Tolerant>(n);
}
data_any* VxTryNewString(int len, const char* text) {
    return NewString<Tolerant>(len, text);
}
data_any* VxTryNewBinary(int len, const void* bytes) {
    return NewBinary<Tolerant>(len, bytes);
}
data_any* VxTryNewArray(int count) {
    return NewArray<Tolerant>(count);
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

data_any* VxWriteArray(data_any* array, int index, data_any* value) {
    return WriteArray<Fatal>(array, index, value);
}
data_any* VxTryWriteArray(data_any* array, int index, data_any* value) {
    return WriteArray<Tolerant>(array, index, value);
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

data_any* VxTaskCopyData(data_any* v) {
    return CopyTree<Fatal>(v);
}
int VxTryTaskCopyData(data_any* v, data_any** copy) {
    data_any* copied = CopyTree<Tolerant>(v);
    if (copied == nullptr && VxIsBlock(v)) return 0;
    *copy = copied;
    return 1;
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
