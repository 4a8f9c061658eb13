// The allocator behind every value block, message buffer and CTqData object.
// Blocks may be released on another thread than the one that made them.
#ifndef TARQUEN_VALUE_ALLOCATOR_H
#define TARQUEN_VALUE_ALLOCATOR_H

// A block of at least bytes bytes, contents not cleared; never null. Exhausted
// memory ends with VxErrNoMemory, a negative size with VxErrBadSize.
void* VxMalloc(int bytes);
// block resized to bytes, contents kept up to the smaller size; a null block
// allocates. Never null; failures end the process as VxMalloc's do.
void* VxRealloc(void* block, int bytes);
void VxFree(void* block);  // null is ignored

#endif
