#include "generator_cpu.h"

#include <sched.h>
#include <sys/resource.h>

#include <algorithm>

namespace {

constexpr double kSaturatedShare = 0.9;

double Seconds(const timeval& t) {
    return double(t.tv_sec) + double(t.tv_usec) / 1e6;
}

// A clock that cannot be read (the thread has gone) reads 0.
double ClockSeconds(clockid_t clock) {
    timespec t{};
    if (clock_gettime(clock, &t) != 0) return 0.0;
    return double(t.tv_sec) + double(t.tv_nsec) / 1e9;
}

}  // namespace

bool GeneratorCpu::Saturated() const {
    return busiestLoop >= kSaturatedShare || CpusBusy() >= kSaturatedShare * cpusAvailable;
}

int CpusAvailable() {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return std::max(1, CPU_COUNT(&set));
}

CGeneratorCpuMeter::CGeneratorCpuMeter(const std::vector<pthread_t>& loopThreads) {
    for (pthread_t thread : loopThreads) {
        clockid_t clock{};
        if (pthread_getcpuclockid(thread, &clock) == 0) m_loopClocks.push_back(clock);
    }
}

void CGeneratorCpuMeter::Start() {
    m_start = Take();
    m_started = true;
}

void CGeneratorCpuMeter::Stop() {
    m_stop = Take();
}

CGeneratorCpuMeter::Sample CGeneratorCpuMeter::Take() const {
    Sample sample;
    sample.wall = std::chrono::steady_clock::now();
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    sample.userSeconds = Seconds(usage.ru_utime);
    sample.systemSeconds = Seconds(usage.ru_stime);
    for (clockid_t clock : m_loopClocks) sample.loopSeconds.push_back(ClockSeconds(clock));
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
    for (std::size_t i = 0; i < m_loopClocks.size(); ++i) {
        double busy = (m_stop.loopSeconds[i] - m_start.loopSeconds[i]) / figures.wallSeconds;
        figures.busiestLoop = std::max(figures.busiestLoop, busy);
    }
    return figures;
}
