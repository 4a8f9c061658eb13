#include "support/registry_databases.h"

#include <libpq-fe.h>
#include <sqlite3.h>
#include <sys/stat.h>

#include <cstdlib>

std::optional<TqServerRecord> TestDatabase::Find(const std::string& serverName) {
    std::unique_ptr<CTqServerRegistryStore> store;
    std::string message;
    EXPECT_EQ(TqOpenServerRegistryStore(Configuration(), Options(), &store, &message), S_OK)
        << message;
    TqServerRecord record;
    if (store == nullptr || store->Find(serverName, &record) != S_OK) return std::nullopt;
    return record;
}

void TestDatabase::Insert(const TqServerRecord& record) {
    std::unique_ptr<CTqServerRegistryStore> store;
    std::string message;
    ASSERT_EQ(TqOpenServerRegistryStore(Configuration(), Options(), &store, &message), S_OK)
        << message;
    ASSERT_EQ(store->Insert(record), S_OK) << store->Message();
}

namespace {

std::shared_ptr<sqlite3> ConnectSqlite(const std::string& path) {
    sqlite3* db = nullptr;
    sqlite3_open(path.c_str(), &db);
    return std::shared_ptr<sqlite3>(db, sqlite3_close);
}

std::shared_ptr<PGconn> ConnectPostgres(CTestPostgres* server) {
    return std::shared_ptr<PGconn>(PQconnectdb(server->ConnectionString().c_str()), PQfinish);
}

}  // namespace

TqServerStoreOptions SqliteDatabase::Options() {
    TqServerStoreOptions options;
    options.createMissing = true;
    return options;
}

std::string SqliteDatabase::ReadOnlyConfiguration() {
    chmod(m_folder.Path().c_str(), 0755);
    chmod(Configuration().c_str(), 0444);
    return Configuration();
}

std::vector<Unreachable> SqliteDatabase::UnreachableDatabases() {
    WriteFile(m_folder.File("noise.db"), std::string(4096, '\x5A'));
    return {
        {"missing", m_folder.File("missing.db"), "does not exist"},
        {"a folder", m_folder.Path(), "is a folder"},
        {"not a database", m_folder.File("noise.db"), "file is not a database"},
    };
}

long SqliteDatabase::Count() {
    std::shared_ptr<sqlite3> db = ConnectSqlite(Configuration());
    sqlite3_stmt* count = nullptr;
    sqlite3_prepare_v2(db.get(), "SELECT count(*) FROM serverregistry", -1, &count, nullptr);
    long records = sqlite3_step(count) == SQLITE_ROW ? sqlite3_column_int(count, 0) : -1;
    sqlite3_finalize(count);
    return records;
}

std::shared_ptr<void> SqliteDatabase::LockTable() {
    std::shared_ptr<sqlite3> db = ConnectSqlite(Configuration());
    EXPECT_EQ(sqlite3_exec(db.get(), "BEGIN EXCLUSIVE", nullptr, nullptr, nullptr), SQLITE_OK);
    return db;  // closing it ends the transaction
}

PostgresDatabase::PostgresDatabase(CTestPostgres* server)
    : m_server(server), m_schema(server->NewSchema()) {
    EXPECT_FALSE(m_schema.empty());
}

std::string PostgresDatabase::Configuration() {
    return m_server->ConnectionString("-c search_path=" + m_schema);
}

std::string PostgresDatabase::ReadOnlyConfiguration() {
    return m_server->ConnectionString("-c search_path=" + m_schema +
                                      " -c default_transaction_read_only=on");
}

std::vector<Unreachable> PostgresDatabase::UnreachableDatabases() {
    // The server's own port plus one is free unless another test server took it.
    std::string free = std::to_string(m_server->Port() == 65535 ? 1 : m_server->Port() + 1);
    std::string server = "host=127.0.0.1 port=" + std::to_string(m_server->Port());
    return {
        {"missing database", server + " user=tq dbname=nosuch",
         "database \"nosuch\" does not exist"},
        {"unknown user", server + " user=nobody_here", "role \"nobody_here\" does not exist"},
        {"nothing listening", "postgresql://tq:secret-word@127.0.0.1:" + free + "/postgres",
         "on 127.0.0.1:" + free + ": cannot connect"},
    };
}

long PostgresDatabase::Count() {
    std::shared_ptr<PGconn> connection = ConnectPostgres(m_server);
    std::string sql = "SELECT count(*) FROM " + m_schema + ".serverregistry";
    PGresult* result = PQexec(connection.get(), sql.c_str());
    long records =
        PQresultStatus(result) == PGRES_TUPLES_OK ? std::atol(PQgetvalue(result, 0, 0)) : -1;
    PQclear(result);
    return records;
}

std::shared_ptr<void> PostgresDatabase::LockTable() {
    std::shared_ptr<PGconn> connection = ConnectPostgres(m_server);
    std::string sql = "BEGIN; LOCK TABLE " + m_schema + ".serverregistry IN ACCESS EXCLUSIVE MODE";
    PGresult* result = PQexec(connection.get(), sql.c_str());
    EXPECT_EQ(PQresultStatus(result), PGRES_COMMAND_OK) << PQresultErrorMessage(result);
    PQclear(result);
    return connection;  // closing it ends the transaction
}

std::string DatabaseKindName(DatabaseKind kind) {
    return kind == DatabaseKind::kSqlite ? "SQLite" : "PostgreSQL";
}
