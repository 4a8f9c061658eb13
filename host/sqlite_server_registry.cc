/*
 * Keeps the server registry in one table of a SQLite database file. TqOpenSqliteServerRegistry
 * creates the store, has it open the file and make a missing table, and hands it over only when
 * all of that worked. Finding, inserting and updating then each run a single statement with bound
 * values on the store's one connection, so each write takes effect whole or not at all. SQLite
 * codes without a meaning of their own to the operation go through FailSqlite, which turns them
 * into an HRESULT and a message.
 */
#include "host/sqlite_server_registry.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <initializer_list>

#include "host/store_text.h"

namespace {

// One statement with its values bound as parameters, finalised on destruction.
class CStatement {
  public:
    // A failure to prepare or bind is kept in m_code and comes out of Step, so callers check one
    // code only. The first value goes to ?1, the second to ?2, and so on.
    CStatement(sqlite3* db, const char* sql, std::initializer_list<std::string_view> values) {
        m_code = sqlite3_prepare_v2(db, sql, -1, &m_statement, nullptr);
        int index = 1;
        for (std::string_view value : values) {
            if (m_code != SQLITE_OK) break;
            // An empty view may have a null pointer, which SQLite would bind as NULL: a NOT NULL
            // column refuses that, and no comparison with = matches it. The pointer to "" keeps it
            // an empty text.
            const char* bytes = value.data() != nullptr ? value.data() : "";
            // SQLITE_TRANSIENT makes SQLite copy the bytes, so the values need not outlive the
            // constructor.
            m_code = sqlite3_bind_text64(m_statement, index++, bytes, value.size(),
                                         SQLITE_TRANSIENT, SQLITE_UTF8);
        }
    }
    ~CStatement() { sqlite3_finalize(m_statement); }
    CStatement(const CStatement&) = delete;
    CStatement& operator=(const CStatement&) = delete;

    // SQLITE_ROW, SQLITE_DONE, or the failure of preparing, binding or running.
    int Step() { return m_code != SQLITE_OK ? m_code : sqlite3_step(m_statement); }
    std::string Text(int column) {
        // The text is fetched before its length, because this call may convert the column to UTF-8
        // and the byte count has to be that of the converted text.
        auto text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
        int length = sqlite3_column_bytes(m_statement, column);
        return text != nullptr ? std::string(text, std::size_t(length)) : std::string();
    }

  private:
    sqlite3_stmt* m_statement = nullptr;
    int m_code;
};

class CTqSqliteServerRegistry final : public CTqServerRegistryStore {
  public:
    explicit CTqSqliteServerRegistry(const std::string& path) : m_path(path) {}
    // Also right when Open failed or never ran: a failed open can leave a handle that must be
    // closed, and a null one is ignored.
    ~CTqSqliteServerRegistry() override { sqlite3_close_v2(m_db); }

    HRESULT Open(const TqServerStoreOptions& options);

  private:
    std::string DatabaseName() const override { return m_path; }
    HRESULT FindRecord(std::string_view serverName, TqServerRecord* record) override;
    HRESULT InsertRecord(const TqServerRecord& record) override;
    HRESULT UpdateRecord(std::string_view currentName, const TqServerRecord& record) override;

    HRESULT MakeTableIfMissing();
    // The HRESULT and message of SQLite's code met while doing.
    HRESULT FailSqlite(int code, const std::string& doing);

    std::string m_path;
    sqlite3* m_db = nullptr;
    std::chrono::milliseconds m_lockTimeout{0};
};

HRESULT CTqSqliteServerRegistry::Open(const TqServerStoreOptions& options) {
    m_lockTimeout = options.lockTimeout;
    struct stat info;
    if (stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Fail(HOST_E_UNAVAILABLE, "is a folder, not a database file");
    }
    // Only ENOENT counts as missing. After another stat failure, such as a folder that may not be
    // searched, sqlite3_open_v2 goes on to meet the error and reports it.
    if (!options.createMissing && stat(m_path.c_str(), &info) != 0 && errno == ENOENT) {
        return Fail(HOST_E_UNAVAILABLE, "does not exist");
    }
    int flags = SQLITE_OPEN_READWRITE | (options.createMissing ? SQLITE_OPEN_CREATE : 0);
    int code = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) return FailSqlite(code, "cannot be opened");
    // Without extended codes a taken name would come back as plain SQLITE_CONSTRAINT, and
    // InsertRecord and UpdateRecord could not recognise SQLITE_CONSTRAINT_UNIQUE.
    sqlite3_extended_result_codes(m_db, 1);
    // Set before the first statement, so that looking for the table and making it also wait for a
    // lock.
    sqlite3_busy_timeout(m_db, static_cast<int>(options.lockTimeout.count()));
    return MakeTableIfMissing();
}

