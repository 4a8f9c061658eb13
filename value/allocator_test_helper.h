// Test-only access to the allocator (value/allocator.h); the module never
// uses it.
#ifndef TARQUEN_VALUE_ALLOCATOR_TEST_HELPER_H
#define TARQUEN_VALUE_ALLOCATOR_TEST_HELPER_H

#include <cstddef>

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
    // From now on, requests to the C library for more than bytes fail, as
    // when what is left is too little for a large block; SIZE_MAX ends that.
    // A large block is one request, its 8-byte header included; small blocks
    // come in slabs of 64 KiB, and under AddressSanitizer one by one as large
    // ones do. Thread safe.
    static void FailSystemRequestsOver(std::size_t bytes);
};

#endif
