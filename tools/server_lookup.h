// tqclient --server-name: where a server recorded in the server registry
// listens.
#ifndef TARQUEN_TOOLS_SERVER_LOOKUP_H
#define TARQUEN_TOOLS_SERVER_LOOKUP_H

#include <chrono>
#include <string>

// Finds serverName in the server registry that registry names (a SQLite
// database file or a PostgreSQL connection string; nothing is made or
// written), within timeLimit (0: the store's own bounds per call). Returns
// "" with its host in *host and its port in *port, or else one line for the
// user that leads with the cause and says what to do, without the
// connection string.
std::string TqFindRegisteredServer(const std::string& registry, const std::string& serverName,
                                   std::chrono::milliseconds timeLimit, std::string* host,
                                   int* port);

#endif
