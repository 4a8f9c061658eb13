/*
 * Sizes a value tree depth first, charging each block for its header, its contents and a fixed
 * overhead.
 */
#include "listener/tree_bytes.h"

#include <cstddef>
#include <cstring>

#include "wire/read_cursor.h"

std::int64_t TqStringBytes(std::int64_t length) {
    // The 1 is for the terminating NUL: a length of 5 counts 6 bytes of text after the header.
    return std::int64_t(offsetof(VxStringBlock, text)) + length + 1 + VxBlockOverheadBytes;
}

std::int64_t TqTreeBytes(data_any* value) {
    if (!VxIsBlock(value)) return 0;
    switch (VxBlockKind(value)) {
        case VxKindDouble:
            return std::int64_t(sizeof(VxDoubleBlock)) + VxBlockOverheadBytes;
        case VxKindString:
            return TqStringBytes(std::int64_t(std::strlen(VxAsString(value)->text)));
        case VxKindBinary:
            return std::int64_t(offsetof(VxBinaryBlock, bytes)) + VxAsBinary(value)->length +
                   VxBlockOverheadBytes;
        case VxKindArray: {
            VxArrayBlock* array = VxAsArray(value);
            // The count is widened to 64 bits before multiplying, so a large array cannot wrap the
            // product. With 8-byte pointers, 3 slots add 24 bytes here, even when they hold
            // integers, which add nothing in the loop.
            std::int64_t bytes = std::int64_t(offsetof(VxArrayBlock, slots)) +
                                 std::int64_t(array->count) * std::int64_t(sizeof(data_any*)) +
                                 VxBlockOverheadBytes;
            for (std::uint32_t i = 0; i < array->count; ++i) bytes += TqTreeBytes(array->slots[i]);
            return bytes;
        }
        default:
            return 0;
    }
}
