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
// Under AddressSanitizer every block is the C library's, so that its redzones,
// quarantine and leak checks keep seeing each value block.
#include "value/allocator.h"

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <vector>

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

// A live block's header. A free block holds the link to the next free block
// of its list in its first payload word.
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

// A list of free blocks of one class and its length.
struct Batch {
    FreeBlock* head;
    int count;
};

// Batches of one class shared by all threads. Their own storage is the C
// library's, never a value block.
struct Central {
    std::mutex lock;
    std::vector<Batch> batches;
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

[[noreturn]] void OutOfMemory(const char* message) {
    VxError(VxErrNoMemory, message, nullptr);
}

// REQUIRES: CentralOf(c).lock held.
void Keep(int c, Batch batch) {
    try {
        CentralOf(c).batches.push_back(batch);
    } catch (...) {
        OutOfMemory("Out of memory in VxMalloc");
    }
}

void GiveBatch(int c, Batch batch) {
    if (batch.head == nullptr) return;
    std::lock_guard<std::mutex> hold(CentralOf(c).lock);
    Keep(c, batch);
}

// A slab cut into batches of class c: the first is returned, the rest shared.
// REQUIRES: CentralOf(c).lock held.
Batch CarveSlab(int c) {
    std::size_t block_bytes = std::size_t(c) * kGranule;
    std::size_t batch_bytes = block_bytes * kBatch;
    std::size_t batches = kSlabBytes / batch_bytes > 0 ? kSlabBytes / batch_bytes : 1;
    auto* slab = static_cast<char*>(std::malloc(batch_bytes * batches));
    if (slab == nullptr) OutOfMemory("Out of memory in VxMalloc");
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
            Keep(c, batch);
        }
    }
    return first;
}

// At most most blocks of class c from the central list, or from a new slab; a
// longer batch is split and its rest kept there.
Batch TakeBatch(int c, int most) {
    std::lock_guard<std::mutex> hold(CentralOf(c).lock);
    std::vector<Batch>& batches = CentralOf(c).batches;
    Batch batch;
    if (batches.empty()) {
        batch = CarveSlab(c);
    } else {
        batch = batches.back();
        batches.pop_back();
    }
    if (batch.count <= most) return batch;
    FreeBlock* last = batch.head;
    for (int i = 1; i < most; ++i) last = last->next;
    Keep(c, Batch{last->next, batch.count - most});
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

[[gnu::noinline]] void* RefillAndTake(int c, int bytes) {
    ThreadCache& cache = t_cache;
    ThreadLists& lists = cache.lists[c];
    if (lists.spare.head != nullptr) {
        lists.current = lists.spare;
        lists.spare = Batch{nullptr, 0};
        return Hand(Pop(&lists.current), c, bytes);
    }
    // A thread's first batch of a class is small, so that the many threads
    // that make only a few blocks (idle connections) hold little.
    Batch batch = TakeBatch(c, lists.used ? kBatch : kFirstBatch);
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

void* SmallBlock(int c, int bytes) {
    Batch& current = t_cache.lists[c].current;
    if (current.head == nullptr) return RefillAndTake(c, bytes);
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
