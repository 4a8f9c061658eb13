// Size classes with per-thread caches. Small blocks come from per-thread free
// lists without a lock. A thread that releases more than it makes (a worker
// releasing a connection thread's requests) fills its list; a full list of 128
// is set aside, and a second full one goes to the class's central list, from
// which a thread that runs short takes a whole batch. So blocks released on
// another thread than their maker's flow back at the cost of one lock per 128.
// A thread's first take of a class is only 16 blocks (split off a batch, the
// one walk of a list), so the many threads that make few blocks (idle
// connections) hold little. A thread's lists go back to the central lists
// when it ends. Each block has an 8-byte header with its class and size;
// blocks too large for a class are the C library's, behind the same header.
// Memory of small blocks is kept for reuse, never returned.
//
// Release never allocates: free blocks are linked through their own memory,
// and so are the batches of a central list, so VxFree cannot run out of
// memory and never reports. Exhausted memory surfaces only where a slab or a
// large block is asked of the C library: VxMalloc and VxRealloc report it,
// VxTryMalloc and VxTryRealloc give null.
//
// Under AddressSanitizer every block is the C library's, so that its redzones,
// quarantine and leak checks keep seeing each value block.
#include "value/allocator.h"

#include <malloc.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "base/mutex.h"
#include "value/allocator_test_helper.h"
#include "value/error.h"

// AddressSanitizer keeps its own books on the C library's blocks.
#if defined(__SANITIZE_ADDRESS__)
#define TQ_ALLOCATOR_UNDER_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define TQ_ALLOCATOR_UNDER_ASAN 1
#endif
#endif

namespace {

#ifdef TQ_ALLOCATOR_UNDER_ASAN
constexpr bool kSizeClasses = false;
#else
constexpr bool kSizeClasses = true;
#endif

constexpr int kHeaderBytes = 8;
constexpr int kGranule = 8;
// Blocks of up to this many bytes, header included, have a size class.
constexpr int kLargestSmall = 512;
constexpr int kClasses = kLargestSmall / kGranule + 1;  // class c: blocks of c * kGranule bytes
constexpr std::uint32_t kLargeClass = 0xFFFFFFFF;
// Blocks move between a thread and the central lists in batches of this many.
constexpr int kBatch = 128;
constexpr int kFirstBatch = 16;
constexpr int kSlabBytes = 64 * 1024;

constexpr const char kMallocFailed[] = "Out of memory in VxMalloc";
constexpr const char kReallocFailed[] = "Out of memory in VxRealloc";

// A live block's header.
struct Header {
    std::uint32_t sizeClass;
    std::int32_t bytes;  // as asked for
};

// A free block's payload: the link to the next free block of its list. The
// first block of a batch kept in a central list also links to the next batch
// there, and its header's bytes field holds the batch's length.
struct FreeBlock {
    FreeBlock* next;
    FreeBlock* nextBatch;
};

Header* HeaderOf(void* block) {
    return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeaderBytes);
}

// A list of free blocks of one class and its length.
struct Batch {
    FreeBlock* head;
    int count;
};

// Batches of one class shared by all threads, a stack linked through the
// batches' first blocks. Its lock is a leaf: nothing else is taken under it.
struct Central {
    CTqMutex lock;
    FreeBlock* batches TQ_GUARDED_BY(lock) = nullptr;
};
// Never destroyed: detached threads may still make and release blocks while
// the process exits.
Central& CentralOf(int c) {
    static Central* const central = new Central[kClasses];
    return central[c];
}

// Per thread and class: the list blocks are taken from and released to, and a
// full batch set aside, so that a thread that makes and releases about as
// many blocks rarely touches the central list.
struct ThreadLists {
    Batch current;
    Batch spare;
    bool used;  // a batch was taken before: take whole ones from now on
};

// Plain data, so that each access is a plain thread-local access.
struct ThreadCache {
    ThreadLists lists[kClasses];
    bool armed;  // the flusher below will run at thread exit
    bool gone;   // the flusher ran: the thread uses the central lists only
};
thread_local ThreadCache t_cache;

// Set by VxAllocatorTestHelper: requests to the C library for more than this
// many bytes fail.
constexpr std::size_t kNoFailures = SIZE_MAX;
std::atomic<std::size_t> g_failRequestsOver{kNoFailures};

// The C library's realloc (malloc for a null base), the allocator's only
// source of memory.
void* SystemResize(void* base, std::size_t bytes) {
    if (bytes > g_failRequestsOver.load(std::memory_order_relaxed)) return nullptr;
    return std::realloc(base, bytes);
}

// What a failed request does: failure is the report that ends the process,
// or null for the tolerant forms, whose caller then gets null.
void* OutOfMemory(const char* failure) {
    if (failure != nullptr) VxError(VxErrNoMemory, failure, nullptr);
    return nullptr;
}

// REQUIRES: batch not empty.
void Keep(Central& central, Batch batch) TQ_REQUIRES(central.lock) {
    HeaderOf(batch.head)->bytes = batch.count;
    batch.head->nextBatch = central.batches;
    central.batches = batch.head;
}

