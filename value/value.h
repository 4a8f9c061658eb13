// The value word and the Vx value library.
//
// A value is one pointer-sized word (data_any*):
//   0                    the empty value
//   low two bits 11      an immediate integer in [VxImmediateMin, VxImmediateMax]
//   anything else        the address of a block whose first 16 bits are its kind
// Every value has one owner; VxTaskFreeData releases a whole tree. Misuse ends
// the process through VxError (value/error.h), and so does exhausted memory,
// but for the VxTry... forms at the end. No function keeps shared state; a
// tree belongs to one thread at a time.
#ifndef TARQUEN_VALUE_VALUE_H
#define TARQUEN_VALUE_VALUE_H

#include <cmath>
#include <cstddef>
#include <cstdint>

#include "value/allocator.h"

// One value word. Only its address is ever used: it is never defined.
struct data_any;

// The deepest nesting of arrays that the module takes: the decoder's default
// limit and the limit of the VARIANT conversions (the outermost array is
// level 1).
constexpr int VxMaxDepth = 1024;

enum VxKind : std::uint16_t {
    VxKindDouble = 1,
    VxKindString = 2,
    VxKindArray = 8,
    VxKindEntry = 20,  // reserved: never made, refused by copy and release
    VxKindBinary = 22,
};

constexpr int VxImmediateMin = -536870912;  // -2^29
constexpr int VxImmediateMax = 536870911;   // 2^29 - 1

// Largest size of one block: a block's size must fit in a signed 32-bit int.
constexpr int VxMaxBlockBytes = 0x7FFFFFFF;

// Block layouts. Fields sit at their natural alignment after the kind code.
struct VxDoubleBlock {
    std::uint16_t kind;
    double value;
};
struct VxStringBlock {
    std::uint16_t kind;
    char text[1];  // the characters and a zero byte; the block has room for more
};
struct VxArrayBlock {
    std::uint16_t kind;
    std::uint32_t count;
    data_any* slots[1];  // count slots
};
struct VxBinaryBlock {
    std::uint16_t kind;
    std::uint32_t length;
    unsigned char bytes[1];  // length bytes
};

// Largest count or length the constructors accept, so that the block's size
// fits VxMaxBlockBytes. Larger or negative sizes end with VxErrBadSize.
constexpr int VxMaxStringLength = VxMaxBlockBytes - int(offsetof(VxStringBlock, text)) - 1;
constexpr int VxMaxBinaryLength = VxMaxBlockBytes - int(offsetof(VxBinaryBlock, bytes));
constexpr int VxMaxArrayCount =
    (VxMaxBlockBytes - int(offsetof(VxArrayBlock, slots))) / int(sizeof(data_any*));

// Word inspection. These never touch memory for the empty value or integers.
inline bool VxIsImmediate(const data_any* v) {
    return (reinterpret_cast<std::uintptr_t>(v) & 3u) == 3u;
}
// One branch for the caller, not two: whether a slot is empty or an integer
// is as random as the data (releasing a sparse array of 100,000 slots took
// 140 us with two, 103 with one).
inline bool VxIsBlock(const data_any* v) {
    return (v != nullptr) & !VxIsImmediate(v);
}
inline std::uint16_t VxBlockKind(const data_any* v) {
    return *reinterpret_cast<const std::uint16_t*>(v);
}
inline int VxImmediateValue(const data_any* v) {
    return int(reinterpret_cast<std::intptr_t>(v) >> 2);
}
// REQUIRES: n in [VxImmediateMin, VxImmediateMax].
inline data_any* VxImmediate(int n) {
    return reinterpret_cast<data_any*>((std::intptr_t(n) * 4) | 3);
}
inline VxDoubleBlock* VxAsDouble(data_any* v) {
    return reinterpret_cast<VxDoubleBlock*>(v);
}
inline VxStringBlock* VxAsString(data_any* v) {
    return reinterpret_cast<VxStringBlock*>(v);
}
inline VxArrayBlock* VxAsArray(data_any* v) {
    return reinterpret_cast<VxArrayBlock*>(v);
}
inline VxBinaryBlock* VxAsBinary(data_any* v) {
    return reinterpret_cast<VxBinaryBlock*>(v);
}

