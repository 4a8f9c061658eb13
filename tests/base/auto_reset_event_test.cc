/*
 * Checks with real threads that a signal given before a wait is kept, that repeated signals
 * collapse into one, and that one signal wakes a single waiter.
 */
#include "base/auto_reset_event.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
