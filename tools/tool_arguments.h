// Command-line handling shared by the tools: each prints its options with
// --help and its version with --version, ends with status 2 on a bad argument
// and 1 on a failure, and reports either on standard error in one line that
// names the argument and says what to write instead.
#ifndef TARQUEN_TOOLS_TOOL_ARGUMENTS_H
#define TARQUEN_TOOLS_TOOL_ARGUMENTS_H

#include <CLI/CLI.hpp>
#include <functional>
#include <string>
#include <vector>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadArguments = 2;

// Where the tools meet when not told otherwise.
constexpr char kDefaultHost[] = "127.0.0.1";
constexpr int kDefaultPort = 5994;
// The listener's own frame limit, which tqserve keeps unless --max-payload
// says otherwise.
constexpr int kDefaultMaxPayloadBytes = 64 * 1024 * 1024;

// Adds --version to app and parses the command line into it. Words that are
// not options, and every word after "--", go to *operands in their order;
// when operands is null, such a word is a bad argument. Returns -1 when the
// tool should go on, otherwise the status to exit with: 0 after --help or
// --version (printed on standard output), 2 after a bad argument (one line on
// standard error). REQUIRES: every option that takes a value checks it with
// one of the validators below, so that the faults are told in our words.
int ParseToolArguments(CLI::App& app, int argc, char** argv,
                       std::vector<std::string>* operands = nullptr);

// Writes "<tool>: <message>" as one line on standard error; returns
// kExitBadArguments. For arguments that are checked after parsing.
int ReportBadArgument(const std::string& tool, const std::string& message);

// Writes "<tool>: <message>" as one line on standard error; returns kExitFailure.
int ReportFailure(const std::string& tool, const std::string& message);

// Writes "<tool>: warning: <message>" as one line on standard error, for what
// the user should know although the tool goes on.
void ReportWarning(const std::string& tool, const std::string& message);

// A check of an option's value. what describes the values that accepts takes
// ("a port number from 0 to 65535"); a refused value is reported as
// "<option>: write <what>, not "<value>"", and an option given without a
// value as "<option> needs a value: write <what> after it".
CLI::Validator Expecting(const std::string& what, std::function<bool(const std::string&)> accepts);

// Reads text as a whole decimal integer into *value; false when it is not one.
bool ParseInteger(const std::string& text, long long* value);

// Decimal integers from min to max; what names them ("a port number").
CLI::Validator IntegerIn(long long min, long long max, const std::string& what);

// Numbers of seconds up to a million: above 0, or from 0 when zeroAllowed.
CLI::Validator Seconds(bool zeroAllowed);

// One of names, written as it stands.
CLI::Validator OneOf(const std::vector<std::string>& names);

// Options that several tools share, declared once so that every tool names,
// describes and checks them alike. The value the variable holds when the
// option is added is shown in --help as its default.

// --host: the server's host name or dotted IPv4 address.
CLI::Option* AddHostOption(CLI::App& app, std::string* host);
// -p,--port; description says what the port is for.
CLI::Option* AddPortOption(CLI::App& app, int* port, const std::string& description);
// -s,--service: a name that the services database knows, whose port is used
// instead of --port. A name it does not know is a bad argument.
CLI::Option* AddServiceOption(CLI::App& app, std::string* service);
// --max-payload: a frame payload limit in bytes; description says whose.
CLI::Option* AddMaxPayloadOption(CLI::App& app, int* bytes, const std::string& description);

// Refuses oldName, an option that the tool had under that name before, with a
// message that names newName. The option is not listed in --help.
void AddRenamedOption(CLI::App& app, const std::string& oldName, const std::string& newName);

#endif