// Construction. Each returns an owned value.
data_any* VxFromInt(int n);        // immediate, or a double block outside the range
data_any* VxFromDouble(double x);  // integral values in range become immediates
data_any* VxFromBool(int flag);    // -1 for non-zero, else 0
// len -1: a copy of the whole text. len >= 0: room for len characters, filled
// from text up to its zero byte. A null text is the empty text.
data_any* VxNewString(int len, const char* text);
// A string block with room for len characters and a zero byte, which the
// caller writes (the decoder copies the wire's characters straight into it).
data_any* VxNewUnfilledString(int len);
data_any* VxNewBinary(int len, const void* bytes);  // null bytes gives zeros
// A binary block of len bytes that the caller writes itself (the decoder
// expands packed bytes straight into it); until then they hold anything. The
// block has VxBinaryScratchBytes more after them that the caller may write
// as scratch, so that a word store at any position up to the end needs no
// room check. Larger lengths end with VxErrBadSize.
constexpr int VxBinaryScratchBytes = 8;
constexpr int VxMaxUnfilledBinaryLength = VxMaxBinaryLength - VxBinaryScratchBytes;
data_any* VxNewUnfilledBinary(int len);
data_any* VxNewArray(int count);  // count empty slots
// An array block of count slots that the caller fills itself (the decoder
// writes each slot as it reads it); until then they hold anything, and the
// array must not be read or released but with VxFreeBlock.
data_any* VxNewUnfilledArray(int count);

// Type tests: 1 or 0; every test answers 0 for the empty value.
int VxIsInt(const data_any* v);
int VxIsNumber(const data_any* v);
int VxIsDouble(const data_any* v);
int VxIsString(const data_any* v);
int VxIsArray(const data_any* v);
int VxIsBinary(const data_any* v);

// Arrays. VxArraySize and VxArrayElement accept the empty value (0 slots);
// anything else that is not an array ends with VxErrNotArray.
int VxArraySize(data_any* array);
data_any* VxArrayElement(data_any* array, int index);  // lent; 0 when out of range
// Takes ownership of value, releases the slot's old occupant, grows the array
// to index + 1 slots when needed and returns the array's (possibly moved) word.
// A negative index ends with VxErrBadSize.
data_any* VxWriteArray(data_any* array, int index, data_any* value);
data_any* VxWriteArrayInt(data_any* array, int index, int n);
data_any* VxWriteArrayDouble(data_any* array, int index, double x);
data_any* VxWriteArrayBool(data_any* array, int index, int flag);
data_any* VxWriteArrayText(data_any* array, int index, const char* text);

data_any* VxTaskCopyData(data_any* v);  // independent deep copy
void VxTaskFreeData(data_any* v);       // releases the whole tree
void VxFreeBlock(data_any* v);          // releases one block, not its slots

// For code that serves clients, which must outlive a shortage: the same
// operations, for which exhausted memory is a result instead of the end of the
// process. Misuse (a size out of range, a value that is not an array) still
// ends it. Each constructor gives null when memory ran out, which no
// successful one gives.
data_any* VxTryFromInt(int n);
inline data_any* VxTryFromDouble(double x);
data_any* VxTryNewString(int len, const char* text);
inline data_any* VxTryNewUnfilledString(int len);
data_any* VxTryNewBinary(int len, const void* bytes);
inline data_any* VxTryNewUnfilledBinary(int len);
data_any* VxTryNewArray(int count);
inline data_any* VxTryNewUnfilledArray(int count);
// As VxWriteArray; null when the array had to grow and memory ran out: the
// array is then as it was and value still the caller's.
data_any* VxTryWriteArray(data_any* array, int index, data_any* value);
// 1 and a deep copy of v in *copy, or 0 when memory ran out (*copy untouched,
// nothing of the copy kept).
int VxTryTaskCopyData(data_any* v, data_any** copy);

