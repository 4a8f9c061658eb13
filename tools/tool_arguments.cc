#include "tool_arguments.h"

#include <netdb.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <iostream>

#include "tool_version.h"

namespace {

// Seconds spells this limit out in its messages as 1000000; change both together.
constexpr double kMaxSeconds = 1e6;

// Line feeds become spaces and trailing spaces go, so "a\nb\n" is reported as "a b".
std::string OneLine(std::string text) {
    std::replace(text.begin(), text.end(), '\n', ' ');
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

bool ParseNumber(const std::string& text, double* value) {
    char* end = nullptr;
    *value = std::strtod(text.c_str(), &end);
    // Refuses text without a number, text with anything after it, and "inf", "nan" or an overflow
    // such as 1e999, which strtod itself accepts or turns into infinity.
    return end != text.c_str() && *end == '\0' && std::isfinite(*value);
}

// Looked up as the listener and CBasicSocket look a service up: any protocol.
bool IsKnownService(const std::string& name) {
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    // A name that is not listed can still return 0, with found left null, so both are tested. An
    // entry too large for scratch gives an error code and counts as unknown.
    return getservbyname_r(name.c_str(), nullptr, &entry, scratch, sizeof scratch, &found) == 0 &&
           found != nullptr;
}

std::string VersionLine(const std::string& tool) {
    return tool + " " + kToolVersion + ", commit " + kToolCommit;
}

// What the option's own check says it takes (the validator's name, see
// Expecting).
std::string WhatOptionTakes(CLI::App& app, const std::string& name) {
    CLI::Option* option = app.get_option_no_throw(name);
    if (option == nullptr) return "a value";
    try {
        // get_validator throws when the option has no check at all; the catch below then falls
        // back to "a value".
        const std::string& what = option->get_validator(0)->get_name();
        return what.empty() ? "a value" : what;
    } catch (const CLI::OptionNotFound&) {
        return "a value";
    }
}

// The option that a parse error is about. The parser's messages start with
// it ("--port: ...", "--port is required"), except a failed conversion
// ("Could not convert: --json = maybe").
std::string OptionNameIn(std::string text) {
    const std::string conversion = "Could not convert: ";
    if (text.rfind(conversion, 0) == 0) text.erase(0, conversion.size());
    if (text.empty() || text[0] != '-') return {};
    // Cuts at the first colon, space or equals sign: "--port: ..." and "--port is required" both
    // give "--port", and "--json = maybe" gives "--json".
    return text.substr(0, text.find_first_of(": ="));
}

// The parser's error told in our words. Our validators word their own
// messages, so only the parser's other faults need new words.
std::string OwnWords(CLI::App& app, const CLI::ParseError& error) {
    std::string text = error.what();
    // These already start with the option and carry the text from Expecting, so they pass
    // unchanged.
    if (error.get_name() == "ValidationError") return text;
    std::string name = OptionNameIn(text);
    if (name.empty()) return "the command line is not understood (" + text + ")";
    if (error.get_name() == "ArgumentMismatch") {
        // A mismatch covers too many values as well as too few; only the parser's "At Most"
        // wording tells a repeated option from one without its value.
        if (text.find("At Most") != std::string::npos) {
            return name + " is given more than once; give it once";
        }
        return name + " needs a value: write " + WhatOptionTakes(app, name) + " after it";
    }
    if (error.get_name() == "RequiredError") {
        return name + " is missing: give " + name + " and " + WhatOptionTakes(app, name);
    }
    // "--a requires --b", "--a excludes --b"
    std::string other = text.substr(text.rfind(' ') + 1);
    if (error.get_name() == "RequiresError") {
        return name + " needs " + other + " as well: give " + other + " and " +
               WhatOptionTakes(app, other);
    }
    if (error.get_name() == "ExcludesError") {
        return name + " and " + other + " cannot be given together; give one of them";
    }
    // An option that expects at most 0 values is a flag, so the fault is the value that was given
    // to it.
    CLI::Option* option = app.get_option_no_throw(name);
    if (option != nullptr && option->get_expected_max() == 0) {
        return name + " takes no value; write " + name + " alone";
    }
    return name + ": write " + WhatOptionTakes(app, name);
}

// A word that the parser left: an option this tool lacks, unless it is a
// negative number (a value such as tqclient's -1).
bool LooksLikeOption(const std::string& word) {
    // "-x" and "--x" look like options; "-1", "-.5" and a lone "-" do not and stay operands.
    return word.size() > 1 && word[0] == '-' &&
           !std::isdigit(static_cast<unsigned char>(word[1])) && word[1] != '.';
}

// Sorts the words that the parser left into operands; the first "--" ends
// the options, and is itself dropped.
bool TakeOperands(const std::string& tool, const std::vector<std::string>& words,
                  std::vector<std::string>* operands, std::string* error) {
    bool optionsEnded = false;
    for (const std::string& word : words) {
        // Only the first "--" is dropped: after it, a second one or "--x" is an operand.
        if (!optionsEnded && word == "--") {
            optionsEnded = true;
            continue;
        }
        bool option = !optionsEnded && LooksLikeOption(word);
        // A null operands means that the tool takes none, so every leftover word is refused, even
        // after "--".
        if (option || operands == nullptr) {
            *error = (option ? word : Quoted(word)) + " is not an option of " + tool + "; run " +
                     tool + " --help for the options";
            return false;
        }
        operands->push_back(word);
    }
    return true;
}

}  // namespace

int ParseToolArguments(CLI::App& app, int argc, char** argv, std::vector<std::string>* operands) {
    app.set_version_flag("--version", VersionLine(app.get_name()),
                         "print the version and the commit built from, then exit");
    // Every word the options do not take is sorted out below, in our words.
    app.allow_extras();
    try {
        // The help and version exceptions derive from ParseError, so their handlers must stand
        // before the general one, or asking for help would be reported as a bad argument.
        app.parse(argc, argv);
    } catch (const CLI::CallForHelp&) {
        std::cout << app.help() << std::flush;
        return kExitSuccess;
    } catch (const CLI::CallForVersion& version) {
        std::cout << version.what() << std::endl;
        return kExitSuccess;
    } catch (const CLI::ParseError& error) {
        return ReportBadArgument(app.get_name(), OwnWords(app, error));
    }
    std::string error;
    if (!TakeOperands(app.get_name(), app.remaining(), operands, &error)) {
        return ReportBadArgument(app.get_name(), error);
    }
    return -1;
}

// Differs from ReportFailure only in the exit code, which lets a caller tell a wrong command line
// from a run that failed.
int ReportBadArgument(const std::string& tool, const std::string& message) {
    std::cerr << tool << ": " << OneLine(message) << std::endl;
    return kExitBadArguments;
}

int ReportFailure(const std::string& tool, const std::string& message) {
    std::cerr << tool << ": " << OneLine(message) << std::endl;
    return kExitFailure;
}

void ReportWarning(const std::string& tool, const std::string& message) {
    std::cerr << tool << ": warning: " << OneLine(message) << std::endl;
}

// An empty result means accepted; other text is the parser's error message. what and accepts are
// captured by value because the validator outlives this call.
CLI::Validator Expecting(const std::string& what, std::function<bool(const std::string&)> accepts) {
    // The validator's name carries what, so that a missing value can be
    // reported with the same words (WhatOptionTakes).
    return CLI::Validator(
        [what, accepts](std::string& text) -> std::string {
            if (accepts(text)) return {};
            return "write " + what + ", not " + Quoted(text);
        },
        "", what);
}

bool ParseInteger(const std::string& text, long long* value) {
    char* end = nullptr;
    // strtoll sets errno on overflow but does not reset it on success, so an older error would
    // otherwise refuse a good number. *value is written even when the result is false.
    errno = 0;
    *value = std::strtoll(text.c_str(), &end, 10);
    return end != text.c_str() && *end == '\0' && errno == 0;
}

// Both ends are allowed. For "a port number" from 0 to 65535, the text 70000 is answered with:
// write a port number from 0 to 65535, not "70000".
CLI::Validator IntegerIn(long long min, long long max, const std::string& what) {
    return Expecting(what + " from " + std::to_string(min) + " to " + std::to_string(max),
                     [min, max](const std::string& text) {
                         long long value = 0;
                         return ParseInteger(text, &value) && value >= min && value <= max;
                     });
}

CLI::Validator Seconds(bool zeroAllowed) {
    std::string what = zeroAllowed ? "a number of seconds from 0 to 1000000"
                                   : "a number of seconds above 0, up to 1000000";
    // Zero passes only with zeroAllowed; negative numbers fail either way.
    return Expecting(what, [zeroAllowed](const std::string& text) {
        double value = 0;
        return ParseNumber(text, &value) && (value > 0 || (zeroAllowed && value == 0)) &&
               value <= kMaxSeconds;
    });
}

CLI::Validator OneOf(const std::vector<std::string>& names) {
    std::string listed;
    // Two names read "a or b" in the message; matching is exact, including case.
    for (const std::string& name : names) listed += (listed.empty() ? "" : " or ") + name;
    return Expecting(listed, [names](const std::string& text) {
        return std::find(names.begin(), names.end(), text) != names.end();
    });
}

// capture_default_str records what *host holds now for the help text, so the caller must set the
// default before this call. The port and payload options work the same way.
CLI::Option* AddHostOption(CLI::App& app, std::string* host) {
    return app.add_option("--host", *host, "server host name or dotted IPv4 address")
        ->check(Expecting("a host name or dotted IPv4 address",
                          [](const std::string& text) { return !text.empty(); }))
        ->capture_default_str();
}

CLI::Option* AddPortOption(CLI::App& app, int* port, const std::string& description) {
    return app.add_option("-p,--port", *port, description)
        ->check(IntegerIn(0, 65535, "a port number"))
        ->capture_default_str();
}

CLI::Option* AddServiceOption(CLI::App& app, std::string* service) {
    return app
        .add_option("-s,--service", *service,
                    "service name; its port in the services database (/etc/services) is used "
                    "instead of --port")
        ->check(Expecting("a service name that the services database (/etc/services) lists",
                          IsKnownService));
}

CLI::Option* AddMaxPayloadOption(CLI::App& app, int* bytes, const std::string& description) {
    // The upper bound is the largest 32-bit int, so an accepted number fits *bytes.
    return app.add_option("--max-payload", *bytes, description)
        ->check(IntegerIn(1, 0x7FFFFFFF, "a number of bytes"))
        ->capture_default_str();
}

void AddRenamedOption(CLI::App& app, const std::string& oldName, const std::string& newName) {
    // The old name takes a value or none, so both ways of writing it reach the callback, whose
    // ValidationError passes through OwnWords unchanged. The empty group keeps the old name out of
    // the help.
    app.add_option_function<std::vector<std::string>>(
           oldName,
           [oldName, newName](const std::vector<std::string>&) {
               throw CLI::ValidationError(oldName,
                                          "renamed " + newName + "; write " + newName + " instead");
           })
        ->expected(0, 1)
        ->group("");
}
