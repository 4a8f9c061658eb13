// The value allocator under the codec's pattern of use: blocks made on one
// thread and released on another, threads that come and go, and resizes
// across size classes. Contents must survive, and no block may be handed out
// twice.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

#include "value/allocator.h"

namespace {

// Fills a block with a pattern that names it; Intact checks it.
void Stamp(void* block, int bytes, unsigned name) {
    auto* p = static_cast<unsigned char*>(block);
    // Byte i holds (name * 31 + i) mod 256, so name 2 gives 62, 63, 64 and so on. Only the low
    // byte of the name counts, and zero bytes writes nothing.
    for (int i = 0; i < bytes; ++i) p[i] = static_cast<unsigned char>(name * 31 + unsigned(i));
}
// Rebuilds the pattern from the same size and name that Stamp was given. A block of zero bytes
// passes.
bool Intact(const void* block, int bytes, unsigned name) {
    const auto* p = static_cast<const unsigned char*>(block);
    for (int i = 0; i < bytes; ++i) {
        if (p[i] != static_cast<unsigned char>(name * 31 + unsigned(i))) return false;
    }
    return true;
}

TEST(Allocator, ResizesKeepContentsAcrossSizes) {
    for (int from = 0; from <= 700; from += 7) {
        for (int to : {0, 1, from / 2, from, from + 1, from + 100, 5000}) {
            void* block = VxMalloc(from);
            Stamp(block, from, unsigned(from));
            block = VxRealloc(block, to);
            // Only the shorter of the two sizes holds defined contents: 14 to 7 checks 7 bytes, 14
            // to 114 checks the first 14.
            ASSERT_TRUE(Intact(block, from < to ? from : to, unsigned(from))) << from << " " << to;
            // Writes the full new size, since a resized block must be usable to its end and not
            // just over the part carried across.
            Stamp(block, to, 7);
            VxFree(block);
        }
    }
}

// Each block is stamped with a name taken from its own address, so a block laid over another one
// still live would spoil the pattern that is checked at release.
TEST(Allocator, LiveBlocksNeverOverlap) {
    std::mt19937 random(5);
    struct Live {
        void* block;
        int bytes;
    };
    std::vector<Live> live;
    for (int round = 0; round < 20000; ++round) {
        // About a third of the rounds release and the rest allocate, so the live set grows by
        // roughly one block every three rounds while freed blocks keep being reused.
        if (!live.empty() && random() % 3 == 0) {
            std::size_t k = random() % live.size();
            ASSERT_TRUE(
                Intact(live[k].block, live[k].bytes, unsigned(std::uintptr_t(live[k].block))));
            VxFree(live[k].block);
            // Fills the gap with the last entry, so release order is random without shifting the
            // vector. The order of live carries no meaning.
            live[k] = live.back();
            live.pop_back();
            continue;
        }
        // One request in eight ranges up to 2999 bytes, the others up to 199; zero can occur in
        // both.
        int bytes = random() % 8 == 0 ? int(random() % 3000) : int(random() % 200);
        void* block = VxMalloc(bytes);
        Stamp(block, bytes, unsigned(std::uintptr_t(block)));
        live.push_back({block, bytes});
    }
    for (const Live& l : live) {
        EXPECT_TRUE(Intact(l.block, l.bytes, unsigned(std::uintptr_t(l.block))));
        VxFree(l.block);
    }
}

// A queue from a maker thread to a releasing thread.
class Handoff {
  public:
    void Put(void* block, int bytes) {
        std::lock_guard<std::mutex> hold(lock_);
        items_.push_back({block, bytes});
        ready_.notify_one();
    }
    // Called by the maker after its last Put. Items still queued stay available to Take.
    void Close() {
        std::lock_guard<std::mutex> hold(lock_);
        closed_ = true;
        ready_.notify_all();
    }
    // False once closed and empty.
    bool Take(void** block, int* bytes) {
        std::unique_lock<std::mutex> hold(lock_);
        // The condition is tested under the lock before sleeping and after each wakeup, so a Put
        // or Close that came earlier is not missed.
        ready_.wait(hold, [this] { return closed_ || !items_.empty(); });
        // Tests the queue and not closed_, so blocks queued before Close are still handed over.
        if (items_.empty()) return false;
        *block = items_.front().block;
        *bytes = items_.front().bytes;
        items_.pop_front();
        return true;
    }

  private:
    struct Item {
        void* block;
        int bytes;
    };
    // Guards items_ and closed_.
    std::mutex lock_;
    std::condition_variable ready_;
    std::deque<Item> items_;
    bool closed_ = false;
};

TEST(Allocator, BlocksReleasedOnOtherThreadsComeBackIntact) {
    constexpr int kPairs = 4;
    constexpr int kRounds = 3;  // fresh threads each round, so caches are flushed at exit
    constexpr int kBlocks = 20000;
    std::atomic<int> damaged{0};
    for (int round = 0; round < kRounds; ++round) {
        std::vector<std::thread> threads;
        // A Handoff holds a mutex and cannot be moved, so the vector is made at full size. The
        // pointers given to the threads hold until the round ends, after the joins.
        std::vector<Handoff> handoffs(kPairs);
        for (int pair = 0; pair < kPairs; ++pair) {
            Handoff* handoff = &handoffs[std::size_t(pair)];
            threads.emplace_back([handoff, pair, round] {
                // Rounds stay below 10, so each maker has its own seed: pair 3 in round 2 uses 32.
                std::mt19937 random(unsigned(pair * 10 + round));
                for (int i = 0; i < kBlocks; ++i) {
                    int bytes =
                        random() % 16 == 0 ? 600 + int(random() % 600) : int(random() % 120);
                    void* block = VxMalloc(bytes);
                    // The size serves as the name because it travels through the queue with the
                    // block, which lets the taker rebuild the pattern.
                    Stamp(block, bytes, unsigned(bytes));
                    handoff->Put(block, bytes);
                }
                handoff->Close();
            });
            threads.emplace_back([handoff, &damaged] {
                void* block = nullptr;
                int bytes = 0;
                // Some blocks stay made here too, so both threads' caches move.
                std::vector<void*> own;
                while (handoff->Take(&block, &bytes)) {
                    // All takers share this counter, hence the atomic; it is judged once every
                    // thread has been joined.
                    if (!Intact(block, bytes, unsigned(bytes))) damaged.fetch_add(1);
                    VxFree(block);
                    own.push_back(VxMalloc(24));
                    // Blocks pile up to 301 and are then freed in one burst on the thread that
                    // made them, between releases of the maker's blocks.
                    if (own.size() > 300) {
                        for (void* b : own) VxFree(b);
                        own.clear();
                    }
                }
                for (void* b : own) VxFree(b);
            });
        }
        for (std::thread& t : threads) t.join();
    }
    EXPECT_EQ(damaged.load(), 0);
}

}  // namespace
