// tqserve: runs a listener with an embedded host until SIGINT, SIGTERM or
// SIGHUP.
#include <arpa/inet.h>
#include <pthread.h>
#include <sys/resource.h>

#include <cerrno>
#include <chrono>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "automation_host.h"
#include "echo_host.h"
#include "log_line.h"
#include "metrics_endpoint.h"
#include "registry_options.h"
#include "server_registration.h"
#include "tarquen/tls_context.h"
#include "tarquen/tq_listener.h"
#include "tool_arguments.h"

namespace {

const char kTool[] = "tqserve";

struct ServeOptions {
    int port = kDefaultPort;
    std::string service;
    std::string handler = "echo";
    std::string face = "engine";
    int maxPayloadBytes = kDefaultMaxPayloadBytes;
    bool createByName = false;
    std::string registerName;
    std::string registry;
    std::string bind;  // empty: 127.0.0.1
    double registryTimeoutSeconds = 15;
    bool verbose = false;
    double idleSeconds = 0;
    double frameSeconds = 0;
    int metricsPort = -1;  // -1: no metrics endpoint
    std::string unixPath;  // listen here instead of a TCP port
    std::string unixMode = "660";
    std::string tlsCert;
    std::string tlsKey;
    std::string tlsClientCa;
    double tlsHandshakeSeconds = 10;
    // Loaded before anything listens, when --tls-cert is given.
    std::unique_ptr<CTqTlsContext> tls;
    std::string engine = "threads";
    int eventLoops = 0;  // 0: one per CPU
    bool inlineCommands = false;
    // The listener the chosen face made, once it is set up; for the metrics.
    CTqListener* listener = nullptr;
};

// The address the listener binds: what --bind says, else loopback only.
std::string BindAddress(const ServeOptions& o) {
    return o.bind.empty() ? "127.0.0.1" : o.bind;
}

// ADDRESS:PORT, with an IPv6 address in brackets.
std::string AddressAndPort(const std::string& address, int port) {
    bool ipv6 = address.find(':') != std::string::npos;
    return (ipv6 ? "[" + address + "]" : address) + ":" + std::to_string(port);
}

bool IsIPAddress(const std::string& text) {
    in6_addr address;
    return inet_pton(AF_INET, text.c_str(), &address) == 1 ||
           inet_pton(AF_INET6, text.c_str(), &address) == 1;
}

bool IsOctalMode(const std::string& text) {
    return !text.empty() && text.size() <= 4 &&
           text.find_first_not_of("01234567") == std::string::npos &&
           std::stoi(text, nullptr, 8) <= 0777;
}

// What tqserve says when it cannot listen: where, and what to do about the
// cause. error is the errno value of Startup, or 0 when the face does not
// tell it (then face says what failed).
std::string ListenFailure(const ServeOptions& o, int error, const std::string& face) {
    if (!o.unixPath.empty()) {
        std::string why = error == 0 ? face : std::strerror(error);
        switch (error) {
            case EADDRINUSE:
                return "cannot listen on " + o.unixPath +
                       ": a server listens there; stop it or choose another --unix path";
            case EEXIST:
                return "cannot listen on " + o.unixPath +
                       ": a file that is no socket is there; remove it or choose another --unix "
                       "path";
            default:
                return "cannot listen on " + o.unixPath + ": " + why +
                       "; choose a --unix path in a folder of your own";
        }
    }
    std::string where = o.service.empty() ? BindAddress(o) + " port " + std::to_string(o.port)
                                          : BindAddress(o) + " service " + o.service;
    switch (error) {
        case EADDRNOTAVAIL:
            return "cannot listen on " + where + ": " + BindAddress(o) +
                   " is not an address of this machine; give --bind one of its addresses, or "
                   "0.0.0.0 or :: for all of them";
        case EAFNOSUPPORT:
            return "cannot listen on " + where +
                   ": this machine has no IPv6; give --bind an IPv4 address";
        case EACCES:
            if (o.port > 0 && o.port < 1024) {
                return "cannot listen on " + where +
                       ": ports below 1024 need privilege; choose a --port of 1024 or more, or "
                       "give tqserve the capability CAP_NET_BIND_SERVICE";
            }
            break;
        case EADDRINUSE:
            return "cannot listen on " + where +
                   ": it is in use; choose another --port or stop the program that holds it";
        default:
            break;
    }
    return "cannot listen on " + where + ": " + (error == 0 ? face : std::strerror(error)) +
           "; choose another --port or stop the program that holds it";
}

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
    app.add_option("--face", o.face,
                   "how the host is driven: engine, through the listener's callbacks "
                   "(CTqListener, as programs that link the module do); automation, through "
                   "the TqListener automation object, its events and CommandResponse, "
                   "late-bound through IDispatch (as scripting hosts do). Both answer clients "
                   "with the same bytes, except that a binary has no automation form and "
                   "comes back empty")
        ->check(OneOf({"engine", "automation"}))
        ->capture_default_str();
    AddMaxPayloadOption(app, &o.maxPayloadBytes,
                        "largest frame payload a client may send; a longer frame ends its "
                        "connection");
    app.add_flag("--create-by-name", o.createByName,
                 "with --face automation: make the object as hosts do, by its program identifier "
                 "TarquenListener.TqListener through the registry that TARQUEN_REGISTRY names "
                 "(register the module there with tqregsvr first), not through the module's "
                 "factory function");
    CLI::Option* bind =
        app.add_option("--bind", o.bind,
                       "IPv4 or IPv6 address to listen on; 0.0.0.0 for every IPv4 interface, :: "
                       "for every IPv6 one and, where the system allows, every IPv4 one too "
                       "(default 127.0.0.1; --register needs it given)")
            ->check(Expecting("an IP address such as 127.0.0.1, 0.0.0.0, ::1 or ::", IsIPAddress));
    CLI::Option* unixPath =
        app.add_option("--unix", o.unixPath,
                       "listen on a Unix-domain socket at PATH instead of a TCP port (prints "
                       "\"listening on PATH\"); a file that a server which crashed left there is "
                       "replaced, and the file is removed when tqserve stops")
            ->check(Expecting("a path of at most 107 bytes", [](const std::string& text) {
                return !text.empty() && text.size() <= 107;
            }));
    app.add_option("--unix-mode", o.unixMode,
                   "permissions of the --unix socket file, in octal; 660 lets the owner and "
                   "the group connect")
        ->check(Expecting("permission bits in octal, such as 660 or 600", IsOctalMode))
        ->capture_default_str()
        ->needs(unixPath);
    CLI::Option* tlsCert =
        app.add_option("--tls-cert", o.tlsCert,
                       "serve TLS (1.2 or 1.3) with the certificate chain in this PEM file (the "
                       "server's own certificate first); with --tls-key")
            ->check(ReadableFile());
    CLI::Option* tlsKey =
        app.add_option("--tls-key", o.tlsKey,
                       "PEM file of the --tls-cert certificate's private key (without a "
                       "passphrase)")
            ->check(ReadableFile());
    CLI::Option* tlsClientCa =
        app.add_option("--tls-client-ca", o.tlsClientCa,
                       "require every client to show a certificate that a CA of this PEM file "
                       "signed; the host sees its subject")
            ->check(ReadableFile());
    CLI::Option* tlsHandshake =
        app.add_option("--tls-handshake-timeout", o.tlsHandshakeSeconds,
                       "seconds a client's TLS handshake may take before its connection is "
                       "closed")
            ->check(Seconds(false))
            ->capture_default_str();
    tlsCert->needs(tlsKey);
    tlsKey->needs(tlsCert);
    tlsClientCa->needs(tlsCert);
    tlsHandshake->needs(tlsCert);
    unixPath->excludes(bind);
    app.add_flag("-v,--verbose", o.verbose,
                 "log where it listens, connections, hellos, disconnects with their cause, "
                 "dropped frames and its stop on standard error, one timestamped line each");
    app.add_option("--idle-timeout", o.idleSeconds,
                   "close a connection that sends nothing for this many seconds while none of "
                   "its commands is in service; 0 never")
        ->check(Seconds(true))
        ->capture_default_str();
    app.add_option("--frame-timeout", o.frameSeconds,
                   "close a connection whose frame is not complete this many seconds after it "
                   "began; 0 never")
        ->check(Seconds(true))
        ->capture_default_str();
    app.add_option("--engine", o.engine,
                   "how connections are served: threads, a thread per connection; events, a "
                   "few event loops for every connection, so that each costs no thread (accept "
                   "and shutdown callbacks then run on workers)")
        ->check(OneOf({"threads", "events"}))
        ->capture_default_str();
    app.add_option("--event-loops", o.eventLoops,
                   "with --engine events: how many event loops; 0 is one per CPU tqserve may "
                   "run on")
        ->check(CLI::Range(0, 1024))
        ->capture_default_str();
    app.add_flag("--inline-commands", o.inlineCommands,
                 "with --engine events: run each command on the event loop that read it, not on a "
                 "worker; for hosts that never block, such as the echo host");
    app.add_option("--metrics-port", o.metricsPort,
                   "serve the listener's metrics in the Prometheus text format at /metrics on "
                   "this port of the --bind address; 0 lets the system choose, and prints "
                   "\"metrics on port N\" after the listening line")
        ->check(CLI::Range(0, 65535));
    CLI::Option* registerName = AddServerNameOption(
        app, "--register", &o.registerName,
        "record this server (host name and port) under NAME in the server registry --registry, "
        "through the automation object's RegisterServer, which then starts it; needs --face "
        "automation, a --port other than 0 or a --service, and --bind (clients that use the "
        "record connect to this host's name). A record of NAME that exists keeps its port, and "
        "while a server answers at its address tqserve refuses to start");
    CLI::Option* registry =
        AddRegistryOption(app, &o.registry,
                          "the server registry that --register writes to: a SQLite database "
                          "file (made when missing) or a PostgreSQL connection string");
    CLI::Option* registryTimeout =
        app.add_option("--registry-timeout", o.registryTimeoutSeconds,
                       "seconds that the registration's calls to the server registry may take "
                       "together; a registry that does not answer by then fails the start")
            ->check(Seconds(false))
            ->capture_default_str();
    registerName->needs(registry);
    registry->needs(registerName);
    registryTimeout->needs(registerName);
    unixPath->excludes(registerName);
}

