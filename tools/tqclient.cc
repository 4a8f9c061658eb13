// tqclient: connects to a listener, says hello, sends one request per value
// given and prints the result of each response as one line of JSON.
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "client_connection.h"
#include "client_messages.h"
#include "json_value.h"
#include "registry_options.h"
#include "request_input.h"
#include "server_lookup.h"
#include "tool_arguments.h"

namespace {

// Sends JSON values as requests over one connection, strictly one at a time: each response is
// printed before the next value is read. main parses the options, the header and the first value
// before connecting, so a mistake in them never reaches the server; Run then opens the connection
// and calls Exchange for each value. A SIGALRM timer bounds the connecting and each exchange, and
// is off while Run waits for more input. The first failure ends the tool, and results already
// printed stand.
const char kTool[] = "tqclient";

// Runs as a signal handler that may interrupt code anywhere, so it uses only write and _exit,
// which are async-signal-safe; iostreams or ReportFailure could meet a half-changed buffer or a
// held lock. That is why the message is fixed text. _exit flushes nothing, which loses no results,
// since Exchange flushes each line it prints.
void OnTimeout(int) {
    static const char kMessage[] =
        "tqclient: no answer within --timeout seconds; check that the server is running and "
        "serving, or raise --timeout\n";
    // The length leaves out the terminating zero of the array.
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(kExitFailure);
}

// Each exchange (finding the server in the registry, connecting and the
// hello, then every request) has seconds to finish; 0 means no limit.
// Waiting for input is not bounded.
void ArmTimeout(unsigned seconds) {
    // alarm replaces a pending alarm, so each call starts the full time afresh, and alarm(0) only
    // cancels, which is how 0 comes to mean no limit.
    alarm(seconds);
}

// Has to come between an exchange and the next read of input; an alarm left pending would end the
// tool while a user is still typing.
void DisarmTimeout() {
    alarm(0);
}

struct Options {
    std::string host = kDefaultHost;
    std::string service;
    int port = kDefaultPort;
    std::string clientName = "tqclient";
    int clientNumber = 1;
    int commandCode = 0;
    std::string header = "null";
    unsigned timeoutSeconds = 10;
    bool raw = false;
    std::string serverName;
    std::string registry;
    std::vector<std::string> data;
};

// ParseInteger comes first, so text such as "7x" is refused before any number is judged.
bool IsClientNumberText(const std::string& text) {
    long long value = 0;
    return ParseInteger(text, &value) && IsValidClientNumber(value);
}

void AddOptions(CLI::App& app, Options& o) {
    CLI::Option* host = AddHostOption(app, &o.host);
    CLI::Option* port = AddPortOption(app, &o.port, "server TCP port");
    CLI::Option* service = AddServiceOption(app, &o.service);
    CLI::Option* serverName = AddServerNameOption(
        app, "--server-name", &o.serverName,
        "connect to the server recorded under NAME in the server registry --registry (its host "
        "and port), instead of --host and --port");
    CLI::Option* registry =
        AddRegistryOption(app, &o.registry,
                          "the server registry that --server-name reads: a SQLite database "
                          "file or a PostgreSQL connection string");
    serverName->excludes(host)->excludes(port)->excludes(service)->needs(registry);
    registry->needs(serverName);
    app.add_option("--name", o.clientName, "client name sent in the hello")
        ->check(Expecting("a client name", [](const std::string&) { return true; }))
        ->capture_default_str();
    app.add_option("--number", o.clientNumber, "client number sent in the hello (not 0)")
        ->check(Expecting("a client number: an integer from -536870912 to 536870911 other than 0",
                          IsClientNumberText))
        ->capture_default_str();
    app.add_option("--code", o.commandCode, "command code of every request")
        ->check(IntegerIn(-2147483648LL, 2147483647LL, "a command code"))
        ->capture_default_str();
    app.add_option("--header", o.header, "command header of every request, as JSON")
        ->check(Expecting("a JSON value", [](const std::string&) { return true; }))
        ->capture_default_str();
    app.add_option("-t,--timeout", o.timeoutSeconds,
                   "seconds to wait for the connection (the server registry's lookup included) "
                   "and for each answer; 0 waits for ever")
        ->check(IntegerIn(0, 1000000, "a whole number of seconds"))
        ->capture_default_str();
    app.add_flag("--raw", o.raw,
                 "print each message that comes back whole, as it came (the response "
                 "envelope), one line each, without checking its shape");
    app.footer(
        "DATA: the command data of one request each, in order.\n"
        "  JSON       null, numbers, \"text\", [arrays], {\"binary\": \"<hex>\"} (two hex digits a "
        "byte, 0-9 and a-f or A-F)\n"
        "  @FILE      one JSON value, read from FILE\n"
        "  -          one JSON value a line from standard input, blank lines skipped; also\n"
        "             what tqclient reads when no DATA is given and standard input is not a "
        "terminal\n"
        "Doubles travel as 15 significant digits: a double that needs more arrives rounded.\n"
        "Give the options first; after -- every word is DATA, so that tqclient -- -1 sends -1.");
}

// Makes one round trip and returns kExitSuccess to let Run go on, or the status with which the
// tool should end.
int Exchange(CTqClientConnection& connection, int sequence, const Options& o, CTqData& header,
             CTqData& data) {
    CTqData request;
    MakeRequest(sequence, o.commandCode, header, data, &request);
    connection.Send(request);
    CTqData received;
    if (!connection.Receive(&received)) {
        return ReportFailure(kTool, "the server closed the connection before answering request " +
                                        std::to_string(sequence) + "; check the server");
    }
    // Raw output skips UnpackResponse and with it the sequence check, so whatever message arrives
    // is printed and counts as success.
    if (o.raw) {
        std::cout << FormatJsonValue(received) << std::endl;
        return kExitSuccess;
    }
    int answered = 0;
    CTqData result;
    // The sequence is compared only once unpacking has succeeded. While request 3 is waiting, a
    // well-formed response to request 2 is refused too.
    if (!UnpackResponse(received, &answered, &result) || answered != sequence) {
        return ReportFailure(
            kTool, "request " + std::to_string(sequence) +
                       " got an answer that is not its response: " + FormatJsonValue(received) +
                       "; check that --port reaches a listener, or use --raw");
    }
    std::cout << FormatJsonValue(result) << std::endl;
    return kExitSuccess;
}

// Sends every value of input, one request each, after connecting within
// connectSeconds (0: no limit). first is the value already read.
int Run(const Options& o, CTqData& header, CRequestInput& input, CTqData& first,
        unsigned connectSeconds) {
    std::signal(SIGALRM, OnTimeout);
    ArmTimeout(connectSeconds);
    CTqClientConnection connection;
    if (int failure = connection.Open(o.host, o.service, o.port, o.clientNumber, o.clientName)) {
        std::string where = o.host + " port " + std::to_string(o.port);
        std::string hint = o.serverName.empty()
                               ? "start tqserve there or check --host and --port"
                               : "the server registry records it there: start it again";
        return ReportFailure(
            kTool, "cannot connect to " + where + ": " + std::strerror(failure) + "; " + hint);
    }
    CTqData data = first;
    std::string error;
    for (int sequence = 1;; ++sequence) {
        ArmTimeout(o.timeoutSeconds);
        if (int status = Exchange(connection, sequence, o, header, data)) return status;
        DisarmTimeout();
        switch (input.Read(&data, &error)) {
            case CRequestInput::Next::kValue:
                break;
            case CRequestInput::Next::kEnd:
                return kExitSuccess;
            case CRequestInput::Next::kFault:
                return ReportBadArgument(kTool, error);
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Connects to a listener, says hello, sends one request per DATA value and "
        "prints the result of each response as one line of JSON.\n"
        "  tqclient [OPTIONS] [--] [DATA... | @FILE | -]",
        kTool};
    Options o;
    AddOptions(app, o);
    if (int status = ParseToolArguments(app, argc, argv, &o.data); status >= 0) return status;
    std::ios::sync_with_stdio(false);

    std::string error;
    CTqData header;
    if (!ParseJsonValue(o.header, &header, &error)) {
        return ReportBadArgument(kTool, "--header: " + error + "; " + kJsonValueForms);
    }
    CRequestInput input(std::cin);
    if (!input.Take(o.data, isatty(STDIN_FILENO), &error)) return ReportBadArgument(kTool, error);
    // The lookup and the connection share one --timeout.
    const auto start = std::chrono::steady_clock::now();
    const std::chrono::seconds limit(o.timeoutSeconds);
    if (!o.serverName.empty()) {
        error = TqFindRegisteredServer(o.registry, o.serverName, limit, &o.host, &o.port);
        if (!error.empty()) return ReportFailure(kTool, error);
    }
    auto left =
        std::chrono::ceil<std::chrono::seconds>(limit - (std::chrono::steady_clock::now() - start));
    unsigned connectSeconds =
        o.timeoutSeconds == 0 ? 0 : unsigned(std::max<long long>(1, left.count()));
    CTqData first;
    switch (input.Read(&first, &error)) {
        case CRequestInput::Next::kValue:
            return Run(o, header, input, first, connectSeconds);
        case CRequestInput::Next::kEnd:
            return ReportBadArgument(kTool,
                                     "standard input held no value; give DATA, or one JSON "
                                     "value a line on standard input");
        case CRequestInput::Next::kFault:
            break;
    }
    return ReportBadArgument(kTool, error);
}
