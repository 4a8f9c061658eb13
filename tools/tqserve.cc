// tqserve: runs a listener with an embedded host until SIGINT or SIGTERM.
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>

#include "echo_host.h"
#include "tarquen/tq_listener.h"
#include "tool_arguments.h"

namespace {

const char kTool[] = "tqserve";

struct ServeOptions {
    int port = kDefaultPort;
    std::string service;
    std::string handler = "echo";
    int maxPayloadBytes = kDefaultMaxPayloadBytes;
};

void AddOptions(CLI::App& app, ServeOptions& o) {
    AddPortOption(app, &o.port, "TCP port to listen on; 0 lets the system choose");
    AddServiceOption(app, &o.service);
    app.add_option("--handler", o.handler,
                   "embedded host; echo answers every command with [command code, command "
                   "header, command data]")
        ->check(OneOf({"echo"}))
        ->capture_default_str();
    // --host names the server in tqclient and tqbench, so here it would mislead.
    AddRenamedOption(app, "--host", "--handler");
    AddMaxPayloadOption(app, &o.maxPayloadBytes,
                        "largest frame payload a client may send; a longer frame ends its "
                        "connection");
}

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

// Starts listener as the options say; 0 or the errno value of Startup.
int StartListener(const ServeOptions& o, CTqListener& listener) {
    listener.SetMaxPayloadBytes(o.maxPayloadBytes);
    return listener.Startup(nullptr, o.service.c_str(), o.port, EchoAccept, EchoShutdown,
                            EchoCommand);
}

int Serve(const ServeOptions& o) {
    // Before the listener starts its threads, so that they inherit the mask.
    sigset_t stopSignals = BlockStopSignals();
    RaiseOpenFileLimit();

    CTqListener listener;
    if (int error = StartListener(o, listener)) {
        std::string where =
            o.service.empty() ? "port " + std::to_string(o.port) : "service " + o.service;
        return ReportFailure(kTool, "cannot listen on " + where + ": " + std::strerror(error) +
                                        "; choose another --port or stop the program that "
                                        "holds it");
    }
    std::printf("listening on port %d\n", listener.GetListeningPort());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs a listener with an embedded host until SIGINT or SIGTERM, then stops "
        "cleanly with exit status 0. Prints \"listening on port N\" once it accepts.",
        kTool};
    ServeOptions o;
    AddOptions(app, o);
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;
    return Serve(o);
}