// Loads --tls-cert, --tls-key and --tls-client-ca into o.tls; "" or why not.
std::string LoadTls(ServeOptions& o) {
    if (o.tlsCert.empty()) return "";
    o.tls = std::make_unique<CTqTlsContext>();
    o.tls->SetHandshakeTimeout(int(o.tlsHandshakeSeconds * 1000));
    if (o.tls->LoadServer(o.tlsCert.c_str(), o.tlsKey.c_str(), o.tlsClientCa.c_str()) != 0) {
        return std::string(CTqTlsContext::LastError()) +
               "; check --tls-cert, --tls-key and --tls-client-ca";
    }
    return "";
}

// What --create-by-name and --register need beyond their own options: "" or
// the fault.
std::string AutomationOptionFault(const ServeOptions& o) {
    if (o.createByName && o.face != "automation") {
        return "--create-by-name makes the automation object: give --face automation with it";
    }
    if (o.registerName.empty()) return "";
    if (o.face != "automation") {
        return "--register works through the automation object: add --face automation";
    }
    if (o.port == 0 && o.service.empty()) {
        return "--register needs a --port other than 0, or a --service: the registry records the "
               "port clients connect to";
    }
    if (o.bind.empty()) {
        return "--register needs --bind: give --bind 0.0.0.0 for every address, or the address "
               "to listen on (clients that use the record connect to this host's name)";
    }
    return "";
}

