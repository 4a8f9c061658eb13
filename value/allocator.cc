// Size classes with per-thread caches. Small blocks come from per-thread free
// lists without a lock. A thread whose list grows long (it releases what
// others made, as a worker does with a connection thread's requests) hands a
// batch to the class's central list, from which threads that run short take
// whole batches; so blocks released on another thread than their maker's
// flow back at the cost of one lock per batch. A thread's cache goes back to
// the central lists when the thread ends. Each block has an 8-byte header
// with its class and size; blocks too large for a class are the C library's.
// Memory of small blocks is kept for reuse, never returned to the system.
//
// Under AddressSanitizer every block is the C library's, so that its redzones,
// quarantine and leak checks keep seeing each value block.
#include "value/allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>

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
constexpr int kBatch = 64;
constexpr int kSlabBytes = 64 * 1024;

// A live block's header. A free block is a link to the next free block of its
// list, in its first payload word; the first block of a batch on a central
// list links to the next batch through its header.
struct Header {
    std::uint32_t sizeClass;
    std::int32_t bytes;  // as asked for
};

struct FreeBlock {
    FreeBlock* next;
};

Header* HeaderOf(void* block) {
    return reinterpret_cast<Header*>(static_cast<char*>(block) - kHeaderBytes);
}

FreeBlock* NextOf(FreeBlock* block) {
    return block->next;
}
void SetNext(FreeBlock* block, FreeBlock* next) {
    block->next = next;
}

FreeBlock* NextBatch(FreeBlock* first) {
    FreeBlock* next;
    std::memcpy(&next, HeaderOf(first), sizeof next);
    return next;
}

void SetNextBatch(FreeBlock* first, FreeBlock* next) {
    std::memcpy(HeaderOf(first), &next, sizeof next);
}

struct Batch {
    FreeBlock* head;
    int count;
};

// Batches of one class shared by all threads, linked through their heads.
struct Central {
    std::mutex lock;
    FreeBlock* batches = nullptr;
};
Central g_central[kClasses];

// Plain data, so that each access is a plain thread-local access.
struct ThreadCache {
    Batch lists[kClasses];
    bool armed;  // the flusher below will run at thread exit
    bool gone;   // the flusher ran: the thread uses the central lists only
};
thread_local ThreadCache t_cache;

[[noreturn]] void OutOfMemory(const char* message) {
    VxError(VxErrNoMemory, message, nullptr);
}

void PushBatch(int c, FreeBlock* head) {
    std::lock_guard<std::mutex> hold(g_central[c].lock);
    SetNextBatch(head, g_central[c].batches);
    g_central[c].batches = head;
}

// A slab cut into batches of class c: the first is returned, the rest shared.
FreeBlock* CarveSlab(int c) {
    std::size_t block_bytes = std::size_t(c) * kGranule;
    std::size_t batch_bytes = block_bytes * kBatch;
    std::size_t batches = kSlabBytes / batch_bytes > 0 ? kSlabBytes / batch_bytes : 1;
    auto* slab = static_cast<char*>(std::malloc(batch_bytes * batches));
    if (slab == nullptr) OutOfMemory("Out of memory in VxMalloc");
    FreeBlock* first = nullptr;
    for (std::size_t k = batches; k-- > 0;) {
        char* base = slab + k * batch_bytes;
        auto* head = reinterpret_cast<FreeBlock*>(base + kHeaderBytes);
        for (int i = 0; i < kBatch; ++i) {
            auto* block = reinterpret_cast<FreeBlock*>(base + i * block_bytes + kHeaderBytes);
            SetNext(block, i + 1 < kBatch ? reinterpret_cast<FreeBlock*>(
                                                reinterpret_cast<char*>(block) + block_bytes)
                                          : nullptr);
        }
        if (k == 0) {
            first = head;
        } else {
            SetNextBatch(head, g_central[c].batches);
            g_central[c].batches = head;
        }
    }
    return first;
}

// A batch of class c from the central list, or from a new slab.
FreeBlock* TakeBatch(int c) {
    std::lock_guard<std::mutex> hold(g_central[c].lock);
    FreeBlock* head = g_central[c].batches;
    if (head == nullptr) return CarveSlab(c);
    g_central[c].batches = NextBatch(head);
    return head;
}

