// What one process holds, as /proc shows it, and the system limits that bound
// it: the figures by which tqidle tells what gives out when a server holds
// many connections.
#ifndef TARQUEN_BENCH_NET_PROCESS_FIGURES_H
#define TARQUEN_BENCH_NET_PROCESS_FIGURES_H

#include <string>

// -1 wherever a figure cannot be read.
struct ProcessFigures {
    long long residentKiB = -1;  // VmRSS
    long long threads = -1;
    long long maps = -1;         // lines of /proc/PID/maps
    long long descriptors = -1;  // entries of /proc/PID/fd
};

// The limits that the figures run into, and the system's use of those that
// are system-wide; -1 where one cannot be read.
struct ProcessLimits {
    long long openFiles = -1;      // the process's soft RLIMIT_NOFILE
    long long pidMax = -1;         // kernel.pid_max: every thread takes a process id
    long long threadsMax = -1;     // kernel.threads-max
    long long maxMapCount = -1;    // vm.max_map_count: per process
    long long systemThreads = -1;  // threads of the whole system now
};

// The figures of process pid now. Reads /proc; any thread.
ProcessFigures ReadProcessFigures(int pid);

// The limits that bound process pid. Reads /proc; any thread.
ProcessLimits ReadProcessLimits(int pid);

// The figure of `figures` that is at (or within a few of) its limit, as
// "descriptors 19994 of 20000 (RLIMIT_NOFILE)"; "" when none is.
std::string FigureAtItsLimit(const ProcessFigures& figures, const ProcessLimits& limits);

#endif