// What --event-loops and --inline-commands need: "" or the fault.
std::string EngineOptionFault(const ServeOptions& o) {
    if (o.engine == "events") return "";
    if (o.inlineCommands)
        return "--inline-commands runs commands on event loops: add --engine events";
    if (o.eventLoops != 0) return "--event-loops sets the event engine: add --engine events";
    return "";
}

struct LogEntry {
    int level;
    std::string text;
};

// Every connection holds a file descriptor: the soft open-file limit is
// raised to the hard limit, which any process may do; nothing is lowered. A
// failure leaves the soft limit, which then caps the connections. Returns the
// line that says what the limit is.
LogEntry RaiseOpenFileLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0) {
        return {tqLogWarning,
                std::string("cannot read the open-file limit: ") + std::strerror(errno)};
    }
    const std::string soft = std::to_string(limit.rlim_cur);
    const std::string hard = std::to_string(limit.rlim_max);
    if (limit.rlim_cur >= limit.rlim_max) {
        return {tqLogInfo,
                "open-file limit " + soft + ", the hard limit; it bounds the connections"};
    }
    rlimit raised{limit.rlim_max, limit.rlim_max};
    if (setrlimit(RLIMIT_NOFILE, &raised) != 0) {
        return {tqLogWarning, "open-file limit " + soft + " kept: raising it to the hard limit " +
                                  hard + " failed: " + std::strerror(errno) +
                                  "; it bounds the connections"};
    }
    return {tqLogInfo, "open-file limit raised from " + soft + " to the hard limit " + hard +
                           "; it bounds the connections"};
}

