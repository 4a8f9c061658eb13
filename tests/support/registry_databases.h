// The server registry's databases as tests use them: one test's registry in
// SQLite or in the program's own PostgreSQL server, and what a test does to
// it from the side, through connections of its own.
#ifndef TARQUEN_TESTS_SUPPORT_REGISTRY_DATABASES_H
#define TARQUEN_TESTS_SUPPORT_REGISTRY_DATABASES_H

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/server_registry_store.h"
#include "support/postgres_server.h"
#include "support/temp_folder.h"

// A database that cannot be reached, and what the message says about it.
struct Unreachable {
    std::string what;
    std::string configuration;
    std::string message;
};

// One test's registry in one kind of database.
class TestDatabase {
  public:
    virtual ~TestDatabase() = default;
    // The test's registry, empty until a store opens it.
    virtual std::string Configuration() = 0;
    virtual TqServerStoreOptions Options() { return {}; }
    // The same registry, which a store opened in a process of another user
    // (CForkedChild::User::kUnprivileged) may only read.
    virtual std::string ReadOnlyConfiguration() = 0;
    virtual std::vector<Unreachable> UnreachableDatabases() = 0;
    // The records in the table.
    virtual long Count() = 0;
    // Runs sql that locks the whole table on another connection, held until
    // the result is destroyed.
    virtual std::shared_ptr<void> LockTable() = 0;

    // The record of serverName, read through a store of its own.
    std::optional<TqServerRecord> Find(const std::string& serverName);
    // Adds record through a store of its own; the test fails when it cannot.
    void Insert(const TqServerRecord& record);
};

class SqliteDatabase final : public TestDatabase {
  public:
    std::string Configuration() override { return m_folder.File("hosts.db"); }
    TqServerStoreOptions Options() override;
    std::string ReadOnlyConfiguration() override;
    std::vector<Unreachable> UnreachableDatabases() override;
    long Count() override;
    std::shared_ptr<void> LockTable() override;

  private:
    CTempFolder m_folder;
};

class PostgresDatabase final : public TestDatabase {
  public:
    explicit PostgresDatabase(CTestPostgres* server);
    std::string Configuration() override;
    std::string ReadOnlyConfiguration() override;
    std::vector<Unreachable> UnreachableDatabases() override;
    long Count() override;
    std::shared_ptr<void> LockTable() override;

  private:
    CTestPostgres* m_server;
    std::string m_schema;
};

enum class DatabaseKind { kSqlite, kPostgres };

// The name of a test instantiated for kind.
std::string DatabaseKindName(DatabaseKind kind);

// A new test registry of kind; skips the test when its server cannot run.
#define TQ_NEW_TEST_DATABASE(kind, database)                          \
    do {                                                              \
        if ((kind) == DatabaseKind::kPostgres) {                      \
            CTestPostgres* tq_server;                                 \
            TQ_REQUIRE_POSTGRES(tq_server);                           \
            database = std::make_unique<PostgresDatabase>(tq_server); \
        } else {                                                      \
            database = std::make_unique<SqliteDatabase>();            \
        }                                                             \
    } while (0)

#endif
