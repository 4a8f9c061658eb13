// tqserve: runs a listener with an embedded host until SIGINT or SIGTERM.
#include <pthread.h>
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "automation_host.h"
#include "echo_host.h"
#include "tarquen/tq_listener.h"
#include "tool_arguments.h"

namespace {

constexpr int kDefaultPort = 5994;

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
    std::string face = "engine";
    app.add_option("--face", face,
                   "how the host is driven: engine, through the listener's callbacks "
                   "(CTqListener, as programs that link the module do); automation, through "
                   "the TqListener automation object, its events and CommandResponse, "
                   "late-bound through IDispatch (as scripting hosts do). Both answer clients "
                   "with the same bytes, except that a binary has no automation form and "
                   "comes back empty")
        ->check(CLI::IsMember({"engine", "automation"}))
        ->capture_default_str();
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;

    // Before the listener starts its threads, so that they inherit the mask.
    sigset_t stopSignals = BlockStopSignals();
    RaiseOpenFileLimit();

    // The face that was not chosen is never made.
    std::optional<CTqListener> listener;
    CTqAutomationEchoHost automation;
    std::string failure;
    int listening = 0;
    if (face == "automation") {
        failure = automation.Start(service, port);
        listening = automation.ListeningPort();
    } else {
        listener.emplace();
        int error = listener->Startup(nullptr, service.c_str(), port, EchoAccept, EchoShutdown,
                                      EchoCommand);
        if (error != 0) failure = std::strerror(error);
        listening = listener->GetListeningPort();
    }
    if (!failure.empty()) {
        std::string where = service.empty()
                                ? "port " + std::to_string(port)
                                : "service " + service + " or port " + std::to_string(port);
        return ReportFailure("tqserve", "cannot listen on " + where + ": " + failure +
                                            "; choose another --port or stop the program "
                                            "that holds it");
    }
    std::printf("listening on port %d\n", listening);
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stopSignals, &signal);
    return kExitSuccess;
}