// REQUIRES: a batch kept.
Batch Unkeep(Central& central) TQ_REQUIRES(central.lock) {
    FreeBlock* head = central.batches;
    central.batches = head->nextBatch;
    return Batch{head, HeaderOf(head)->bytes};
}

void GiveBatch(int c, Batch batch) {
    if (batch.head == nullptr) return;
    Central& central = CentralOf(c);
    CTqLockGuard<CTqMutex> hold(central.lock);
    Keep(central, batch);
}

// A slab cut into batches of class c: the first is returned, the rest kept in
// central. An empty batch when memory is exhausted and failure is null (see
// OutOfMemory).
Batch CarveSlab(Central& central, int c, const char* failure) TQ_REQUIRES(central.lock) {
    std::size_t block_bytes = std::size_t(c) * kGranule;
    std::size_t batch_bytes = block_bytes * kBatch;
    std::size_t batches = kSlabBytes / batch_bytes > 0 ? kSlabBytes / batch_bytes : 1;
    auto* slab = static_cast<char*>(SystemResize(nullptr, batch_bytes * batches));
    if (slab == nullptr) {
        OutOfMemory(failure);
        return Batch{nullptr, 0};
    }
    Batch first{nullptr, 0};
    for (std::size_t k = 0; k < batches; ++k) {
        char* base = slab + k * batch_bytes;
        for (int i = 0; i < kBatch; ++i) {
            auto* block = reinterpret_cast<FreeBlock*>(base + i * block_bytes + kHeaderBytes);
            block->next =
                i + 1 < kBatch
                    ? reinterpret_cast<FreeBlock*>(reinterpret_cast<char*>(block) + block_bytes)
                    : nullptr;
        }
        Batch batch{reinterpret_cast<FreeBlock*>(base + kHeaderBytes), kBatch};
        if (k == 0) {
            first = batch;
        } else {
            Keep(central, batch);
        }
    }
    return first;
}

// At most most blocks of class c from the central list, or from a new slab; a
// longer batch is split and its rest kept there. Empty as CarveSlab's can be.
Batch TakeBatch(int c, int most, const char* failure) {
    Central& central = CentralOf(c);
    CTqLockGuard<CTqMutex> hold(central.lock);
    Batch batch = central.batches == nullptr ? CarveSlab(central, c, failure) : Unkeep(central);
    if (batch.count <= most) return batch;
    FreeBlock* last = batch.head;
    for (int i = 1; i < most; ++i) last = last->next;
    Keep(central, Batch{last->next, batch.count - most});
    last->next = nullptr;
    return Batch{batch.head, most};
}

// At thread exit every cached block goes back to the central lists.
struct CacheFlusher {
    ~CacheFlusher() {
        for (int c = 1; c < kClasses; ++c) {
            GiveBatch(c, t_cache.lists[c].current);
            GiveBatch(c, t_cache.lists[c].spare);
            t_cache.lists[c] = ThreadLists{{nullptr, 0}, {nullptr, 0}, true};
        }
        t_cache.gone = true;
    }
};
thread_local CacheFlusher t_flusher;

void* Hand(FreeBlock* block, int c, int bytes) {
    Header* header = HeaderOf(block);
    header->sizeClass = std::uint32_t(c);
    header->bytes = bytes;
    return block;
}

FreeBlock* Pop(Batch* batch) {
    FreeBlock* block = batch->head;
    batch->head = block->next;
    batch->count -= 1;
    return block;
}

[[gnu::noinline]] void* RefillAndTake(int c, int bytes, const char* failure) {
    ThreadCache& cache = t_cache;
    ThreadLists& lists = cache.lists[c];
    if (lists.spare.head != nullptr) {
        lists.current = lists.spare;
        lists.spare = Batch{nullptr, 0};
        return Hand(Pop(&lists.current), c, bytes);
    }
    // A thread's first batch of a class is small, so that the many threads
    // that make only a few blocks (idle connections) hold little.
    Batch batch = TakeBatch(c, lists.used ? kBatch : kFirstBatch, failure);
    if (batch.head == nullptr) return nullptr;
    lists.used = true;
    FreeBlock* block = Pop(&batch);
    if (cache.gone) {
        GiveBatch(c, batch);
    } else {
        if (!cache.armed) {
            cache.armed = true;
            (void)&t_flusher;  // arms the flusher's destructor for this thread
        }
        lists.current = batch;
    }
    return Hand(block, c, bytes);
}

void* SmallBlock(int c, int bytes, const char* failure) {
    Batch& current = t_cache.lists[c].current;
    if (current.head == nullptr) return RefillAndTake(c, bytes, failure);
    return Hand(Pop(&current), c, bytes);
}

// A full list becomes the spare; a spare already there goes to the central list.
[[gnu::noinline]] void SetAsideFullList(int c) {
    ThreadLists& lists = t_cache.lists[c];
    GiveBatch(c, lists.spare);
    lists.spare = lists.current;
    lists.current = Batch{nullptr, 0};
}

