// Test-only access to the allocator (value/allocator.h); the module never
// uses it.
#ifndef TARQUEN_VALUE_ALLOCATOR_TEST_HELPER_H
#define TARQUEN_VALUE_ALLOCATOR_TEST_HELPER_H

class VxAllocatorTestHelper {
  public:
    // The size that block was last allocated or resized to, as asked for.
    // REQUIRES: block is a live block of VxMalloc or VxRealloc.
    static int BlockBytes(const void* block);

    // While fail is true, every request that the allocator makes to the C
    // library fails as it does when memory is exhausted (small blocks reach
    // the C library only when their class has no free block left). Thread
    // safe.
    static void FailSystemRequests(bool fail);
};

#endif
