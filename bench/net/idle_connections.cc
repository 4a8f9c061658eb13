// tqidle: opens many connections to a server and holds them idle, then reports
// the server's resident memory per connection. Each connection says hello and
// completes one request first, so the server has set it up completely.
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iostream>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "client_connection.h"
#include "client_messages.h"
#include "tool_arguments.h"

namespace {

const char kTool[] = "tqidle";

struct ProcessFigures {
    // A figure of -1 means it was not read; main relies on this to refuse a process id whose
    // memory it cannot see.
    long long residentKiB = -1;
    long long threads = -1;
};

// VmRSS and Threads of /proc/<pid>/status; -1 where they cannot be read.
ProcessFigures ReadFigures(int pid) {
    ProcessFigures figures;
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string key;
    // Each pass takes the first word of a line and drops the rest, so a word inside a value is not
    // taken for a key. From "VmRSS: 5120 kB" the key is "VmRSS:", 5120 goes to residentKiB and "
    // kB" is skipped. If the file did not open, the first extraction fails and both figures stay
    // -1.
    while (status >> key) {
        if (key == "VmRSS:") status >> figures.residentKiB;
        if (key == "Threads:") status >> figures.threads;
        status.ignore(1 << 16, '\n');
    }
    return figures;
}

// Each connection holds one descriptor here.
bool RaiseOpenFileLimit(int connections, std::string* error) {
    rlimit limit{};
    getrlimit(RLIMIT_NOFILE, &limit);
    // A process may raise its soft limit up to the hard limit without privileges, so the hard
    // limit is what decides below.
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
    // The 64 spare descriptors leave room for the standard streams and whatever else the process
    // opens: 10000 connections need 10064.
    rlim_t needed = rlim_t(connections) + 64;
    if (limit.rlim_max >= needed) return true;
    *error = "the open-file limit is " + std::to_string(limit.rlim_max) + ", " +
             std::to_string(connections) + " connections need " + std::to_string(needed) +
             "; raise the hard limit (ulimit -Hn) or use fewer --connections";
    return false;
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

// Opens one connection, sends the hello and one request, and waits for the answer.
bool OpenOne(const std::string& host, int port, int number, CTqClientConnection* connection,
             std::string* error) {
    // Open gives 0 on success and otherwise an error number that strerror can put into words.
    if (int failure = connection->Open(host, "", port, number, kTool)) {
        *error = "connection " + std::to_string(number) + ": " + std::strerror(failure);
        return false;
    }
    CTqData request, header, data;
    MakeRequest(1, 1, header, data, &request);
    connection->Send(request);
    CTqData answer;
    // The arrival of an answer is what counts: it shows that the server has handled the request.
    // Its content is not examined.
    if (!connection->Receive(&answer)) {
        *error = "connection " + std::to_string(number) + " closed before its answer";
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Holds many idle connections to a server and reports its resident memory "
        "per connection (from /proc/PID/status).",
        kTool};
    std::string host = "127.0.0.1";
    int port = 0;
    int pid = 0;
    int connections = 10000;
    double settleSeconds = 2.0;
    unsigned timeoutSeconds = 300;
    bool json = false;
    app.add_option("--host", host, "server host")->capture_default_str();
    AddPortOption(app, &port, "server TCP port")->required();
    app.add_option("--server-pid", pid, "process id of the server, to read its memory")
        ->required()
        ->check(CLI::PositiveNumber);
    app.add_option("-c,--connections", connections, "connections to hold")
        ->check(CLI::Range(1, 1000000))
        ->capture_default_str();
    app.add_option("--settle", settleSeconds, "seconds to wait before measuring")
        ->check(CLI::NonNegativeNumber)
        ->capture_default_str();
    app.add_option("-t,--timeout", timeoutSeconds, "seconds the whole run may take")
        ->capture_default_str();
    app.add_flag("--json", json, "print the figures as one JSON object");
    // A negative status means the arguments are good and the run goes on; zero or more is the exit
    // status to return at once.
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;

    std::string error;
    if (!RaiseOpenFileLimit(connections, &error)) return ReportFailure(kTool, error);
    // The baseline has to be read before the first connection is opened, or part of the growth
    // would be missing from the result. It also catches a wrong process id before the long setup.
    ProcessFigures before = ReadFigures(pid);
    if (before.residentKiB < 0) {
        return ReportFailure(
            kTool, "cannot read /proc/" + std::to_string(pid) + "/status; check --server-pid");
    }

    // The handler is installed before the timer starts, since the default action of SIGALRM would
    // end the process without a message. The timer covers the setup, the settling time and the
    // second reading; --timeout 0 sets no timer, so the run has no limit.
    std::signal(SIGALRM, OnTimeout);
    alarm(timeoutSeconds);
    auto start = std::chrono::steady_clock::now();
    // Owns the connections until main returns, so they are still held when the second reading is
    // taken.
    std::vector<std::unique_ptr<CTqClientConnection>> held;
    // Connections are opened one after another, and the first failure ends the run, because a
    // figure for fewer connections than asked would mislead. Numbers start at 1 and appear in the
    // error texts.
    for (int i = 1; i <= connections; ++i) {
        auto connection = std::make_unique<CTqClientConnection>();
        if (!OpenOne(host, port, i, connection.get(), &error)) {
            return ReportFailure(kTool, error + "; check the server and its open-file limit");
        }
        held.push_back(std::move(connection));
    }
    // Taken before the pause, so that the settling time does not count as setup.
    double setupSeconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::this_thread::sleep_for(std::chrono::duration<double>(settleSeconds));
    ProcessFigures after = ReadFigures(pid);
    alarm(0);

    // The cast keeps the fraction. Growth from 50000 to 210000 KiB over 10000 connections gives
    // 16.0 KiB each. The option's range check keeps the divisor at 1 or more.
    double perConnection = double(after.residentKiB - before.residentKiB) / connections;
    if (json) {
        nlohmann::json figures = {
            {"connections", connections},           {"setup_seconds", setupSeconds},
            {"rss_before_kib", before.residentKiB}, {"rss_after_kib", after.residentKiB},
            {"kib_per_connection", perConnection},  {"threads_before", before.threads},
            {"threads_after", after.threads}};
        std::cout << figures.dump() << std::endl;
    } else {
        std::printf("%s: %d idle connections set up in %.1f s\n", kTool, connections, setupSeconds);
        std::printf("  server resident memory  %lld KiB before, %lld KiB after\n",
                    before.residentKiB, after.residentKiB);
        std::printf("  per connection          %.1f KiB\n", perConnection);
        std::printf("  server threads          %lld before, %lld after\n", before.threads,
                    after.threads);
    }
    return kExitSuccess;
}
