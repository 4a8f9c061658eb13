// Command-line handling shared by the tools: each prints its options with
// --help, ends with status 2 on a bad argument and 1 on a failure, and reports
// either on standard error in one line that says what to do.
#ifndef TARQUEN_TOOLS_TOOL_ARGUMENTS_H
#define TARQUEN_TOOLS_TOOL_ARGUMENTS_H

#include <CLI/CLI.hpp>
#include <string>

constexpr int kExitSuccess = 0;
constexpr int kExitFailure = 1;
constexpr int kExitBadArguments = 2;

// Parses the command line into app. Returns -1 when the tool should go on,
// otherwise the status to exit with: 0 after --help (printed on standard
// output), 2 after a bad argument (one line on standard error).
int ParseToolArguments(CLI::App& app, int argc, char** argv);

// Writes "<tool>: <message>" as one line on standard error; returns
// kExitBadArguments. For arguments that are checked after parsing.
int ReportBadArgument(const std::string& tool, const std::string& message);

// Writes "<tool>: <message>" as one line on standard error; returns kExitFailure.
int ReportFailure(const std::string& tool, const std::string& message);

// Options that several tools share, so that every tool checks them alike.
CLI::Option* AddPortOption(CLI::App& app, int* port, const std::string& description);
CLI::Option* AddClientNumberOption(CLI::App& app, int* number);

#endif
