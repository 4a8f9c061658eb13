#include "base/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "support/wait.h"

namespace {

TEST(AutoResetEvent, KeepsOneSignalGivenBeforeTheWait) {
    CTqAutoResetEvent event;
    event.Signal();
    event.Signal();  // signals do not add up
    event.Wait();

    std::atomic<bool> woke{false};
    std::thread waiter([&] {
        event.Wait();
        woke = true;
    });
    std::this_thread::sleep_for(50ms);
    EXPECT_FALSE(woke);
    event.Signal();
    waiter.join();
    EXPECT_TRUE(woke);
}

TEST(AutoResetEvent, AWaitWithALimitEndsAtTheLimitOrAtTheSignal) {
    CTqAutoResetEvent event;
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(event.WaitFor(50ms));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 50ms);

    event.Signal();
    EXPECT_TRUE(event.WaitFor(0ms)) << "a kept signal is taken at once";
    EXPECT_FALSE(event.WaitFor(0ms)) << "and reset";

    std::thread signaller([&] {
        std::this_thread::sleep_for(20ms);
        event.Signal();
    });
    EXPECT_TRUE(event.WaitFor(kPatience));
    signaller.join();
}

TEST(AutoResetEvent, OneSignalReleasesOneOfTwoWaiters) {
    CTqAutoResetEvent event;
    std::atomic<int> woke{0};
    auto wait = [&] {
        event.Wait();
        ++woke;
    };
    std::thread first(wait);
    std::thread second(wait);
    event.Signal();
    EXPECT_TRUE(WaitUntil([&] { return woke == 1; }));
    // A second waiter released by mistake would need time to show itself, so the count is read
    // again after a pause.
    std::this_thread::sleep_for(50ms);
    EXPECT_EQ(woke, 1);
    event.Signal();
    first.join();
    second.join();
    EXPECT_EQ(woke, 2);
}

TEST(AutoResetEvent, TryWaitTakesAKeptSignalWithoutWaiting) {
    CTqAutoResetEvent event;
    EXPECT_FALSE(event.TryWait());
    event.Signal();
    event.Signal();
    EXPECT_TRUE(event.TryWait());
    EXPECT_FALSE(event.TryWait());  // the two signals were one
}

// Two threads hand a plain counter back and forth, each waiting by turns
// asleep and by TryWait: no wake-up is lost (the test would hang) and what
// one wrote before Signal is what the other reads after its wait (a data
// race for ThreadSanitizer otherwise).
TEST(AutoResetEvent, HandsWritesAcrossThreadsWithoutLosingAWake) {
    constexpr int kRounds = 20000;
    CTqAutoResetEvent toPeer;
    CTqAutoResetEvent toMain;
    long counter = 0;
    auto await = [](CTqAutoResetEvent& event, int round) {
        if (round % 2 == 0) {
            event.Wait();
            return;
        }
        while (!event.TryWait()) std::this_thread::yield();
    };
    std::thread peer([&] {
        for (int round = 0; round < kRounds; ++round) {
            await(toPeer, round / 3);
            ++counter;
            toMain.Signal();
        }
    });
    for (int round = 0; round < kRounds; ++round) {
        ++counter;
        toPeer.Signal();
        await(toMain, round / 5);
    }
    peer.join();
    EXPECT_EQ(counter, 2 * kRounds);
}

}  // namespace
