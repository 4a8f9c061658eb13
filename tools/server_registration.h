// tqserve --register: the automation face's object records itself in the
// server registry through the host application's session object and
// RegisterServer, then starts.
#ifndef TARQUEN_TOOLS_SERVER_REGISTRATION_H
#define TARQUEN_TOOLS_SERVER_REGISTRATION_H

#include <string>

#include "automation_host.h"

// Starts host as CTqAutomationEchoHost::StartRegistered does, with a
// session of the host application's own over registry (a SQLite database
// file, made with its table when missing, or a PostgreSQL connection
// string). Returns "" once the object is registered and listening;
// otherwise one line for the user that says what failed (RegisterServer's
// message and the registry's own, without the connection string) and what
// to do.
std::string TqRegisterAndStart(CTqAutomationEchoHost& host, const std::string& registry,
                               const std::string& serverName, const std::string& service, int port,
                               TqListenerSetup setup, void* context);

#endif
