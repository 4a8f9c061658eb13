// tqbench: closed-loop load on a listener through the client classes; prints
// requests per second and latency percentiles.
#include <cstdio>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "load_run.h"
#include "tool_arguments.h"

namespace {

constexpr int kDefaultPort = 5994;
const char kTool[] = "tqbench";

void AddOptions(CLI::App& app, LoadOptions& o, bool* json) {
    app.add_option("--host", o.host, "server host name or dotted IPv4 address")
        ->capture_default_str();
    o.port = kDefaultPort;
    AddPortOption(app, &o.port, "server TCP port");
    app.add_option("-s,--service", o.service,
                   "service name; when the services database knows it, its port is used "
                   "instead of --port");
    app.add_option("-c,--connections", o.connections, "connections, each with its own thread")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    auto* seconds = app.add_option("-d,--seconds", o.seconds, "measured seconds (after --warmup)")
                        ->check(CLI::PositiveNumber)
                        ->capture_default_str();
    app.add_option("-n,--requests", o.requests,
                   "send this many requests in all, every one measured, instead of --seconds")
        ->check(CLI::PositiveNumber)
        ->excludes(seconds);
    app.add_option("-w,--warmup", o.warmupSeconds,
                   "seconds of load before the measured time (with --seconds only)")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("-b,--payload", o.payloadBytes,
                   "bytes of command data per request (a binary that the compact form "
                   "cannot shorten)")
        ->check(CLI::Range(0, 64 * 1024 * 1024))
        ->capture_default_str();
    app.add_option("-k,--in-flight", o.inFlight,
                   "requests in flight per connection; each answer sends the next one")
        ->check(CLI::Range(1, 100000))
        ->capture_default_str();
    app.add_flag("--burst", o.burst,
                 "send --in-flight requests back to back, then wait for all their answers "
                 "before sending more");
    app.add_option("--code", o.commandCode, "command code of every request")->capture_default_str();
    app.add_option("-t,--timeout", o.timeoutSeconds,
                   "fail when no answer at all comes for this many seconds")
        ->check(CLI::PositiveNumber)
        ->capture_default_str();
    app.add_flag("--json", *json, "print the figures as one JSON object");
}

double Microseconds(std::int64_t nanoseconds) {
    return double(nanoseconds) / 1000.0;
}

nlohmann::json ResultJson(const LoadOptions& o, const LoadResult& r) {
    const CLatencyHistogram& h = r.latency;
    return {
        {"connections", o.connections},
        {"in_flight", o.inFlight},
        {"burst", o.burst},
        {"payload_bytes", o.payloadBytes},
        {"seconds", r.seconds},
        {"requests", r.requests},
        {"requests_per_second", r.seconds > 0 ? double(r.requests) / r.seconds : 0.0},
        {"latency_us",
         {{"p50", Microseconds(h.Percentile(0.50))},
          {"p99", Microseconds(h.Percentile(0.99))},
          {"p99_9", Microseconds(h.Percentile(0.999))},
          {"mean", h.Mean() / 1000.0},
          {"max", Microseconds(h.Max())}}},
    };
}

void PrintHuman(const LoadOptions& o, const LoadResult& r) {
    const CLatencyHistogram& h = r.latency;
    std::printf("%s: %s port %d, %d connection%s, %d in flight each%s, %d-byte payload\n", kTool,
                o.host.c_str(), o.port, o.connections, o.connections == 1 ? "" : "s", o.inFlight,
                o.burst ? " (bursts)" : "", o.payloadBytes);
    std::printf("  requests     %lld in %.2f s\n", static_cast<long long>(r.requests), r.seconds);
    std::printf("  requests/s   %.0f\n", r.seconds > 0 ? double(r.requests) / r.seconds : 0.0);
    std::printf("  latency us   p50 %.1f   p99 %.1f   p99.9 %.1f   mean %.1f   max %.1f\n",
                Microseconds(h.Percentile(0.50)), Microseconds(h.Percentile(0.99)),
                Microseconds(h.Percentile(0.999)), h.Mean() / 1000.0, Microseconds(h.Max()));
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Closed-loop load on a listener: each connection keeps --in-flight requests "
        "outstanding for --seconds or until --requests are answered; prints "
        "requests/s and p50/p99/p99.9 latency.",
        kTool};
    LoadOptions o;
    bool json = false;
    AddOptions(app, o, &json);
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;

    LoadResult result;
    std::string error;
    if (!RunLoad(o, &result, &error)) return ReportFailure(kTool, error);
    if (json) {
        std::cout << ResultJson(o, result).dump() << std::endl;
    } else {
        PrintHuman(o, result);
    }
    return kExitSuccess;
}
