// What tqbench itself spends while it measures: the process's CPU time over
// the measured window, how busy that kept the CPUs it may run on, and its
// busiest event loop. A load generator that is saturated measures itself,
// not the server.
#ifndef TARQUEN_TOOLS_GENERATOR_CPU_H
#define TARQUEN_TOOLS_GENERATOR_CPU_H

#include <sys/types.h>

#include <chrono>
#include <vector>

struct GeneratorCpu {
    double userSeconds = 0.0;  // every thread of the process, over the window
    double systemSeconds = 0.0;
    double wallSeconds = 0.0;  // the window's length; 0 when none was measured
    // The loop thread that ran or waited to run the most: its time on a CPU,
    // and its time ready to run but waiting for one, per wall second.
    double busiestLoop = 0.0;
    double busiestLoopWaiting = 0.0;
    int cpusAvailable = 0;  // CPUs in the process's affinity mask

    double CpuSeconds() const { return userSeconds + systemSeconds; }
    // CPU seconds per wall second: how many CPUs were kept busy.
    double CpusBusy() const { return wallSeconds > 0 ? CpuSeconds() / wallSeconds : 0.0; }
    // A loop that ran or waited for a CPU 90 % of the window or more, or the
    // CPUs together busy that much: the generator, not the server, may have
    // set the pace.
    bool Saturated() const;
};

// The CPUs that this process may run on (its affinity mask); at least 1.
int CpusAvailable();

// Takes the figures over one window. The loops' figures come from
// /proc/self/task/TID/schedstat; where that cannot be read they are 0. One
// thread.
class CGeneratorCpuMeter {
  public:
    // loopThreads are the event loops' thread ids. REQUIRES: they run until
    // Stop.
    explicit CGeneratorCpuMeter(const std::vector<pid_t>& loopThreads);

    void Start();  // the window begins now
    void Stop();   // and ends now; REQUIRES: Started()
    bool Started() const { return m_started; }

    // The window's figures; all 0 but cpusAvailable when it was not started.
    GeneratorCpu Figures() const;

  private:
    struct LoopTimes {
        double runningSeconds = 0.0;
        double waitingSeconds = 0.0;
    };
    struct Sample {
        std::chrono::steady_clock::time_point wall;
        double userSeconds = 0.0;
        double systemSeconds = 0.0;
        std::vector<LoopTimes> loops;
    };

    Sample Take() const;

    std::vector<pid_t> m_loopThreads;
    bool m_started = false;
    Sample m_start;
    Sample m_stop;
};

#endif
