// tqclient: connects to a listener, says hello, sends one request per value
// given and prints the result of each response as one line of JSON.
#include <unistd.h>

#include <cctype>
#include <csignal>
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "client_connection.h"
#include "client_messages.h"
#include "json_value.h"
#include "tool_arguments.h"

namespace {

constexpr int kDefaultPort = 5994;
const char kTool[] = "tqclient";

void OnTimeout(int) {
    static const char kMessage[] =
        "tqclient: no answer within --timeout seconds; check that the server is running and "
        "serving, or raise --timeout\n";
    ssize_t ignored = write(STDERR_FILENO, kMessage, sizeof kMessage - 1);
    (void)ignored;
    _exit(kExitFailure);
}

// Each exchange (connect and hello, then every request) has seconds to finish;
// 0 means no limit.
void ArmTimeout(unsigned seconds) {
    alarm(seconds);
}

struct Options {
    std::string host = "127.0.0.1";
    std::string service;
    int port = kDefaultPort;
    std::string clientName = "tqclient";
    int clientNumber = 1;
    int commandCode = 0;
    std::string header = "null";
    unsigned timeoutSeconds = 10;
    std::vector<std::string> data;
};

void AddOptions(CLI::App& app, Options& o) {
    app.add_option("--host", o.host, "server host name or dotted IPv4 address")
        ->capture_default_str();
    AddPortOption(app, &o.port, "server TCP port");
    app.add_option("-s,--service", o.service,
                   "service name; when the services database knows it, its port is used "
                   "instead of --port");
    app.add_option("--name", o.clientName, "client name sent in the hello")->capture_default_str();
    AddClientNumberOption(app, &o.clientNumber);
    app.add_option("-c,--code", o.commandCode, "command code of every request")
        ->capture_default_str();
    app.add_option("--header", o.header, "command header of every request, as JSON")
        ->capture_default_str();
    app.add_option("-t,--timeout", o.timeoutSeconds,
                   "seconds to wait for the connection and for each answer; 0 waits for ever")
        ->capture_default_str();
    // DATA values are taken whole from what is left: CLI11 would split a
    // vector argument such as [1,2] at its commas.
    app.allow_extras();
    app.footer(
        "DATA...: the command data of one request each, as JSON: null, numbers, \"text\", "
        "[arrays], {\"binary\": \"<hex>\"}. Put the options first.");
}

// Takes the DATA values from what the options left; a word that looks like an
// option is one that is not known.
bool TakeData(CLI::App& app, Options& o, std::string* error) {
    o.data = app.remaining();
    for (const std::string& word : o.data) {
        bool looksLikeOption =
            word.size() > 1 && word[0] == '-' && !std::isdigit(word[1]) && word[1] != '.';
        if (looksLikeOption) {
            *error = "the option " + word + " is not known; run tqclient --help for the options";
            return false;
        }
    }
    if (o.data.empty()) {
        *error = "no DATA given; add the command data of at least one request, as JSON";
        return false;
    }
    return true;
}

// Parses every JSON argument up front, so that a typo sends nothing.
bool ParseValues(const Options& o, CTqData* header, std::vector<CTqData>* data,
                 std::string* error) {
    if (!ParseJsonValue(o.header, header, error)) {
        *error = "--header: " + *error;
        return false;
    }
    data->resize(o.data.size());
    for (std::size_t i = 0; i < o.data.size(); ++i) {
        if (!ParseJsonValue(o.data[i], &(*data)[i], error)) {
            *error = "DATA " + std::to_string(i + 1) + ": " + *error;
            return false;
        }
    }
    return true;
}

int Exchange(CTqClientConnection& connection, int sequence, int commandCode, CTqData& header,
             CTqData& data) {
    CTqData request;
    MakeRequest(sequence, commandCode, header, data, &request);
    connection.Send(request);
    CTqData received;
    if (!connection.Receive(&received)) {
        return ReportFailure(kTool, "the server closed the connection before answering request " +
                                        std::to_string(sequence) + "; check the server");
    }
    int answered = 0;
    CTqData result;
    if (!UnpackResponse(received, &answered, &result) || answered != sequence) {
        return ReportFailure(
            kTool, "request " + std::to_string(sequence) +
                       " got an answer that is not its response: " + FormatJsonValue(received) +
                       "; check that --port reaches a listener");
    }
    std::cout << FormatJsonValue(result) << std::endl;
    return kExitSuccess;
}

}  // namespace

int main(int argc, char** argv) {
    CLI::App app{
        "Connects to a listener, says hello, sends one request per DATA value and "
        "prints the result of each response as one line of JSON.",
        kTool};
    Options o;
    AddOptions(app, o);
    if (int status = ParseToolArguments(app, argc, argv); status >= 0) return status;

    std::string error;
    if (!TakeData(app, o, &error)) return ReportBadArgument(kTool, error);
    CTqData header;
    std::vector<CTqData> data;
    if (!ParseValues(o, &header, &data, &error)) {
        return ReportBadArgument(kTool, error +
                                            "; write values as JSON, binaries as "
                                            "{\"binary\": \"<hex>\"}");
    }

    std::signal(SIGALRM, OnTimeout);
    ArmTimeout(o.timeoutSeconds);
    CTqClientConnection connection;
    if (int failure = connection.Open(o.host, o.service, o.port, o.clientNumber, o.clientName)) {
        return ReportFailure(kTool, "cannot connect to " + o.host + " port " +
                                        std::to_string(o.port) + ": " + std::strerror(failure) +
                                        "; start tqserve there or check --host and --port");
    }
    for (std::size_t i = 0; i < data.size(); ++i) {
        ArmTimeout(o.timeoutSeconds);
        if (int status = Exchange(connection, int(i) + 1, o.commandCode, header, data[i])) {
            return status;
        }
    }
    return kExitSuccess;
}