// The signals that stop tqserve cleanly; a hang-up of its terminal is one.
const struct {
    int number;
    const char* name;
} kStopSignals[] = {{SIGINT, "SIGINT"}, {SIGTERM, "SIGTERM"}, {SIGHUP, "SIGHUP"}};

// Blocks the stop signals for this thread and for every thread it starts
// later, so that only sigwait sees them.
sigset_t BlockStopSignals() {
    sigset_t signals;
    sigemptyset(&signals);
    for (const auto& stop : kStopSignals) sigaddset(&signals, stop.number);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);
    return signals;
}

const char* StopSignalName(int signal) {
    for (const auto& stop : kStopSignals) {
        if (stop.number == signal) return stop.name;
    }
    return "a signal";
}

// Lines that the log hook wrote on this thread. The listener's destruction
// logs each connection that it force-closes on the thread that destroys it
// (see TqLogCallback), so the lines that the stopping thread takes while it
// destroys the listener count the connections that stopping closed.
thread_local int t_loggedLines = 0;

void LogAndCount(int level, const char* text) {
    ++t_loggedLines;
    PrintLogLine(level, text);
}

void LogInfo(const std::string& text) {
    PrintLogLine(tqLogInfo, text.c_str());
}

// With -v, logs the stop once the faces are gone: declared before them, it
// is destroyed after them, on the thread that destroyed them.
class CStopLine {
  public:
    explicit CStopLine(bool verbose) : m_verbose(verbose) {}
    ~CStopLine() {
        if (!m_verbose || m_signal == 0) return;
        int closed = t_loggedLines - m_linesAtSignal;
        LogInfo(std::string("stopped on ") + StopSignalName(m_signal) + ": " +
                std::to_string(closed) + (closed == 1 ? " connection" : " connections") +
                " closed");
    }
    CStopLine(const CStopLine&) = delete;
    CStopLine& operator=(const CStopLine&) = delete;

    void SignalCame(int signal) {
        m_signal = signal;
        m_linesAtSignal = t_loggedLines;
    }

  private:
    const bool m_verbose;
    int m_signal = 0;
    int m_linesAtSignal = 0;
};

// The engine's settings from the options, for either face. options is a
// ServeOptions.
void ConfigureListener(CTqListener& listener, void* options) {
    auto& o = *static_cast<ServeOptions*>(options);
    o.listener = &listener;
    listener.SetMaxPayloadBytes(o.maxPayloadBytes);
    // Each checked as the options were read.
    if (o.unixPath.empty()) {
        listener.SetBindAddress(BindAddress(o).c_str());
    } else {
        listener.SetUnixSocket(o.unixPath.c_str(), std::stoi(o.unixMode, nullptr, 8));
    }
    listener.SetTls(o.tls.get());
    if (o.verbose) listener.SetLogHook(LogAndCount);
    listener.SetIdleTimeout(int(o.idleSeconds * 1000));
    listener.SetFrameTimeout(int(o.frameSeconds * 1000));
    if (o.engine == "events") {
        listener.SetEngine(tqEngineEvents);
        listener.SetEventLoops(o.eventLoops);
        listener.SetInlineCommands(o.inlineCommands);
    }
}

