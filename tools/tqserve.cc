// tqserve: runs a listener with an embedded host until SIGINT or SIGTERM.
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "echo_host.h"
#include "log_line.h"
#include "tarquen/tq_listener.h"
#include "tool_arguments.h"

namespace {

constexpr int kDefaultPort = 5994;
// Time-outs are given in seconds and kept in milliseconds in an int.
constexpr int kMaxTimeoutSeconds = 2147483;

// Every connection holds a file descriptor: take as many as the hard limit
// allows. A failure leaves the soft limit, which only caps the connections.
void RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == limit.rlim_max) return;
    limit.rlim_cur = limit.rlim_max;
    setrlimit(RLIMIT_NOFILE, &limit);
}

// Blocks SIGINT and SIGTERM for this thread and for every thread it starts
// later, so that only sigwait sees them.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs a listener with an embedded host until SIGINT or SIGTERM, then stops "
        "cleanly with exit status 0. Prints \"listening on port N\" once it accepts.",
        "tqserve"};
    int port = kDefaultPort;
    std::string service;
    std::string host = "echo";
    AddPortOption(app, &port, "TCP port to listen on; 0 lets the system choose");
    app.add_option("-s,--service", service,
                   "service name; when the services database knows it, its port is used "
                   "instead of --port");
    app.add_option("--host", host,
                   "embedded host; echo answers every command with [command code, command "
                   "header, command data]")
        ->check(CLI::IsMember({"echo"}))
        ->capture_default_str();
    std::string bind = "127.0.0.1";
    app.add_option("--bind", bind, "address to listen on; 0.0.0.0 for every interface")
        ->capture_default_str();
    bool verbose = false;
    app.add_flag("-v,--verbose", verbose,
                 "log connections, hellos, disconnects with their cause and dropped frames on "
                 "standard error, one timestamped line each");
    int idleSeconds = 0;
    app.add_option("--idle-timeout", idleSeconds,
                   "close a connection that sends nothing for this many seconds while none of "
                   "its commands is in service; 0 never")
        ->check(CLI::Range(0, kMaxTimeoutSeconds))
        ->capture_default_str();
    int frameSeconds = 0;
    app.add_option("--frame-timeout", frameSeconds,
                   "close a connection whose frame is not complete this many seconds after it "
                   "began; 0 never")
        ->check(CLI::Range(0, kMaxTimeoutSeconds))
        ->capture_default_str();
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;

    // Before the listener starts its threads, so that they inherit the mask.
    sigset_t stopSignals = BlockStopSignals();
    RaiseOpenFileLimit();

    CTqListener listener;
    if (listener.SetBindAddress(bind.c_str()) != 0) {
        return ReportBadArgument("tqserve",
                                 "--bind takes a dotted IPv4 address such as 127.0.0.1 "
                                 "or 0.0.0.0, not \"" +
                                     bind + "\"");
    }
    if (verbose) listener.SetLogHook(PrintLogLine);
    listener.SetIdleTimeout(idleSeconds * 1000);
    listener.SetFrameTimeout(frameSeconds * 1000);
    int error =
        listener.Startup(nullptr, service.c_str(), port, EchoAccept, EchoShutdown, EchoCommand);
    if (error != 0) {
        std::string where = service.empty()
                                ? "port " + std::to_string(port)
                                : "service " + service + " or port " + std::to_string(port);
        return ReportFailure("tqserve", "cannot listen on " + where + ": " + std::strerror(error) +
                                            "; choose another --port or stop the program "
                                            "that holds it");
    }
    std::printf("listening on port %d\n", listener.GetListeningPort());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return kExitSuccess;
}
