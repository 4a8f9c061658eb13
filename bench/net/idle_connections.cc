// tqidle: opens many connections to a server and holds them idle, then reports
// what the server holds for them: resident memory, threads, memory maps and
// descriptors, each against the limit that bounds it. Each connection says
// hello and completes one request first, so the server has set it up
// completely. The probe stops at the first connection that fails and says
// why, so that it finds how many connections a server holds.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <thread>

#include "idle_holders.h"
#include "process_figures.h"
#include "tool_arguments.h"

namespace {

const char kTool[] = "tqidle";

// Descriptors a client process keeps for other things than connections.
constexpr int kReservedDescriptors = 64;

struct IdleOptions {
    std::string host = kDefaultHost;
    int port = 0;
    int pid = 0;
    int connections = 10000;
    int perProcess = 0;
    double answerSeconds = 5.0;
    double settleSeconds = 2.0;
    double timeoutSeconds = 300;
    bool json = false;
};

// Where the connections stopped before the count asked for.
struct Stop {
    int at = 0;  // the number of the connection that failed
    const char* cause = "";
    int errorCode = 0;  // errno value of its connect, or 0
    std::string reason;
};

const char* CauseName(HolderStop stop) {
    switch (stop) {
        case HolderStop::kConnectFailed:
            return "connect_failed";
        case HolderStop::kClosed:
            return "closed";
        case HolderStop::kUnanswered:
            return "unanswered";
        case HolderStop::kNone:
            break;
    }
    return "";
}

struct IdleResult {
    int held = 0;
    int processes = 0;
    double setupSeconds = 0;
    ProcessFigures before;
    ProcessFigures after;
    ProcessLimits limits;
    std::optional<Stop> stop;
};

void AddOptions(CLI::App& app, IdleOptions& o) {
    AddHostOption(app, &o.host);
    AddPortOption(app, &o.port, "server TCP port")->required();
    app.add_option("--server-pid", o.pid, "process id of the server, to read what it holds")
        ->required()
        ->check(IntegerIn(1, 4194304, "a process id"));
    app.add_option("-c,--connections", o.connections,
                   "connections to open and hold; the probe stops at the first that fails")
        ->check(IntegerIn(1, 1000000, "a number of connections"))
        ->capture_default_str();
    app.add_option("--per-process", o.perProcess,
                   "connections each client process holds; 0: as many as its open-file limit "
                   "allows (raised to the hard limit)")
        ->check(IntegerIn(0, 1000000, "a number of connections"))
        ->capture_default_str();
    app.add_option("--answer-timeout", o.answerSeconds,
                   "seconds each connection waits for its answer; a server that accepts no more "
                   "leaves connections waiting unanswered")
        ->check(Seconds(false))
        ->capture_default_str();
    app.add_option("--settle", o.settleSeconds, "seconds to wait before measuring")
        ->check(Seconds(true))
        ->capture_default_str();
    app.add_option("-t,--timeout", o.timeoutSeconds, "seconds the whole run may take")
        ->check(Seconds(false))
        ->capture_default_str();
    app.add_flag("--json", o.json, "print the figures as one JSON object");
}

// The connections one client process can hold: its open-file limit less a
// few. The soft limit is raised to the hard one, and the hard one as far as
// `wanted` needs where the process is allowed to (as a privileged one is).
int ConnectionsPerProcess(int wanted) {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
    rlim_t needed = rlim_t(wanted) + kReservedDescriptors;
    rlimit raised{needed, needed};
    if (limit.rlim_max >= needed || setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
    getrlimit(RLIMIT_NOFILE, &limit);
    return int(std::min<rlim_t>(limit.rlim_cur, needed)) - kReservedDescriptors;
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

std::string StopReason(const IdleOptions& o, const HolderReport& report,
                       const ProcessFigures& server, const ProcessLimits& limits) {
    if (report.stop == HolderStop::kConnectFailed) {
        std::string reason =
            std::string("its connect failed: ") + std::strerror(report.connectError);
        if (report.connectError == EADDRNOTAVAIL) {
            reason +=
                " (the probe ran out of local ports for one address: "
                "net.ipv4.ip_local_port_range)";
        }
        return reason;
    }
    std::string what = report.stop == HolderStop::kClosed
                           ? "the server closed it before its answer"
                           : "its answer did not come within " + SecondsText(o.answerSeconds) +
                                 " (the server accepts no more)";
    std::string limit = FigureAtItsLimit(server, limits);
    if (!limit.empty()) return what + ", at its limit: " + limit;
    return what + "; the server's log (tqserve --verbose) says why";
}

unsigned TimeoutSeconds(const IdleOptions& o) {
    return unsigned(std::ceil(o.timeoutSeconds));
}

// Runs as a signal handler, possibly in the middle of an allocation or a stream write, so it keeps
// to write and _exit, which are async-signal-safe. _exit also skips destructors and stream
// flushing.
void OnTimeout(int) {
    static const char kMessage[] =
        "tqidle: the connections were not all set up within --timeout seconds; check the "
        "server\n";
    // The length leaves out the terminating zero of the array.
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(kExitFailure);
}

// Opens the connections in client processes of perProcess each, until all
// are held or one fails. Returns false with *error when a client process
// could not do its part.
bool HoldConnections(const IdleOptions& o, int perProcess, CIdleHolders& holders,
                     IdleResult* result, std::string* error) {
    const HoldTarget target{o.host, o.port, int(o.answerSeconds * 1000), TimeoutSeconds(o)};
    auto start = std::chrono::steady_clock::now();
    while (result->held < o.connections) {
        int count = std::min(perProcess, o.connections - result->held);
        HolderReport report;
        if (!holders.Hold(target, result->held + 1, count, &report, error)) return false;
        ++result->processes;
        result->held += report.opened;
        if (report.opened < count) {
            ProcessFigures server = ReadProcessFigures(o.pid);
            result->stop = Stop{result->held + 1, CauseName(report.stop), report.connectError,
                                StopReason(o, report, server, ReadProcessLimits(o.pid))};
            break;
        }
    }
    result->setupSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return true;
}

double PerConnection(long long before, long long after, int held) {
    return held > 0 ? double(after - before) / held : 0.0;
}

nlohmann::json ResultJson(const IdleOptions& o, const IdleResult& r) {
    const ProcessFigures& b = r.before;
    const ProcessFigures& a = r.after;
    nlohmann::json stop = nullptr;
    if (r.stop) {
        stop = {{"at", r.stop->at},
                {"cause", r.stop->cause},
                {"errno", r.stop->errorCode},
                {"reason", r.stop->reason}};
    }
    return {
        {"connections", r.held},
        {"requested", o.connections},
        {"client_processes", r.processes},
        {"setup_seconds", r.setupSeconds},
        {"rss_before_kib", b.residentKiB},
        {"rss_after_kib", a.residentKiB},
        {"kib_per_connection", PerConnection(b.residentKiB, a.residentKiB, r.held)},
        {"threads_before", b.threads},
        {"threads_after", a.threads},
        {"maps_before", b.maps},
        {"maps_after", a.maps},
        {"maps_per_connection", PerConnection(b.maps, a.maps, r.held)},
        {"descriptors_before", b.descriptors},
        {"descriptors_after", a.descriptors},
        {"limits",
         {{"open_files", r.limits.openFiles},
          {"pid_max", r.limits.pidMax},
          {"threads_max", r.limits.threadsMax},
          {"max_map_count", r.limits.maxMapCount},
          {"system_threads", r.limits.systemThreads}}},
        {"stopped", stop},
    };
}

void PrintHuman(const IdleOptions& o, const IdleResult& r) {
    const ProcessFigures& b = r.before;
    const ProcessFigures& a = r.after;
    const ProcessLimits& l = r.limits;
    std::printf("%s: %d of %d idle connections set up in %.1f s by %d client process%s\n", kTool,
                r.held, o.connections, r.setupSeconds, r.processes, r.processes == 1 ? "" : "es");
    if (r.stop) std::printf("  stopped at connection %d: %s\n", r.stop->at, r.stop->reason.c_str());
    std::printf("  server resident memory  %lld KiB before, %lld KiB after\n", b.residentKiB,
                a.residentKiB);
    std::printf("  per connection          %.1f KiB\n",
                PerConnection(b.residentKiB, a.residentKiB, r.held));
    std::printf(
        "  server threads          %lld before, %lld after (system %lld; "
        "kernel.pid_max %lld, kernel.threads-max %lld)\n",
        b.threads, a.threads, l.systemThreads, l.pidMax, l.threadsMax);
    std::printf(
        "  server memory maps      %lld before, %lld after (%.2f per connection; "
        "vm.max_map_count %lld)\n",
        b.maps, a.maps, PerConnection(b.maps, a.maps, r.held), l.maxMapCount);
    std::printf("  server descriptors      %lld before, %lld after (RLIMIT_NOFILE %lld)\n",
                b.descriptors, a.descriptors, l.openFiles);
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Holds many idle connections to a server and reports what the server holds for them "
        "(from /proc/PID): resident memory per connection, threads, memory maps and "
        "descriptors, beside the limits that bound them. Connections are opened one after "
        "another, in as many client processes as the probe's open-file limit needs; the probe "
        "stops at the first connection that fails, and reports the figures of those held and "
        "why it stopped.",
        kTool};
    IdleOptions o;
    AddOptions(app, o);
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;

    int perProcess = ConnectionsPerProcess(o.perProcess > 0 ? std::min(o.perProcess, o.connections)
                                                            : o.connections);
    if (perProcess < 1) {
        return ReportFailure(kTool,
                             "the open-file limit leaves no descriptor for connections; "
                             "raise it (ulimit -n)");
    }
    IdleResult result;
    result.before = ReadProcessFigures(o.pid);
    if (result.before.residentKiB < 0) {
        return ReportFailure(
            kTool, "cannot read /proc/" + std::to_string(o.pid) + "/status; check --server-pid");
    }

    std::signal(SIGALRM, OnTimeout);
    alarm(TimeoutSeconds(o));
    CIdleHolders holders;
    std::string error;
    if (!HoldConnections(o, perProcess, holders, &result, &error)) {
        return ReportFailure(kTool, error);
    }
    if (result.held == 0) {
        return ReportFailure(kTool, "connection 1 could not be set up: " + result.stop->reason +
                                        "; check --port and the server");
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(o.settleSeconds));
    result.after = ReadProcessFigures(o.pid);
    result.limits = ReadProcessLimits(o.pid);
    alarm(0);

    if (o.json) {
        std::cout << ResultJson(o, result).dump() << std::endl;
    } else {
        PrintHuman(o, result);
    }
    return kExitSuccess;
}
