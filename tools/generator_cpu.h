// What tqbench itself spends while it measures: the process's CPU time over
// the measured window, and how busy that kept the CPUs it may run on and its
// busiest event loop. A load generator that is saturated measures itself, not
// the server.
#ifndef TARQUEN_TOOLS_GENERATOR_CPU_H
#define TARQUEN_TOOLS_GENERATOR_CPU_H

#include <pthread.h>
#include <time.h>

#include <chrono>
#include <vector>

struct GeneratorCpu {
    double userSeconds = 0.0;  // every thread of the process, over the window
    double systemSeconds = 0.0;
    double wallSeconds = 0.0;  // the window's length; 0 when none was measured
    double busiestLoop = 0.0;  // CPU seconds per wall second of the busiest loop thread
    int cpusAvailable = 0;     // CPUs in the process's affinity mask

    double CpuSeconds() const { return userSeconds + systemSeconds; }
    // CPU seconds per wall second: how many CPUs were kept busy.
    double CpusBusy() const { return wallSeconds > 0 ? CpuSeconds() / wallSeconds : 0.0; }
    // A loop thread, or the CPUs together, busy for 90 % of the window or
    // more: the generator, not the server, may have set the pace.
    bool Saturated() const;
};

// The CPUs that this process may run on (its affinity mask); at least 1.
int CpusAvailable();

// Takes the figures over one window. One thread.
class CGeneratorCpuMeter {
  public:
    // loopThreads are the event loops' threads. REQUIRES: they run until Stop.
    explicit CGeneratorCpuMeter(const std::vector<pthread_t>& loopThreads);

    void Start();  // the window begins now
    void Stop();   // and ends now; REQUIRES: Started()
    bool Started() const { return m_started; }

    // The window's figures; all 0 but cpusAvailable when it was not started.
    GeneratorCpu Figures() const;

  private:
    struct Sample {
        std::chrono::steady_clock::time_point wall;
        double userSeconds = 0.0;
        double systemSeconds = 0.0;
        std::vector<double> loopSeconds;
    };

    Sample Take() const;

    std::vector<clockid_t> m_loopClocks;
    bool m_started = false;
    Sample m_start;
    Sample m_stop;
};

#endif
