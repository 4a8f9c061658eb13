// The server registry in a PostgreSQL database, through libpq.
#ifndef TARQUEN_HOST_POSTGRES_SERVER_REGISTRY_H
#define TARQUEN_HOST_POSTGRES_SERVER_REGISTRY_H

#include "host/server_registry_store.h"

// Connects with the connection string (URI or keyword=value pairs) and
// opens the registry, as TqOpenServerRegistryStore says. The client
// encoding is always UTF-8. Thread safe.
HRESULT TqOpenPostgresServerRegistry(const std::string& connection,
                                     const TqServerStoreOptions& options,
                                     std::unique_ptr<CTqServerRegistryStore>* store,
                                     std::string* message);

#endif
