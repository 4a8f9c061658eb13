// The allocator behind every value block, message buffer and CTqData object.
// Every function is thread safe; a block may be released on another thread
// than the one that made it.
#ifndef TARQUEN_VALUE_ALLOCATOR_H
#define TARQUEN_VALUE_ALLOCATOR_H

// A block of at least bytes bytes, contents not cleared; never null. Exhausted
// memory ends the process through VxError with VxErrNoMemory and "Out of
// memory in VxMalloc", a negative size with VxErrBadSize.
[[gnu::returns_nonnull]] void* VxMalloc(int bytes);
// block resized to bytes (it may move), contents kept up to the smaller size;
// a null block gives a new block. Never null; exhausted memory ends
// with VxErrNoMemory and "Out of memory in VxRealloc" (the old block is left
// as it was), a negative size with VxErrBadSize.
[[gnu::returns_nonnull]] void* VxRealloc(void* block, int bytes);
// Returns block to the allocator; null is ignored. Never allocates, so it
// never fails.
void VxFree(void* block);

// The same two for code that serves clients, which must outlive a shortage:
// exhausted memory gives null instead of ending the process (VxTryRealloc then
// leaves the block as it was). A negative size still ends it (VxErrBadSize).
void* VxTryMalloc(int bytes);
void* VxTryRealloc(void* block, int bytes);

// For a thread that has nothing to do: when the C library holds much memory
// free (large blocks released after a burst stay in its heap), gives it back
// to the system. Looks at most once a second, and costs an atomic read
// otherwise. Thread safe.
void VxTrimWhenIdle();

#endif