HRESULT CTqSqliteServerRegistry::MakeTableIfMissing() {
    // Looking first means that a database which has its table is not written on opening, so a
    // read-only one can still serve queries.
    CStatement find(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                    {"serverregistry"});
    int code = find.Step();
    if (code != SQLITE_ROW) return FailSqlite(code, "cannot be read");
    if (find.Text(0) != "0") return S_OK;
    // SQLite opens a write-protected file read-only even when asked for SQLITE_OPEN_READWRITE, so
    // a successful open does not show that the table can be made.
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        return Fail(HOST_E_READ_ONLY, "has no table serverregistry, and may not be written");
    }
    // IF NOT EXISTS covers another connection making the table after the look above. The UNIQUE on
    // server_name is what reports duplicate names and keeps FindRecord to one row at most.
    code = sqlite3_exec(m_db,
                        "CREATE TABLE IF NOT EXISTS serverregistry ("
                        " server_name TEXT NOT NULL UNIQUE,"
                        " host_name TEXT NOT NULL,"
                        " host_port TEXT NOT NULL)",
                        nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? S_OK : FailSqlite(code, "cannot be given its table");
}

HRESULT CTqSqliteServerRegistry::FindRecord(std::string_view serverName, TqServerRecord* record) {
    CStatement find(m_db, "SELECT host_name, host_port FROM serverregistry WHERE server_name = ?1",
                    {serverName});
    int code = find.Step();
    // S_FALSE is a success code, so a caller testing only FAILED would take an unfilled record for
    // a found one.
    if (code == SQLITE_DONE) return S_FALSE;
    if (code != SQLITE_ROW) return FailSqlite(code, "cannot be read");
    *record = {std::string(serverName), find.Text(0), find.Text(1)};
    return S_OK;
}

HRESULT CTqSqliteServerRegistry::InsertRecord(const TqServerRecord& record) {
    CStatement insert(m_db,
                      "INSERT INTO serverregistry (server_name, host_name, host_port) "
                      "VALUES (?1, ?2, ?3)",
                      {record.serverName, record.hostName, record.hostPort});
    int code = insert.Step();
    if (code == SQLITE_DONE) return S_OK;
    if (code == SQLITE_CONSTRAINT_UNIQUE) {
        return Fail(HOST_E_DUPLICATE_NAME,
                    "server " + TqQuoteForMessage(record.serverName) + " is registered already");
    }
    return FailSqlite(code, "cannot be written");
}

HRESULT CTqSqliteServerRegistry::UpdateRecord(std::string_view currentName,
                                              const TqServerRecord& record) {
    // The row is sought by its current name, apart from the new one, so a record can be renamed:
    // with currentName "a" and serverName "b", row "a" becomes "b".
    CStatement update(m_db,
                      "UPDATE serverregistry SET server_name = ?1, host_name = ?2, host_port = ?3 "
                      "WHERE server_name = ?4",
                      {record.serverName, record.hostName, record.hostPort, currentName});
    int code = update.Step();
    // An UPDATE that matches no row still ends in SQLITE_DONE. SQLite counts matched rows even if
    // their values stay the same, so storing an unchanged record gives 1 here, not 0.
    if (code == SQLITE_DONE && sqlite3_changes(m_db) == 0) {
        return Fail(HOST_E_NO_RECORD, "no record of server " + TqQuoteForMessage(currentName));
    }
    if (code == SQLITE_DONE) return S_OK;
    if (code == SQLITE_CONSTRAINT_UNIQUE) {
        return Fail(HOST_E_DUPLICATE_NAME,
                    "another record has the server name " + TqQuoteForMessage(record.serverName));
    }
    return FailSqlite(code, "cannot be written");
}

HRESULT CTqSqliteServerRegistry::FailSqlite(int code, const std::string& doing) {
    // sqlite3_errmsg tells of the connection's latest call, so its text is taken before anything
    // else is done with m_db.
    std::string what =
        doing + ": " + (m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
    // The low byte of an extended code is its primary code: SQLITE_BUSY_SNAPSHOT, 517, gives 5,
    // which is SQLITE_BUSY.
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return Fail(HOST_E_BUSY, doing + ": locked by another connection for longer than " +
                                         std::to_string(m_lockTimeout.count()) + " ms");
        case SQLITE_READONLY:
            return Fail(HOST_E_READ_ONLY, what);
        case SQLITE_CANTOPEN:
            if (int error = m_db != nullptr ? sqlite3_system_errno(m_db) : 0) {
                what += std::string(" (") + std::strerror(error) + ")";
            }
            return Fail(HOST_E_UNAVAILABLE, what);
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return Fail(HOST_E_UNAVAILABLE, what);
        case SQLITE_NOMEM:
            return Fail(E_OUTOFMEMORY, what);
        default:
            return Fail(E_FAIL, what);
    }
}

}  // namespace

HRESULT TqOpenSqliteServerRegistry(const std::string& path, const TqServerStoreOptions& options,
                                   std::unique_ptr<CTqServerRegistryStore>* store,
                                   std::string* message) {
    auto sqlite = std::make_unique<CTqSqliteServerRegistry>(path);
    HRESULT result = sqlite->Open(options);
    // The message is copied out while the store still exists, as returning destroys it. The
    // caller's *store is left untouched.
    if (FAILED(result)) {
        *message = sqlite->Message();
        return result;
    }
    *store = std::move(sqlite);
    return S_OK;
}
