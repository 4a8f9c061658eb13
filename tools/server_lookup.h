// tqclient --server-name: where a server recorded in the server registry
// listens.
#ifndef TARQUEN_TOOLS_SERVER_LOOKUP_H
#define TARQUEN_TOOLS_SERVER_LOOKUP_H

#include <string>

// Finds serverName in the server registry that registry names (a SQLite
// database file or a PostgreSQL connection string; nothing is made or
// written). Returns "" with its host in *host and its port in *port, or else
// one line for the user that says what failed, without the connection
// string.
std::string TqFindRegisteredServer(const std::string& registry, const std::string& serverName,
                                   std::string* host, int* port);

#endif
