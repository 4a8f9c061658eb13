#include "process_figures.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

namespace {

std::string ProcPath(int pid, const char* entry) {
    return "/proc/" + std::to_string(pid) + "/" + entry;
}

long long ReadNumberFile(const char* path) {
    std::ifstream file(path);
    long long value = -1;
    return file >> value ? value : -1;
}

long long CountLines(const std::string& path) {
    std::ifstream file(path);
    if (!file) return -1;
    return std::count(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>(), '\n');
}

long long CountEntries(const std::string& path) {
    std::error_code error;
    std::filesystem::directory_iterator entries(path, error);
    if (error) return -1;
    return std::distance(entries, std::filesystem::directory_iterator());
}

// The soft limit of the "Max open files" line of /proc/PID/limits.
long long ReadOpenFileLimit(int pid) {
    std::ifstream limits(ProcPath(pid, "limits"));
    const std::string key = "Max open files";
    std::string line;
    while (std::getline(limits, line)) {
        if (line.compare(0, key.size(), key) != 0) continue;
        try {
            return std::stoll(line.substr(key.size()));
        } catch (const std::exception&) {
            return -1;  // "unlimited"
        }
    }
    return -1;
}

// The fourth field of /proc/loadavg, "running/total": the system's threads.
long long ReadSystemThreads() {
    std::ifstream load("/proc/loadavg");
    std::string averages[3], field;
    load >> averages[0] >> averages[1] >> averages[2] >> field;
    std::size_t slash = field.find('/');
    if (slash == std::string::npos) return -1;
    try {
        return std::stoll(field.substr(slash + 1));
    } catch (const std::exception&) {
        return -1;
    }
}

// Whether figure is within a few of limit: a thread start or a descriptor
// fails a little before the count reaches the limit, since others take some.
bool NearLimit(long long figure, long long limit) {
    if (figure < 0 || limit <= 0) return false;
    return figure >= limit - std::max(16LL, limit / 50);
}

std::string AtLimit(const char* what, long long figure, long long limit, const char* setting) {
    return std::string(what) + " " + std::to_string(figure) + " of " + std::to_string(limit) +
           " (" + setting + ")";
}

}  // namespace

ProcessFigures ReadProcessFigures(int pid) {
    ProcessFigures figures;
    std::ifstream status(ProcPath(pid, "status"));
    std::string key;
    while (status >> key) {
        if (key == "VmRSS:") status >> figures.residentKiB;
        if (key == "Threads:") status >> figures.threads;
        status.ignore(1 << 16, '\n');
    }
    figures.maps = CountLines(ProcPath(pid, "maps"));
    figures.descriptors = CountEntries(ProcPath(pid, "fd"));
    return figures;
}

ProcessLimits ReadProcessLimits(int pid) {
    ProcessLimits limits;
    limits.openFiles = ReadOpenFileLimit(pid);
    limits.pidMax = ReadNumberFile("/proc/sys/kernel/pid_max");
    limits.threadsMax = ReadNumberFile("/proc/sys/kernel/threads-max");
    limits.maxMapCount = ReadNumberFile("/proc/sys/vm/max_map_count");
    limits.systemThreads = ReadSystemThreads();
    return limits;
}

std::string FigureAtItsLimit(const ProcessFigures& figures, const ProcessLimits& limits) {
    if (NearLimit(figures.descriptors, limits.openFiles)) {
        return AtLimit("descriptors", figures.descriptors, limits.openFiles, "RLIMIT_NOFILE");
    }
    if (NearLimit(figures.maps, limits.maxMapCount)) {
        return AtLimit("memory maps", figures.maps, limits.maxMapCount, "vm.max_map_count");
    }
    if (NearLimit(limits.systemThreads, limits.pidMax)) {
        return AtLimit("threads of the system", limits.systemThreads, limits.pidMax,
                       "kernel.pid_max");
    }
    if (NearLimit(limits.systemThreads, limits.threadsMax)) {
        return AtLimit("threads of the system", limits.systemThreads, limits.threadsMax,
                       "kernel.threads-max");
    }
    return "";
}
