#include "generator_cpu.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace {

constexpr double kSaturatedShare = 0.9;

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

}  // namespace

bool GeneratorCpu::Saturated() const {
    return busiestLoop + busiestLoopWaiting >= kSaturatedShare ||
           CpusBusy() >= kSaturatedShare * cpusAvailable;
}

int CpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

CGeneratorCpuMeter::CGeneratorCpuMeter(const std::vector<pid_t>& loopThreads)
    : m_loopThreads(loopThreads) {}

void CGeneratorCpuMeter::Start() {
    m_start = Take();
    m_started = true;
}

void CGeneratorCpuMeter::Stop() {
    m_stop = Take();
}

// schedstat holds the nanoseconds a thread has run and has waited to run.
CGeneratorCpuMeter::Sample CGeneratorCpuMeter::Take() const {
    Sample sample;
    sample.wall = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    sample.userSeconds = Seconds(usage.ru_utime);
    sample.systemSeconds = Seconds(usage.ru_stime);
    for (pid_t thread : m_loopThreads) {
        std::ifstream schedstat("/proc/self/task/" + std::to_string(thread) + "/schedstat");
        double running = 0;
        double waiting = 0;
        LoopTimes times;
        if (schedstat >> running >> waiting) times = {running / 1e9, waiting / 1e9};
        sample.loops.push_back(times);
    }
    return sample;
}

GeneratorCpu CGeneratorCpuMeter::Figures() const {
    GeneratorCpu figures;
    figures.cpusAvailable = CpusAvailable();
    if (!m_started) return figures;
    figures.wallSeconds = std::chrono::duration<double>(m_stop.wall - m_start.wall).count();
    figures.userSeconds = m_stop.userSeconds - m_start.userSeconds;
    figures.systemSeconds = m_stop.systemSeconds - m_start.systemSeconds;
    if (figures.wallSeconds <= 0) return figures;
    for (std::size_t i = 0; i < m_loopThreads.size(); ++i) {
        double running = m_stop.loops[i].runningSeconds - m_start.loops[i].runningSeconds;
        double waiting = m_stop.loops[i].waitingSeconds - m_start.loops[i].waitingSeconds;
        if (running + waiting >
            (figures.busiestLoop + figures.busiestLoopWaiting) * figures.wallSeconds) {
            figures.busiestLoop = running / figures.wallSeconds;
            figures.busiestLoopWaiting = waiting / figures.wallSeconds;
        }
    }
    return figures;
}
