// tqserve --register: the automation face's object records itself in the
// server registry through the host application's session object and
// RegisterServer, then starts.
#ifndef TARQUEN_TOOLS_SERVER_REGISTRATION_H
#define TARQUEN_TOOLS_SERVER_REGISTRATION_H

#include <chrono>
#include <string>

#include "automation_host.h"

struct TqRegistrationRequest {
    // A SQLite database file, made with its table when missing, or a
    // PostgreSQL connection string.
    std::string registry;
    std::string serverName;
    std::string service;  // when not empty, its port instead of port
    int port = 0;
    // What the registry's calls may take together.
    std::chrono::milliseconds timeLimit{15000};
};

// Starts host as CTqAutomationEchoHost::StartRegistered does, with a
// session of the host application's own over request.registry. Returns ""
// once the object is registered and listening, with *notice the line that
// tells the user when the record's port overrode the one asked for (""
// otherwise). Otherwise returns one line for the user that leads with the
// cause (the registry's own words when it failed, without the connection
// string), then RegisterServer's description, then what to do.
std::string TqRegisterAndStart(CTqAutomationEchoHost& host, const TqRegistrationRequest& request,
                               TqListenerSetup setup, void* context, std::string* notice);

// A warning for a server registered while it listens on bind only, where
// clients that use the record (this host's name) will not reach it; "" when
// bind is 0.0.0.0 or an address that this host's name resolves to.
std::string TqUnreachableBindWarning(const std::string& bind);

#endif