// Starts listener as the options say; 0 or the errno value of Startup.
int StartListener(ServeOptions& o, CTqListener& listener) {
    ConfigureListener(listener, &o);
    return listener.Startup(nullptr, o.service.c_str(), o.port, EchoAccept, EchoShutdown,
                            EchoCommand);
}

// Registers the automation face's object as --register says and starts it;
// "" or the failure. Warns of what the user should know of the record.
std::string RegisterAndStart(CTqAutomationEchoHost& automation, ServeOptions& o) {
    TqRegistrationRequest request = {
        o.registry, o.registerName, o.service, o.port,
        std::chrono::milliseconds(std::llround(o.registryTimeoutSeconds * 1000))};
    std::string notice;
    std::string failure = TqRegisterAndStart(automation, request, ConfigureListener, &o, &notice);
    if (!failure.empty()) return failure;
    if (!notice.empty()) ReportWarning(kTool, notice);
    if (std::string unreachable = TqUnreachableBindWarning(o.bind); !unreachable.empty()) {
        ReportWarning(kTool, unreachable);
    }
    return "";
}

int Serve(ServeOptions& o) {
    // Before the listener starts its threads, so that they inherit the mask.
    sigset_t stopSignals = BlockStopSignals();
    LogEntry openFiles = RaiseOpenFileLimit();
    if (o.verbose) PrintLogLine(openFiles.level, openFiles.text.c_str());

    CStopLine stopLine(o.verbose);
    // The face that was not chosen is never made.
    std::optional<CTqListener> listener;
    CTqAutomationEchoHost automation;
    std::string failure;
    int listenError = 0;
    int listening = 0;
    if (o.face == "automation") {
        if (std::string made = automation.Create(o.createByName); !made.empty()) {
            return ReportFailure(kTool, made);
        }
    }
    if (!o.registerName.empty()) {
        failure = RegisterAndStart(automation, o);
        if (!failure.empty()) return ReportFailure(kTool, failure);
        listening = automation.ListeningPort();
    } else if (o.face == "automation") {
        failure = automation.Start(o.service, o.port, ConfigureListener, &o);
        listening = automation.ListeningPort();
    } else {
        listener.emplace();
        listenError = StartListener(o, *listener);
        if (listenError != 0) failure = std::strerror(listenError);
        listening = listener->GetListeningPort();
    }
    if (!failure.empty()) return ReportFailure(kTool, ListenFailure(o, listenError, failure));
    const std::string where =
        o.unixPath.empty() ? AddressAndPort(BindAddress(o), listening) : o.unixPath;
    if (o.unixPath.empty()) {
        std::printf("listening on port %d\n", listening);
    } else {
        std::printf("listening on %s\n", o.unixPath.c_str());
    }
    std::fflush(stdout);
    if (o.verbose) LogInfo("listening on " + where + (o.tls ? " with TLS" : ""));
    // Declared after the faces, so that it stops serving before they go.
    CTqMetricsEndpoint metrics;
    if (o.metricsPort >= 0) {
        failure = metrics.Start(o.listener, BindAddress(o), o.metricsPort);
        if (!failure.empty())
            return ReportFailure(kTool, failure + "; choose another --metrics-port");
        std::printf("metrics on port %d\n", metrics.Port());
        std::fflush(stdout);
        if (o.verbose)
            LogInfo("metrics on " + AddressAndPort(BindAddress(o), metrics.Port()) + "/metrics");
    }

    int signal = 0;
    sigwait(&stopSignals, &signal);
    stopLine.SignalCame(signal);
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Runs a listener with an embedded host until SIGINT, SIGTERM or SIGHUP, then stops "
        "cleanly with exit status 0. Prints \"listening on port N\" (or \"listening on PATH\" "
        "with --unix) once it accepts.\n"
        "Over TLS: tqserve --tls-cert server.pem --tls-key server.key [--tls-client-ca ca.pem]",
        kTool};
    ServeOptions o;
    AddOptions(app, o);
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;
    for (const std::string& fault : {AutomationOptionFault(o), EngineOptionFault(o)}) {
        if (!fault.empty()) return ReportBadArgument(kTool, fault);
    }
    if (std::string failure = LoadTls(o); !failure.empty()) return ReportFailure(kTool, failure);
    return Serve(o);
}
