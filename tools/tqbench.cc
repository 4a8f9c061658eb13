// tqbench: closed-loop load on a listener from a few epoll event loops; prints
// requests per second, the time spent connecting, latency percentiles and
// what tqbench itself spent of the CPU.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>

#include "client_messages.h"
#include "load_run.h"
#include "progress_line.h"
#include "tool_arguments.h"
#include "tool_version.h"

namespace {

// Turns the command line into a LoadOptions, hands it to RunLoad and reports the figures as text
// or as JSON. AddOptions binds the options to a BenchOptions; CheckTogether has to run after
// parsing and before the load, as it compares values that no single validator sees. The figures
// are printed before RunFault judges them, so a run that started and then failed still shows its
// numbers before the tool ends with status 1. Progress and faults go to standard error, which
// leaves standard output to the figures.
const char kTool[] = "tqbench";

// The load part is what RunLoad receives. The other fields stay in this tool: the frame limit
// serves CheckTogether, and json and quiet choose what is printed.
struct BenchOptions {
    LoadOptions load;
    int maxPayloadBytes = kDefaultMaxPayloadBytes;
    bool json = false;
    bool quiet = false;
};

void AddOptions(CLI::App& app, BenchOptions& b) {
    LoadOptions& o = b.load;
    o.host = kDefaultHost;
    o.port = kDefaultPort;
    AddHostOption(app, &o.host);
    AddPortOption(app, &o.port, "server TCP port");
    AddServiceOption(app, &o.service);
    app.add_option("-c,--connections", o.connections,
                   "connections, opened in parallel and dealt to the event loops in turn")
        ->check(IntegerIn(1, 100000, "a number of connections"))
        ->capture_default_str();
    app.add_option("--loops", o.loops,
                   "event loops (threads with an epoll set each) that serve the connections; at "
                   "most one per connection. Default: one per connection, at most one per CPU "
                   "that tqbench may run on")
        ->check(IntegerIn(1, 1024, "a number of event loops"));
    app.add_option("--connect-at-once", o.connectsAtOnce,
                   "connections being set up (connect, hello, first answer) at one time; 0 sets "
                   "them all up at once, 1 one after another. A server whose listen queue is "
                   "shorter drops the connects that overflow it, which retry after a second")
        ->check(IntegerIn(0, 100000, "a number of connections"))
        ->capture_default_str();
    app.add_option("-d,--seconds", o.seconds, "measured seconds (after --warmup)")
        ->check(Seconds(false))
        ->capture_default_str();
    app.add_option("-n,--requests", o.requests,
                   "send this many requests in all, every one measured, instead of --seconds")
        ->check(IntegerIn(1, 1000000000000, "a number of requests"));
    app.add_option("-w,--warmup", o.warmupSeconds,
                   "seconds of load before the measured time (with --seconds only)")
        ->check(Seconds(true))
        ->capture_default_str();
    app.add_option("-b,--payload", o.payloadBytes,
                   "bytes of command data per request (a binary that the compact form "
                   "cannot shorten)")
        ->check(IntegerIn(0, 1 << 30, "a number of bytes"))
        ->capture_default_str();
    AddMaxPayloadOption(app, &b.maxPayloadBytes,
                        "the server's frame limit: a --payload whose requests would exceed it is "
                        "refused before the run");
    app.add_option("-k,--in-flight", o.inFlight,
                   "requests in flight per connection; each answer sends the next one")
        ->check(IntegerIn(1, 100000, "a number of requests"))
        ->capture_default_str();
    app.add_flag("--burst", o.burst,
                 "send --in-flight requests back to back, then wait for all their answers "
                 "before sending more");
    app.add_option("--code", o.commandCode, "command code of every request")
        ->check(IntegerIn(-2147483648LL, 2147483647LL, "a command code"))
        ->capture_default_str();
    app.add_option("-t,--timeout", o.timeoutSeconds,
                   "stop the run, and fail, when no answer at all comes for this many seconds")
        ->check(Seconds(false))
        ->capture_default_str();
    app.add_flag("--json", b.json,
                 "print the figures as one JSON object, also when the run fails: \"ok\" tells "
                 "which, and \"failure\" says why");
    app.add_flag("-q,--quiet", b.quiet,
                 "no progress line on standard error (shown only on a terminal)");
}

std::string SecondsText(double seconds) {
    char text[32];
    std::snprintf(text, sizeof text, "%g s", seconds);
    return text;
}

// The checks that involve more than one option; "" when they pass.
std::string CheckTogether(const CLI::App& app, const BenchOptions& b) {
    // count() tells whether an option was written, not what it holds, so --seconds conflicts with
    // --requests even when it repeats the default.
    if (app.count("--seconds") > 0 && app.count("--requests") > 0) {
        return "--seconds and --requests end a run in different ways; give one of them";
    }
    // The sum is made in long long, so it cannot overflow int near the top of the --payload range.
    // A frame that just equals the limit passes. With the default limit of 67108864, a payload of
    // 67108864 is refused as soon as the overhead is above 0.
    long long frame = static_cast<long long>(b.load.payloadBytes) + kRequestOverheadBytes;
    if (frame > b.maxPayloadBytes) {
        return "--payload " + std::to_string(b.load.payloadBytes) + " makes frames of up to " +
               std::to_string(frame) + " bytes, above --max-payload " +
               std::to_string(b.maxPayloadBytes) +
               "; lower --payload, or raise --max-payload to the server's limit";
    }
    return {};
}

// main calls this before RunLoad, so the time is that of the whole run, not of its measured part.
// With a four-digit year the text has 20 characters, which fits the buffer.
std::string UtcNow() {
    std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

// Converts to double before dividing, so fractions survive: 1500 gives 1.5, not 1.
double Microseconds(std::int64_t nanoseconds) {
    return double(nanoseconds) / 1000.0;
}

int ConnectsAtOnce(const LoadOptions& o) {
    return o.connectsAtOnce > 0 ? std::min(o.connectsAtOnce, o.connections) : o.connections;
}

// 5000 requests in 2.5 seconds give 2000. A run without measured time gives 0 instead of a
// division by zero, whose infinity or NaN the JSON library would write as null.
double RequestsPerSecond(const LoadResult& r) {
    return r.seconds > 0 ? double(r.requests) / r.seconds : 0.0;
}

// p50, p99 and max of h in microseconds.
nlohmann::json SpreadJson(const CLatencyHistogram& h) {
    return {{"p50", Microseconds(h.Percentile(0.50))},
            {"p99", Microseconds(h.Percentile(0.99))},
            {"max", Microseconds(h.Max())}};
}

double CpuMicrosecondsPerRequest(const LoadResult& r) {
    return r.requests > 0 ? r.cpu.CpuSeconds() * 1e6 / double(r.requests) : 0.0;
}

// What tqbench itself spent over the measured window.
nlohmann::json CpuJson(const LoadResult& r) {
    const GeneratorCpu& c = r.cpu;
    return {{"seconds", c.wallSeconds},
            {"user_seconds", c.userSeconds},
            {"system_seconds", c.systemSeconds},
            {"cpus_busy", c.CpusBusy()},
            {"cpus_available", c.cpusAvailable},
            {"busiest_loop", c.busiestLoop},
            {"busiest_loop_waiting", c.busiestLoopWaiting},
            {"us_per_request", CpuMicrosecondsPerRequest(r)},
            {"saturated", c.Saturated()}};
}

// The report of a run; failure is "" for a run that succeeded, otherwise why
// it failed, in the words of the line on standard error.
nlohmann::json ResultJson(const LoadOptions& o, const std::string& startTime, const LoadResult& r,
                          const std::string& failure) {
    const CLatencyHistogram& h = r.latency;
    nlohmann::json report = {
        {"ok", failure.empty()},
        {"host", o.host},
        {"port", o.port},
        {"service", o.service.empty() ? nlohmann::json(nullptr) : nlohmann::json(o.service)},
        {"start_time", startTime},
        {"version", std::string(kToolVersion)},
        {"commit", std::string(kToolCommit)},
        {"connections", o.connections},
        {"loops", r.loops},
        {"in_flight", o.inFlight},
        {"burst", o.burst},
        {"payload_bytes", o.payloadBytes},
        {"connect_at_once", ConnectsAtOnce(o)},
        {"connect_seconds", r.connectSeconds},
        {"hello_seconds", r.helloSeconds},
        {"connect_us", SpreadJson(r.connectLatency)},
        {"set_up_us", SpreadJson(r.setUpLatency)},
        {"seconds", r.seconds},
        {"requests", r.requests},
        {"requests_per_second", RequestsPerSecond(r)},
        {"errors", r.errors},
        {"cpu", CpuJson(r)},
        {"latency_us",
         {{"p50", Microseconds(h.Percentile(0.50))},
          {"p99", Microseconds(h.Percentile(0.99))},
          {"p99_9", Microseconds(h.Percentile(0.999))},
          {"mean", h.Mean() / 1000.0},
          {"max", Microseconds(h.Max())}}},
    };
    if (!failure.empty()) report["failure"] = failure;
    return report;
}

void PrintSpread(const char* name, const CLatencyHistogram& h, const char* what) {
    std::printf("  %-12s p50 %.1f   p99 %.1f   max %.1f   (%s)\n", name,
                Microseconds(h.Percentile(0.50)), Microseconds(h.Percentile(0.99)),
                Microseconds(h.Max()), what);
}

void PrintCpu(const LoadResult& r) {
    const GeneratorCpu& c = r.cpu;
    std::printf(
        "  own CPU      %.2f s in %.2f s (user %.2f, system %.2f): %.2f of %d CPUs busy, "
        "busiest loop %.2f (and %.2f waiting for a CPU), %.1f us per request\n",
        c.CpuSeconds(), c.wallSeconds, c.userSeconds, c.systemSeconds, c.CpusBusy(),
        c.cpusAvailable, c.busiestLoop, c.busiestLoopWaiting, CpuMicrosecondsPerRequest(r));
    if (c.Saturated()) {
        std::printf(
            "  saturated    tqbench's loops ran or waited for a CPU nearly all the time, so "
            "these figures may measure it rather than the server; give it more CPUs\n");
    }
}

void PrintHuman(const LoadOptions& o, const LoadResult& r) {
    const CLatencyHistogram& h = r.latency;
    std::string where =
        o.service.empty() ? "port " + std::to_string(o.port) : "service " + o.service;
    std::printf(
        "%s: %s %s, %d connection%s on %d event loop%s, %d in flight each%s, %d-byte "
        "payload\n",
        kTool, o.host.c_str(), where.c_str(), o.connections, o.connections == 1 ? "" : "s", r.loops,
        r.loops == 1 ? "" : "s", o.inFlight, o.burst ? " (bursts)" : "", o.payloadBytes);
    std::printf("  connect      %.3f s for all connections\n", r.connectSeconds);
    std::printf("  hello sent   %.3f s after the start, by all connections (%d at once)\n",
                r.helloSeconds, ConnectsAtOnce(o));
    PrintSpread("connect us", r.connectLatency, "connect and hello, per connection");
    PrintSpread("set-up us", r.setUpLatency, "connect to the first answer");
    std::printf("  requests     %lld in %.2f s\n", static_cast<long long>(r.requests), r.seconds);
    std::printf("  requests/s   %.0f\n", RequestsPerSecond(r));
    std::printf("  latency us   p50 %.1f   p99 %.1f   p99.9 %.1f   mean %.1f   max %.1f\n",
                Microseconds(h.Percentile(0.50)), Microseconds(h.Percentile(0.99)),
                Microseconds(h.Percentile(0.999)), h.Mean() / 1000.0, Microseconds(h.Max()));
    std::printf("  errors       %d\n", r.errors);
    PrintCpu(r);
    std::fflush(stdout);
}

// Why a run that started is a failure; "" when it is not. A run in which no
// request was answered always is.
std::string RunFault(const LoadOptions& o, const LoadResult& r) {
    // Goes before the stall and connection messages, so that they also tell when nothing was
    // answered at all. With 2 of 8 connections failed and no answer, the text begins "no request
    // was answered: 2 of 8 connections failed".
    std::string unanswered = r.requests == 0 ? "no request was answered: " : "";
    if (r.stalled) {
        return unanswered + "no answer came for " + SecondsText(o.timeoutSeconds) +
               "; check that the server is serving, or raise --timeout";
    }
    if (r.errors > 0) {
        return unanswered + std::to_string(r.errors) + " of " + std::to_string(o.connections) +
               " connections failed; " + r.firstError;
    }
    // Reached only when the run neither stalled nor lost a connection, hence the advice to measure
    // for longer.
    if (r.requests == 0) {
        return "no request was answered in the " + SecondsText(r.seconds) +
               " measured; check that the server answers requests (tqclient shows what it "
               "answers), or raise --seconds";
    }
    return {};
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Closed-loop load on a listener: opens --connections in parallel, served by a few event "
        "loops, then each connection keeps --in-flight requests outstanding for --seconds or "
        "until --requests are answered; prints the time spent connecting, requests/s, "
        "p50/p99/p99.9 latency and tqbench's own CPU time. A run in which a connection fails or "
        "no request is answered exits with status 1.",
        kTool};
    BenchOptions b;
    AddOptions(app, b);
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;
    if (std::string fault = CheckTogether(app, b); !fault.empty()) {
        return ReportBadArgument(kTool, fault);
    }
    // CheckTogether refused requests above a limit that was given.
    b.load.requestsFitFrameLimit = app.count("--max-payload") > 0;

    std::optional<CProgressLine> progress;
    if (!b.quiet && isatty(STDERR_FILENO)) progress.emplace(stderr);
    std::string startTime = UtcNow();
    LoadResult result;
    std::string error;
    bool ran = RunLoad(b.load, progress ? &*progress : nullptr, &result, &error);
    if (progress) progress->Clear();
    std::string failure = ran ? RunFault(b.load, result) : error;

    // A script reads one object whatever happened; a person reads figures
    // only of a run that took place.
    if (b.json) {
        std::cout << ResultJson(b.load, startTime, result, failure).dump() << std::endl;
    } else if (ran) {
        PrintHuman(b.load, result);
    }
    if (!failure.empty()) return ReportFailure(kTool, failure);
    return kExitSuccess;
}