// At thread exit each cached list goes back as one batch (batches may be
// shorter or longer than kBatch; only a thread's own count must be exact).
struct CacheFlusher {
    ~CacheFlusher() {
        for (int c = 1; c < kClasses; ++c) {
            if (t_cache.lists[c].head != nullptr) PushBatch(c, t_cache.lists[c].head);
            t_cache.lists[c] = Batch{nullptr, 0};
        }
        t_cache.gone = true;
    }
};
thread_local CacheFlusher t_flusher;

int CountOf(FreeBlock* head) {
    int count = 0;
    for (; head != nullptr; head = NextOf(head)) ++count;
    return count;
}

void* Hand(FreeBlock* block, int c, int bytes) {
    Header* header = HeaderOf(block);
    header->sizeClass = std::uint32_t(c);
    header->bytes = bytes;
    return block;
}

[[gnu::noinline]] void* RefillAndTake(int c, int bytes) {
    ThreadCache& cache = t_cache;
    FreeBlock* head = TakeBatch(c);
    FreeBlock* rest = NextOf(head);
    if (cache.gone) {
        if (rest != nullptr) PushBatch(c, rest);
    } else {
        if (!cache.armed) {
            cache.armed = true;
            (void)&t_flusher;  // arms the flusher's destructor for this thread
        }
        cache.lists[c] = Batch{rest, CountOf(rest)};
    }
    return Hand(head, c, bytes);
}

void* SmallBlock(int c, int bytes) {
    Batch& list = t_cache.lists[c];
    FreeBlock* block = list.head;
    if (block == nullptr) return RefillAndTake(c, bytes);
    list.head = NextOf(block);
    list.count -= 1;
    return Hand(block, c, bytes);
}

// Keeps kBatch blocks and shares the older ones beyond them.
[[gnu::noinline]] void ShareSurplus(int c) {
    Batch& list = t_cache.lists[c];
    FreeBlock* last_kept = list.head;
    for (int i = 1; i < kBatch; ++i) last_kept = NextOf(last_kept);
    FreeBlock* surplus = NextOf(last_kept);
    SetNext(last_kept, nullptr);
    list.count = kBatch;
    PushBatch(c, surplus);
}

void ReleaseSmall(void* payload, int c) {
    auto* block = static_cast<FreeBlock*>(payload);
    ThreadCache& cache = t_cache;
    if (cache.gone) {
        SetNext(block, nullptr);
        PushBatch(c, block);
        return;
    }
    Batch& list = cache.lists[c];
    SetNext(block, list.head);
    list.head = block;
    if (++list.count >= 2 * kBatch) ShareSurplus(c);
}

Header ReadHeader(void* block) {
    return *HeaderOf(block);
}

// A block of the C library's, headed as large; base is the old one or null.
void* LargeBlock(void* base, int bytes, const char* message) {
    base = std::realloc(base, std::size_t(bytes) + kHeaderBytes);
    if (base == nullptr) OutOfMemory(message);
    auto* header = static_cast<Header*>(base);
    header->sizeClass = kLargeClass;
    header->bytes = bytes;
    return static_cast<char*>(base) + kHeaderBytes;
}

bool FitsAClass(int bytes) {
    return kSizeClasses && bytes <= kLargestSmall - kHeaderBytes;
}

// A free block keeps its link in its payload, so the payload holds at least that.
int ClassFor(int bytes) {
    int payload = bytes < int(sizeof(FreeBlock)) ? int(sizeof(FreeBlock)) : bytes;
    return (payload + kHeaderBytes + kGranule - 1) / kGranule;
}

}  // namespace

void* VxMalloc(int bytes) {
    if (bytes < 0) VxError(VxErrBadSize, "VxMalloc size out of range", nullptr);
    if (FitsAClass(bytes)) return SmallBlock(ClassFor(bytes), bytes);
    return LargeBlock(nullptr, bytes, "Out of memory in VxMalloc");
}

void* VxRealloc(void* block, int bytes) {
    if (block == nullptr) return VxMalloc(bytes);
    if (bytes < 0) VxError(VxErrBadSize, "VxRealloc size out of range", nullptr);
    Header header = ReadHeader(block);
    if (header.sizeClass == kLargeClass) {
        return LargeBlock(static_cast<char*>(block) - kHeaderBytes, bytes,
                          "Out of memory in VxRealloc");
    }
    if (FitsAClass(bytes) && ClassFor(bytes) == int(header.sizeClass)) {
        return Hand(static_cast<FreeBlock*>(block), int(header.sizeClass), bytes);
    }
    void* moved = VxMalloc(bytes);
    std::memcpy(moved, block, std::size_t(header.bytes < bytes ? header.bytes : bytes));
    VxFree(block);
    return moved;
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
