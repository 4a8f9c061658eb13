#include "net/event_loop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using namespace std::chrono_literals;

// A task that records, on the loop's thread, that it ran, and may post its
// follower when it does.
struct RecordingTask : CTqEventLoop::CTask {
    RecordingTask(int id, std::vector<int>* ran, CTqEventLoop** loop)
        : id(id), ran(ran), loop(loop) {
        run = [](CTqEventLoop::CTask* task) {
            auto* self = static_cast<RecordingTask*>(task);
            self->inLoop = (*self->loop)->InLoop();
            self->ran->push_back(self->id);
            if (self->follower != nullptr) (*self->loop)->Post(self->follower);
        };
    }
    int id;
    std::vector<int>* ran;  // the loop's alone until it has ended
    CTqEventLoop** loop;
    RecordingTask* follower = nullptr;
    bool inLoop = false;
};

std::unique_ptr<CTqEventLoop> StartLoop(std::chrono::milliseconds tick = 0ms,
                                        CTqEventLoop::Task onTick = nullptr,
                                        void* context = nullptr) {
    int error = -1;
    std::unique_ptr<CTqEventLoop> loop(
        CTqEventLoop::Start(256 * 1024, tick, onTick, context, &error));
    EXPECT_EQ(error, 0);
    return loop;
}

// Posted tasks run on the loop's thread in the order they came, a task posted
// again before it ran runs once, and ending the loop runs what was posted
// and what those tasks post in turn.
TEST(EventLoop, TasksRunInOrderOnceEachAndAllBeforeTheLoopEnds) {
    std::vector<int> ran;
    CTqEventLoop* raw = nullptr;
    std::vector<std::unique_ptr<RecordingTask>> tasks;
    for (int id = 0; id < 4; ++id) tasks.push_back(std::make_unique<RecordingTask>(id, &ran, &raw));
    tasks[2]->follower = tasks[3].get();
    // The loop is held in a task meanwhile, so that all four posts come
    // before any of them runs.
    struct Gate : CTqEventLoop::CTask {
        std::atomic<bool> entered{false}, open{false};
    } gate;
    gate.run = [](CTqEventLoop::CTask* task) {
        auto* self = static_cast<Gate*>(task);
        self->entered = true;
        while (!self->open) std::this_thread::yield();
    };
    std::unique_ptr<CTqEventLoop> loop = StartLoop();
    raw = loop.get();
    loop->Post(&gate);
    ASSERT_TRUE(WaitUntil([&] { return gate.entered.load(); }));
    for (int id : {0, 1, 0, 2}) loop->Post(tasks[std::size_t(id)].get());
    EXPECT_FALSE(loop->InLoop());
    gate.open = true;
    loop->End();
    EXPECT_EQ(ran, (std::vector<int>{0, 1, 2, 3}));
    for (auto& task : tasks) EXPECT_TRUE(task->inLoop);
    loop->End();  // a second end returns at once
}

// The tick runs on the loop about every interval, also while nothing else
// happens.
TEST(EventLoop, TheTickRunsAtItsInterval) {
    std::atomic<int> ticks{0};
    std::unique_ptr<CTqEventLoop> loop = StartLoop(
        10ms, [](void* count) { ++*static_cast<std::atomic<int>*>(count); }, &ticks);
    auto start = std::chrono::steady_clock::now();
    EXPECT_TRUE(WaitUntil([&] { return ticks.load() >= 5; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 40ms);
}

// Tasks posted from many threads at once all run, each once per post that
// found it not yet waiting.
TEST(EventLoop, PostsFromManyThreadsAllRun) {
    constexpr int kThreads = 8;
    constexpr int kPosts = 2000;
    struct Counting : CTqEventLoop::CTask {
        int count = 0;  // the loop's
    };
    std::unique_ptr<CTqEventLoop> loop = StartLoop();
    std::vector<Counting> tasks(kThreads);
    for (Counting& task : tasks) {
        task.run = [](CTqEventLoop::CTask* t) { ++static_cast<Counting*>(t)->count; };
    }
    std::vector<std::thread> posters;
    for (int t = 0; t < kThreads; ++t) {
        posters.emplace_back([&, t] {
            for (int i = 0; i < kPosts; ++i) {
                loop->Post(&tasks[std::size_t(t)]);
                if (i % 64 == 0) std::this_thread::yield();
            }
        });
    }
    for (std::thread& poster : posters) poster.join();
    loop->End();
    for (const Counting& task : tasks) {
        EXPECT_GE(task.count, 1);
        EXPECT_LE(task.count, kPosts);
    }
}

}  // namespace