// How the constructors make blocks, from VxMalloc (never null) or from
// VxTryMalloc (whose null passes through): Memory::Allocate is one of them.
// The tolerant constructors of blocks that the caller fills are inline, as
// the decoder makes nearly every block with them (the double makers always,
// which GCC kept out of line otherwise); the rest are in value.cc. Sizes out
// of range end with VxBadSize.

// Ends the process with VxErrBadSize and message.
[[noreturn]] void VxBadSize(const char* message);

inline int VxArrayBlockBytes(int count) {
    return int(offsetof(VxArrayBlock, slots)) + count * int(sizeof(data_any*));
}

template <class Memory>
[[gnu::always_inline]] inline data_any* VxMakeDoubleBlock(double x) {
    auto* block = static_cast<VxDoubleBlock*>(Memory::Allocate(sizeof(VxDoubleBlock)));
    if (block == nullptr) return nullptr;
    block->kind = VxKindDouble;
    block->value = x;
    return reinterpret_cast<data_any*>(block);
}

template <class Memory>
[[gnu::always_inline]] inline data_any* VxMakeFromDouble(double x) {
    // NaN fails both comparisons and so stays a double.
    if (x >= double(VxImmediateMin) && x <= double(VxImmediateMax) && x == std::trunc(x)) {
        return VxImmediate(int(x));
    }
    return VxMakeDoubleBlock<Memory>(x);
}

template <class Memory>
data_any* VxMakeUnfilledString(int len) {
    if (len < 0 || len > VxMaxStringLength) VxBadSize("VxNewString length out of range");
    auto* block =
        static_cast<VxStringBlock*>(Memory::Allocate(int(offsetof(VxStringBlock, text)) + len + 1));
    if (block == nullptr) return nullptr;
    block->kind = VxKindString;
    return reinterpret_cast<data_any*>(block);
}

// A binary block of len bytes and extra bytes after them.
// REQUIRES: 0 <= len, len + extra <= VxMaxBinaryLength.
template <class Memory>
data_any* VxMakeBinaryBlock(int len, int extra) {
    auto* block = static_cast<VxBinaryBlock*>(
        Memory::Allocate(int(offsetof(VxBinaryBlock, bytes)) + len + extra));
    if (block == nullptr) return nullptr;
    block->kind = VxKindBinary;
    block->length = std::uint32_t(len);
    return reinterpret_cast<data_any*>(block);
}

template <class Memory>
data_any* VxMakeUnfilledBinary(int len) {
    if (len < 0 || len > VxMaxUnfilledBinaryLength) VxBadSize("VxNewBinary length out of range");
    return VxMakeBinaryBlock<Memory>(len, VxBinaryScratchBytes);
}

template <class Memory>
data_any* VxMakeUnfilledArray(int count) {
    if (count < 0 || count > VxMaxArrayCount) VxBadSize("VxNewArray count out of range");
    auto* block = static_cast<VxArrayBlock*>(Memory::Allocate(VxArrayBlockBytes(count)));
    if (block == nullptr) return nullptr;
    block->kind = VxKindArray;
    block->count = std::uint32_t(count);
    return reinterpret_cast<data_any*>(block);
}

struct VxTolerantMemory {
    static void* Allocate(int bytes) { return VxTryMalloc(bytes); }
};

inline data_any* VxTryFromDouble(double x) {
    return VxMakeFromDouble<VxTolerantMemory>(x);
}
inline data_any* VxTryNewUnfilledString(int len) {
    return VxMakeUnfilledString<VxTolerantMemory>(len);
}
inline data_any* VxTryNewUnfilledBinary(int len) {
    return VxMakeUnfilledBinary<VxTolerantMemory>(len);
}
inline data_any* VxTryNewUnfilledArray(int count) {
    return VxMakeUnfilledArray<VxTolerantMemory>(count);
}

#endif
