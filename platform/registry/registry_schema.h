// Inside the platform library: the tables of a registry database, made on
// first use and versioned, so that a later version can bring an older
// database up to date.
#ifndef TARQUEN_PLATFORM_REGISTRY_REGISTRY_SCHEMA_H
#define TARQUEN_PLATFORM_REGISTRY_REGISTRY_SCHEMA_H

#include "platform/registry/registry_database.h"

// The key that stands for the root of the tree.
constexpr long long kRegistryRootKey = 1;

// Checks that the open database holds a registry of this version. A
// writable database that is empty or older is brought up to date in one
// write transaction. Failures: REG_E_CORRUPT for a file that is not a
// database, another program's database or a later version's;
// REG_E_DATABASE_MISSING for a database opened for reading that holds no
// registry yet; the failures of the transaction otherwise.
HRESULT TqPrepareRegistrySchema(CTqRegistryDatabase& database);

#endif
