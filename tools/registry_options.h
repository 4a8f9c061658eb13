// What the tools that reach the server registry share (tqserve --register,
// tqclient --server-name): their registry options, declared once so that
// both name, describe and check them alike, the store options of a time
// limit, and what a failure's message tells the user to do.
#ifndef TARQUEN_TOOLS_REGISTRY_OPTIONS_H
#define TARQUEN_TOOLS_REGISTRY_OPTIONS_H

#include <CLI/CLI.hpp>
#include <chrono>
#include <string>

#include "host/server_registry_store.h"

// --registry DB: the server registry (the host application's table of
// servers), a SQLite database file or a PostgreSQL connection string;
// description says what the tool does with it.
CLI::Option* AddRegistryOption(CLI::App& app, std::string* registry,
                               const std::string& description);

// A server's name in the server registry, under the option name (for
// example "--register"): any text but the empty one, in UTF-8 as the
// registry stores names (a name that is not would be altered on its way, or
// refused by the registry).
CLI::Option* AddServerNameOption(CLI::App& app, const std::string& name, std::string* serverName,
                                 const std::string& description);

// Store options for a task (a registration, a lookup) that must end within
// limit, whatever the database does: every call ends by then and a
// statement runs at most that long on the server. Each of the task's
// lockWaits statements that may wait for a lock waits at most an equal
// share of limit, one share left for the rest (and at most the store's
// usual 5 s), so that a locked table is told as such before the time runs
// out. A limit of 0 keeps the store's own bounds per call.
TqServerStoreOptions TqStoreOptionsWithin(std::chrono::milliseconds limit, int lockWaits);

// What the user can do after the registry failed with result, in words for
// the end of a message; timeoutOption is the option that sets the time limit.
std::string TqRegistryAdvice(HRESULT result, const std::string& timeoutOption);

#endif
