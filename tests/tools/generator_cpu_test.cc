#include "generator_cpu.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {

TEST(GeneratorCpu, SaturatedWhenALoopOrTheCpusTogetherWereBusy) {
    const struct {
        double cpuSeconds;
        double busiestLoop;
        int cpusAvailable;
        bool saturated;
    } cases[] = {
        {0.5, 0.5, 4, false}, {0.89, 0.89, 1, false}, {0.9, 0.9, 1, true},
        {3.0, 0.95, 8, true}, {3.5, 0.6, 4, false},   {3.6, 0.6, 4, true},  // loops > CPUs
        {0.0, 0.0, 1, false},
    };
    for (const auto& c : cases) {
        GeneratorCpu cpu;
        cpu.userSeconds = c.cpuSeconds / 4;
        cpu.systemSeconds = c.cpuSeconds * 3 / 4;
        cpu.wallSeconds = 1.0;
        cpu.busiestLoop = c.busiestLoop;
        cpu.cpusAvailable = c.cpusAvailable;
        EXPECT_EQ(cpu.Saturated(), c.saturated) << c.cpuSeconds << " " << c.busiestLoop;
        EXPECT_DOUBLE_EQ(cpu.CpusBusy(), c.cpuSeconds);
    }
    EXPECT_EQ(GeneratorCpu().CpusBusy(), 0.0);  // no window
}

// A loop thread that spins is busy, one that sleeps is not; the process's
// time holds the spinner's.
TEST(GeneratorCpu, MeterTakesTheBusiestLoopAndTheProcessOverItsWindow) {
    std::atomic<bool> done{false};
    std::thread spinner([&] {
        while (!done.load(std::memory_order_relaxed)) {
        }
    });
    std::thread sleeper([&] {
        while (!done.load()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    });
    CGeneratorCpuMeter meter({sleeper.native_handle(), spinner.native_handle()});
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
    EXPECT_GT(cpu.busiestLoop, 0.5);
    EXPECT_LE(cpu.busiestLoop, 1.05);
    EXPECT_GE(cpu.CpuSeconds(), cpu.busiestLoop * cpu.wallSeconds * 0.9);
    EXPECT_EQ(cpu.cpusAvailable, CpusAvailable());
    EXPECT_GE(cpu.cpusAvailable, 1);
}

}  // namespace
