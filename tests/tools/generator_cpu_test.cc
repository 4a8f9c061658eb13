#include "generator_cpu.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <thread>

namespace {

TEST(GeneratorCpu, SaturatedWhenALoopOrTheCpusTogetherWereBusy) {
    const struct {
        double cpuSeconds;
        double busiestLoop;
        double busiestLoopWaiting;
        int cpusAvailable;
        bool saturated;
    } cases[] = {
        {0.5, 0.5, 0.0, 4, false}, {0.89, 0.89, 0.0, 1, false}, {0.9, 0.9, 0.0, 1, true},
        {3.0, 0.95, 0.0, 8, true}, {3.5, 0.6, 0.0, 4, false},   {3.6, 0.6, 0.0, 4, true},
        {1.0, 0.5, 0.45, 8, true},  // a loop that other work keeps from its CPU
        {1.0, 0.5, 0.3, 8, false}, {0.0, 0.0, 0.0, 1, false},
    };
    for (const auto& c : cases) {
        GeneratorCpu cpu;
        cpu.userSeconds = c.cpuSeconds / 4;
        cpu.systemSeconds = c.cpuSeconds * 3 / 4;
        cpu.wallSeconds = 1.0;
        cpu.busiestLoop = c.busiestLoop;
        cpu.busiestLoopWaiting = c.busiestLoopWaiting;
        cpu.cpusAvailable = c.cpusAvailable;
        EXPECT_EQ(cpu.Saturated(), c.saturated)
            << c.cpuSeconds << " " << c.busiestLoop << " " << c.busiestLoopWaiting;
        EXPECT_DOUBLE_EQ(cpu.CpusBusy(), c.cpuSeconds);
    }
    EXPECT_EQ(GeneratorCpu().CpusBusy(), 0.0);  // no window
}

// A loop thread that spins is busy, one that sleeps is not; the process's
// time holds the spinner's.
TEST(GeneratorCpu, MeterTakesTheBusiestLoopAndTheProcessOverItsWindow) {
    std::atomic<bool> done{false};
    std::atomic<pid_t> spinnerId{0};
    std::atomic<pid_t> sleeperId{0};
    std::thread spinner([&] {
        spinnerId.store(gettid());
        while (!done.load(std::memory_order_relaxed)) {
        }
    });
    std::thread sleeper([&] {
        sleeperId.store(gettid());
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    while (spinnerId.load() == 0 || sleeperId.load() == 0) std::this_thread::yield();
    CGeneratorCpuMeter meter({sleeperId.load(), spinnerId.load()});
    EXPECT_FALSE(meter.Started());
    EXPECT_EQ(meter.Figures().wallSeconds, 0.0);
    meter.Start();
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    meter.Stop();
    done.store(true);
    spinner.join();
    sleeper.join();
    GeneratorCpu cpu = meter.Figures();
    EXPECT_GE(cpu.wallSeconds, 0.3);
    // The spinner ran or waited for a CPU all the time.
    EXPECT_GT(cpu.busiestLoop, 0.3);
    EXPECT_NEAR(cpu.busiestLoop + cpu.busiestLoopWaiting, 1.0, 0.1);
    EXPECT_GE(cpu.CpuSeconds(), cpu.busiestLoop * cpu.wallSeconds * 0.9);
    EXPECT_EQ(cpu.cpusAvailable, CpusAvailable());
    EXPECT_GE(cpu.cpusAvailable, 1);
}

}  // namespace
