#include "tarquen/platform/registry.h"

#include <new>

#include "platform/registry/registry_database.h"

CTqRegistry::CTqRegistry() : m_database(std::make_unique<CTqRegistryDatabase>()) {}

CTqRegistry::~CTqRegistry() = default;

HRESULT CTqRegistry::Open(const std::string& path, Access access,
                          std::chrono::milliseconds busyTimeout) {
    return m_database->Open(path, access == Access::kWrite, busyTimeout);
}

HRESULT CTqRegistry::Read(const Body& body) {
    return Run(false, body);
}

HRESULT CTqRegistry::Write(const Body& body) {
    return Run(true, body);
}

const std::string& CTqRegistry::Message() const {
    return m_database->Message();
}

HRESULT CTqRegistry::Run(bool writable, const Body& body) {
    CTqRegistryDatabase& database = *m_database;
    database.ClearMessage();
    if (!database.IsOpen()) return database.Fail(E_UNEXPECTED, "is not open");
    if (database.InTransaction()) {
        return database.Fail(E_UNEXPECTED, "already runs a transaction on this connection");
    }
    if (writable && !database.IsWritable()) {
        return database.Fail(E_UNEXPECTED, "was opened for reading, not for writing");
    }
    HRESULT result = database.Begin(writable);
    if (FAILED(result)) return result;
    CTqRegistryRollback rollback(database);
    CTqRegistryTransaction transaction(database, writable);
    try {
        result = body(transaction);
    } catch (const std::bad_alloc&) {
        result = database.Fail(E_OUTOFMEMORY, "out of memory");
    }
    if (FAILED(result)) return result;
    HRESULT committed = database.Commit();
    return FAILED(committed) ? committed : result;
}
