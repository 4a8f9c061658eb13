#include "registry_options.h"

#include <algorithm>

#include "host/store_text.h"
#include "tool_arguments.h"

CLI::Option* AddRegistryOption(CLI::App& app, std::string* registry,
                               const std::string& description) {
    return app.add_option("--registry", *registry, description)
        ->type_name("DB")
        ->check(Expecting("a SQLite database file or a PostgreSQL connection string",
                          [](const std::string& text) { return !text.empty(); }));
}

CLI::Option* AddServerNameOption(CLI::App& app, const std::string& name, std::string* serverName,
                                 const std::string& description) {
    // Worded as Expecting words its refusals, with the name quoted so that
    // its bytes reach the terminal only as well-formed text.
    const std::string what = "a server name";
    auto check = [what](std::string& text) -> std::string {
        if (text.empty()) return "write " + what + ", not \"\"";
        if (TqIsStorableText(text)) return {};
        return "write " + what + " in UTF-8, not " + TqQuoteForMessage(text);
    };
    return app.add_option(name, *serverName, description)
        ->type_name("NAME")
        ->check(CLI::Validator(check, "", what));
}

TqServerStoreOptions TqStoreOptionsWithin(std::chrono::milliseconds limit, int lockWaits) {
    TqServerStoreOptions options;
    if (limit.count() <= 0) return options;
    options.deadline = std::chrono::steady_clock::now() + limit;
    options.statementTimeout = limit;
    options.lockTimeout = std::min(options.lockTimeout, limit / (lockWaits + 1));
    return options;
}

std::string TqRegistryAdvice(HRESULT result, const std::string& timeoutOption) {
    switch (result) {
        case HOST_E_TIMEOUT:
            return "check that the registry's database server runs and can be reached, or raise " +
                   timeoutOption;
        case HOST_E_BUSY:
            return "another program keeps the registry locked: try again once it is done";
        case HOST_E_NO_TABLE:
            return "no server has registered there yet: start one with tqserve --register, or "
                   "check --registry";
        case HOST_E_READ_ONLY:
            return "give a --registry that this user may write";
        default:
            return "check --registry";
    }
}
