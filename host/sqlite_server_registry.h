// The server registry in a SQLite database file.
#ifndef TARQUEN_HOST_SQLITE_SERVER_REGISTRY_H
#define TARQUEN_HOST_SQLITE_SERVER_REGISTRY_H

#include "host/server_registry_store.h"

// Opens the registry in the database file at path, as
// TqOpenServerRegistryStore says. Thread safe.
HRESULT TqOpenSqliteServerRegistry(const std::string& path, const TqServerStoreOptions& options,
                                   std::unique_ptr<CTqServerRegistryStore>* store,
                                   std::string* message);

#endif
