#include "tool_arguments.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <iostream>

#include "client_messages.h"

namespace {

std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

}  // namespace

int ParseToolArguments(CLI::App& app, int argc, char** argv) {
    try {
        app.parse(argc, argv);
        return -1;
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return kExitSuccess;
    } catch (const CLI::ParseError& e) {
        std::cerr << app.get_name() << ": " << OneLine(e.what()) << "; run " << app.get_name()
                  << " --help for the options" << std::endl;
        return kExitBadArguments;
    }
}

int ReportBadArgument(const std::string& tool, const std::string& message) {
    std::cerr << tool << ": " << OneLine(message) << std::endl;
    return kExitBadArguments;
}

int ReportFailure(const std::string& tool, const std::string& message) {
    std::cerr << tool << ": " << OneLine(message) << std::endl;
    return kExitFailure;
}

CLI::Option* AddPortOption(CLI::App& app, int* port, const std::string& description) {
    return app.add_option("-p,--port", *port, description)
        ->check(CLI::Range(0, 65535))
        ->capture_default_str();
}

CLI::Option* AddClientNumberOption(CLI::App& app, int* number) {
    CLI::Validator clientNumber(
        [](const std::string& text) -> std::string {
            char* end = nullptr;
            errno = 0;
            long long value = std::strtoll(text.c_str(), &end, 10);
            bool isNumber = end != text.c_str() && *end == '\0' && errno == 0;
            if (isNumber && IsValidClientNumber(value)) return {};
            return "a client number is an integer in -536870912..536870911 other than 0";
        },
        "NOT 0");
    return app.add_option("--number", *number, "client number sent in the hello (not 0)")
        ->check(clientNumber)
        ->capture_default_str();
}
