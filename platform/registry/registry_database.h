// Inside the platform library: one SQLite connection to a registry database,
// with the failure message of its latest failure. Belongs to one thread at a
// time, as the CTqRegistry that owns it.
#ifndef TARQUEN_PLATFORM_REGISTRY_REGISTRY_DATABASE_H
#define TARQUEN_PLATFORM_REGISTRY_REGISTRY_DATABASE_H

#include <chrono>
#include <string>

#include "tarquen/platform/object_runtime.h"

struct sqlite3;

class CTqRegistryDatabase {
  public:
    CTqRegistryDatabase() = default;
    ~CTqRegistryDatabase() { Close(); }
    CTqRegistryDatabase(const CTqRegistryDatabase&) = delete;
    CTqRegistryDatabase& operator=(const CTqRegistryDatabase&) = delete;

    // Opens path and brings its schema up to date, as CTqRegistry::Open says.
    HRESULT Open(const std::string& path, bool writable, std::chrono::milliseconds busyTimeout);
    void Close();

    bool IsOpen() const { return m_db != nullptr; }
    std::chrono::milliseconds BusyTimeout() const { return m_busyTimeout; }
    bool IsWritable() const { return m_writable; }
    bool InTransaction() const;
    sqlite3* Handle() const { return m_db; }

    // Runs sql, which binds no values. S_OK, or the failure of FailSqlite.
    HRESULT Execute(const char* sql, const char* doing);

    // Begins a transaction: a write transaction waits for other writers (up
    // to the time-out) and takes the database's write lock at once.
    HRESULT Begin(bool writable);
    HRESULT Commit();
    // Rolls back the running transaction, if any.
    void Rollback();

    // Records "registry database PATH: what" as the message; returns result.
    HRESULT Fail(HRESULT result, const std::string& what);
    // Records the SQLite failure code (of this connection) met while doing,
    // and returns the HRESULT it maps to.
    HRESULT FailSqlite(int code, const std::string& doing);

    void ClearMessage() { m_message.clear(); }
    const std::string& Message() const { return m_message; }

  private:
    sqlite3* m_db = nullptr;
    std::string m_path;
    bool m_writable = false;
    std::chrono::milliseconds m_busyTimeout{0};
    std::string m_message;
};

// Rolls the database's transaction back when it leaves its scope, unless
// the transaction was committed (or never begun) by then.
class CTqRegistryRollback {
  public:
    explicit CTqRegistryRollback(CTqRegistryDatabase& database) : m_database(database) {}
    ~CTqRegistryRollback() { m_database.Rollback(); }
    CTqRegistryRollback(const CTqRegistryRollback&) = delete;
    CTqRegistryRollback& operator=(const CTqRegistryRollback&) = delete;

  private:
    CTqRegistryDatabase& m_database;
};

#endif