void ReleaseSmall(void* payload, int c) {
    auto* block = static_cast<FreeBlock*>(payload);
    ThreadCache& cache = t_cache;
    if (cache.gone) {
        block->next = nullptr;
        GiveBatch(c, Batch{block, 1});
        return;
    }
    Batch& current = cache.lists[c].current;
    block->next = current.head;
    current.head = block;
    if (++current.count >= kBatch) SetAsideFullList(c);
}

Header ReadHeader(const void* block) {
    return *reinterpret_cast<const Header*>(static_cast<const char*>(block) - kHeaderBytes);
}

// A block of the C library's, headed as large; base is the old one or null,
// and stays as it was when memory is exhausted.
void* LargeBlock(void* base, int bytes, const char* failure) {
    base = SystemResize(base, std::size_t(bytes) + kHeaderBytes);
    if (base == nullptr) return OutOfMemory(failure);
    auto* header = static_cast<Header*>(base);
    header->sizeClass = kLargeClass;
    header->bytes = bytes;
    return static_cast<char*>(base) + kHeaderBytes;
}

bool FitsAClass(int bytes) {
    return kSizeClasses && bytes <= kLargestSmall - kHeaderBytes;
}

// A free block keeps its links in its payload, so the payload holds at least that.
int ClassFor(int bytes) {
    int payload = bytes < int(sizeof(FreeBlock)) ? int(sizeof(FreeBlock)) : bytes;
    return (payload + kHeaderBytes + kGranule - 1) / kGranule;
}

// A new block; failure is the report should memory be exhausted (null: the
// result is null then).
[[gnu::always_inline]] inline void* Allocate(int bytes, const char* failure) {
    if (FitsAClass(bytes)) return SmallBlock(ClassFor(bytes), bytes, failure);
    return LargeBlock(nullptr, bytes, failure);
}

[[gnu::always_inline]] inline void* Malloc(int bytes, const char* failure) {
    if (bytes < 0) VxError(VxErrBadSize, "VxMalloc size out of range", nullptr);
    return Allocate(bytes, failure);
}

// block resized; when memory is exhausted and failure is null, null with the
// block left as it was.
void* Realloc(void* block, int bytes, const char* failure) {
    if (bytes < 0) VxError(VxErrBadSize, "VxRealloc size out of range", nullptr);
    if (block == nullptr) return Allocate(bytes, failure);
    Header header = ReadHeader(block);
    if (header.sizeClass == kLargeClass) {
        return LargeBlock(static_cast<char*>(block) - kHeaderBytes, bytes, failure);
    }
    if (FitsAClass(bytes) && ClassFor(bytes) == int(header.sizeClass)) {
        return Hand(static_cast<FreeBlock*>(block), int(header.sizeClass), bytes);
    }
    void* moved = Allocate(bytes, failure);
    if (moved == nullptr) return nullptr;
    std::memcpy(moved, block, std::size_t(header.bytes < bytes ? header.bytes : bytes));
    VxFree(block);
    return moved;
}

}  // namespace

void* VxMalloc(int bytes) {
    return Malloc(bytes, kMallocFailed);
}

void* VxRealloc(void* block, int bytes) {
    return Realloc(block, bytes, kReallocFailed);
}

void* VxTryMalloc(int bytes) {
    return Malloc(bytes, nullptr);
}

void* VxTryRealloc(void* block, int bytes) {
    return Realloc(block, bytes, nullptr);
}

void VxFree(void* block) {
    if (block == nullptr) return;
    Header header = ReadHeader(block);
    if (header.sizeClass == kLargeClass) {
        char* base = static_cast<char*>(block) - kHeaderBytes;
        std::free(base);
        return;
    }
    ReleaseSmall(block, int(header.sizeClass));
}

int VxAllocatorTestHelper::BlockBytes(const void* block) {
    return ReadHeader(block).bytes;
}

void VxAllocatorTestHelper::FailSystemRequests(bool fail) {
    FailSystemRequestsOver(fail ? 0 : kNoFailures);
}

void VxAllocatorTestHelper::FailSystemRequestsOver(std::size_t bytes) {
    g_failRequestsOver.store(bytes, std::memory_order_relaxed);
}

namespace {

// Free memory of the C library's below which trimming is not worth a walk
// of its heap.
constexpr std::size_t kTrimWorthBytes = 16 << 20;
constexpr auto kTrimInterval = std::chrono::seconds(1);

std::atomic<std::int64_t> g_lastTrimLook{0};

}  // namespace

void VxTrimWhenIdle() {
    using Clock = std::chrono::steady_clock;
    const std::int64_t now = Clock::now().time_since_epoch().count();
    std::int64_t last = g_lastTrimLook.load(std::memory_order_relaxed);
    if (now - last < std::chrono::duration_cast<Clock::duration>(kTrimInterval).count()) return;
    if (!g_lastTrimLook.compare_exchange_strong(last, now, std::memory_order_relaxed)) return;
    struct mallinfo2 heap = mallinfo2();
    if (heap.fordblks + heap.fsmblks >= kTrimWorthBytes) malloc_trim(0);
}
