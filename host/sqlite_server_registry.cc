#include "host/sqlite_server_registry.h"

#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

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

// The folder of a file path: what comes before its last "/", or "." for none.
std::string FolderOf(const std::string& path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : path.substr(0, slash);
}

class CTqSqliteServerRegistry final : public CTqServerRegistryStore {
  public:
    CTqSqliteServerRegistry(const std::string& path, const TqServerStoreOptions& options)
        : CTqServerRegistryStore(options.deadline), m_path(path), m_options(options) {}
    ~CTqSqliteServerRegistry() override { sqlite3_close_v2(m_db); }

    HRESULT Open();

  private:
    std::string DatabaseName() const override { return m_path; }
    HRESULT FindRecord(std::string_view serverName, TqServerRecord* record) override;
    HRESULT InsertRecord(const TqServerRecord& record) override;
    HRESULT UpdateRecord(std::string_view currentName, const TqServerRecord& record) override;

    // Whether the table serverregistry exists; ends its read before returning.
    HRESULT HasTable(bool* exists);
    HRESULT MakeTableIfMissing();
    // Lets the call's statements wait for another connection's lock as long
    // as the lock time-out and the deadline allow.
    void ArmLockWait();
    // The HRESULT and message of SQLite's code, met by a call that failed.
    HRESULT FailSqlite(int code, const char* failed);
    // Why the file could not be opened, from what SQLite said and the system.
    std::string CannotOpenCause(const std::string& said) const;
    // Why the folder of the file refuses what SQLite needs of it, or "".
    std::string FolderFault() const;

    std::string m_path;
    TqServerStoreOptions m_options;
    sqlite3* m_db = nullptr;
};

