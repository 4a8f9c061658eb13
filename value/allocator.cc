#include "value/allocator.h"

#include <cstdlib>

#include "value/error.h"

void* VxMalloc(int bytes) {
    if (bytes < 0) VxError(VxErrBadSize, "VxMalloc size out of range", nullptr);
    void* block = std::malloc(bytes == 0 ? 1 : std::size_t(bytes));
    if (block == nullptr) VxError(VxErrNoMemory, "Out of memory in VxMalloc", nullptr);
    return block;
}

void* VxRealloc(void* block, int bytes) {
    if (block == nullptr) return VxMalloc(bytes);
    if (bytes < 0) VxError(VxErrBadSize, "VxRealloc size out of range", nullptr);
    void* moved = std::realloc(block, bytes == 0 ? 1 : std::size_t(bytes));
    if (moved == nullptr) VxError(VxErrNoMemory, "Out of memory in VxRealloc", nullptr);
    return moved;
}

void VxFree(void* block) { std::free(block); }