HRESULT CTqSqliteServerRegistry::Open() {
    HRESULT result = BeginCall(kOpening);
    if (FAILED(result)) return result;
    struct stat info;
    if (stat(m_path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        return Fail(HOST_E_UNAVAILABLE, kOpening, "is a folder, not a database file");
    }
    if (!m_options.createMissing && stat(m_path.c_str(), &info) != 0 && errno == ENOENT) {
        return Fail(HOST_E_UNAVAILABLE, kOpening, "does not exist");
    }
    int flags = SQLITE_OPEN_READWRITE | (m_options.createMissing ? SQLITE_OPEN_CREATE : 0);
    int code = sqlite3_open_v2(m_path.c_str(), &m_db, flags, nullptr);
    if (code != SQLITE_OK) return FailSqlite(code, kOpening);
    sqlite3_extended_result_codes(m_db, 1);
    ArmLockWait();
    return MakeTableIfMissing();
}

void CTqSqliteServerRegistry::ArmLockWait() {
    sqlite3_busy_timeout(m_db, static_cast<int>(TimeLeft(m_options.lockTimeout).count()));
}

HRESULT CTqSqliteServerRegistry::HasTable(bool* exists) {
    CStatement find(m_db, "SELECT count(*) FROM sqlite_master WHERE type = 'table' AND name = ?1",
                    {"serverregistry"});
    int code = find.Step();
    if (code != SQLITE_ROW) return FailSqlite(code, kOpening);
    *exists = find.Text(0) != "0";
    return S_OK;
}

HRESULT CTqSqliteServerRegistry::MakeTableIfMissing() {
    // The check's read transaction ends before the table is made: a write
    // that would upgrade it fails at once, without waiting, while another
    // connection writes (SQLite will not wait where two readers that both
    // want to write could wait for each other for ever).
    bool exists = false;
    HRESULT result = HasTable(&exists);
    if (FAILED(result) || exists) return result;
    if (!m_options.makeTable) {
        return Fail(HOST_E_NO_TABLE, kOpening, "it has no table serverregistry");
    }
    if (sqlite3_db_readonly(m_db, "main") == 1) {
        return Fail(HOST_E_READ_ONLY, kOpening,
                    "it has no table serverregistry, and may not be written");
    }
    int code = sqlite3_exec(m_db,
                            "CREATE TABLE IF NOT EXISTS serverregistry ("
                            " server_name TEXT NOT NULL UNIQUE,"
                            " host_name TEXT NOT NULL,"
                            " host_port TEXT NOT NULL)",
                            nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? S_OK : FailSqlite(code, kOpening);
}

HRESULT CTqSqliteServerRegistry::FindRecord(std::string_view serverName, TqServerRecord* record) {
    ArmLockWait();
    CStatement find(m_db, "SELECT host_name, host_port FROM serverregistry WHERE server_name = ?1",
                    {serverName});
    int code = find.Step();
    if (code == SQLITE_DONE) return S_FALSE;
    if (code != SQLITE_ROW) return FailSqlite(code, kReading);
    *record = {std::string(serverName), find.Text(0), find.Text(1)};
    return S_OK;
}

HRESULT CTqSqliteServerRegistry::InsertRecord(const TqServerRecord& record) {
    ArmLockWait();
    CStatement insert(m_db,
                      "INSERT INTO serverregistry (server_name, host_name, host_port) "
                      "VALUES (?1, ?2, ?3)",
                      {record.serverName, record.hostName, record.hostPort});
    int code = insert.Step();
    if (code == SQLITE_DONE) return S_OK;
    if (code == SQLITE_CONSTRAINT_UNIQUE) {
        return Fail(HOST_E_DUPLICATE_NAME, kWriting,
                    "server " + TqQuoteForMessage(record.serverName) + " is registered already");
    }
    return FailSqlite(code, kWriting);
}

HRESULT CTqSqliteServerRegistry::UpdateRecord(std::string_view currentName,
                                              const TqServerRecord& record) {
    ArmLockWait();
    CStatement update(m_db,
                      "UPDATE serverregistry SET server_name = ?1, host_name = ?2, host_port = ?3 "
                      "WHERE server_name = ?4",
                      {record.serverName, record.hostName, record.hostPort, currentName});
    int code = update.Step();
    if (code == SQLITE_DONE && sqlite3_changes(m_db) == 0) {
        return Fail(HOST_E_NO_RECORD, kWriting,
                    "no record of server " + TqQuoteForMessage(currentName));
    }
    if (code == SQLITE_DONE) return S_OK;
    if (code == SQLITE_CONSTRAINT_UNIQUE) {
        return Fail(HOST_E_DUPLICATE_NAME, kWriting,
                    "another record has the server name " + TqQuoteForMessage(record.serverName));
    }
    return FailSqlite(code, kWriting);
}

std::string CTqSqliteServerRegistry::CannotOpenCause(const std::string& said) const {
    struct stat info;
    // A file that could not be made: the folder says why.
    if (stat(m_path.c_str(), &info) != 0 && errno == ENOENT) {
        if (std::string folder = FolderFault(); !folder.empty()) return folder;
    }
    int error = m_db != nullptr ? sqlite3_system_errno(m_db) : 0;
    return error != 0 ? said + " (" + std::strerror(error) + ")" : said;
}

std::string CTqSqliteServerRegistry::FolderFault() const {
    std::string folder = FolderOf(m_path);
    // SQLite makes the file, and its journal beside it while it writes.
    if (access(folder.c_str(), W_OK | X_OK) == 0) return "";
    switch (errno) {
        case EACCES:
        case EPERM:
            return "permission denied to make files in the folder " + folder;
        case ENOENT:
            return "the folder " + folder + " does not exist";
        default:
            return "cannot make files in the folder " + folder + ": " + std::strerror(errno);
    }
}

HRESULT CTqSqliteServerRegistry::FailSqlite(int code, const char* failed) {
    std::string cause = m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code);
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return FailLocked(failed);
        case SQLITE_READONLY: {
            // SQLite could not make its journal beside the file: the folder says why.
            std::string folder = code == SQLITE_READONLY_DIRECTORY ? FolderFault() : "";
            return Fail(HOST_E_READ_ONLY, failed, folder.empty() ? cause : folder);
        }
        case SQLITE_CANTOPEN:
            return Fail(HOST_E_UNAVAILABLE, failed, CannotOpenCause(cause));
        case SQLITE_PERM:
        case SQLITE_AUTH:
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return Fail(HOST_E_UNAVAILABLE, failed, cause);
        case SQLITE_NOMEM:
            return Fail(E_OUTOFMEMORY, failed, cause);
        default:
            return Fail(E_FAIL, failed, cause);
    }
}

}  // namespace

HRESULT TqOpenSqliteServerRegistry(const std::string& path, const TqServerStoreOptions& options,
                                   std::unique_ptr<CTqServerRegistryStore>* store,
                                   std::string* message) {
    auto sqlite = std::make_unique<CTqSqliteServerRegistry>(path, options);
    HRESULT result = sqlite->Open();
    if (FAILED(result)) {
        *message = sqlite->Message();
        return result;
    }
    *store = std::move(sqlite);
    return S_OK;
}
