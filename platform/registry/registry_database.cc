#include "platform/registry/registry_database.h"

#include <sqlite3.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>

#include "platform/registry/registry_schema.h"
#include "tarquen/platform/registry.h"

namespace {

HRESULT ResultOfSqlite(int code) {
    switch (code & 0xFF) {
        case SQLITE_BUSY:
        case SQLITE_LOCKED:
            return REG_E_LOCKED;
        case SQLITE_NOTADB:
        case SQLITE_CORRUPT:
            return REG_E_CORRUPT;
        case SQLITE_CANTOPEN:
        case SQLITE_PERM:
        case SQLITE_READONLY:
        case SQLITE_AUTH:
            return REG_E_ACCESS_DENIED;
        case SQLITE_NOMEM:
            return E_OUTOFMEMORY;
        case SQLITE_TOOBIG:
            return E_INVALIDARG;
        default:
            return E_FAIL;
    }
}

// Makes every missing folder above the file path, as the data folders of a
// user are made: readable by that user only.
int MakeParentFolders(const std::string& path, std::string* failed) {
    for (std::size_t end = path.find('/', 1); end != std::string::npos;
         end = path.find('/', end + 1)) {
        std::string folder = path.substr(0, end);
        if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
            *failed = folder;
            return errno;
        }
    }
    return 0;
}

}  // namespace

HRESULT CTqRegistryDatabase::Open(const std::string& path, bool writable,
                                  std::chrono::milliseconds busyTimeout) {
    Close();
    ClearMessage();
    m_path = path;
    m_writable = writable;
    m_busyTimeout = busyTimeout;
    if (path.empty()) return Fail(E_INVALIDARG, "no path (set TARQUEN_REGISTRY)");
    struct stat info;
    bool exists = stat(path.c_str(), &info) == 0;
    if (exists && S_ISDIR(info.st_mode)) return Fail(REG_E_ACCESS_DENIED, "is a folder");
    if (!exists && !writable && (errno == ENOENT || errno == ENOTDIR)) {
        return Fail(REG_E_DATABASE_MISSING, "does not exist");
    }
    std::string folder;
    if (int error = writable ? MakeParentFolders(path, &folder) : 0) {
        return Fail(REG_E_ACCESS_DENIED,
                    "its folder " + folder + " cannot be made: " + std::strerror(error));
    }
    int flags = writable ? SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE : SQLITE_OPEN_READONLY;
    int code = sqlite3_open_v2(path.c_str(), &m_db, flags, nullptr);
    HRESULT result = code == SQLITE_OK ? S_OK : FailSqlite(code, "cannot be opened");
    if (SUCCEEDED(result)) {
        sqlite3_extended_result_codes(m_db, 1);
        sqlite3_busy_timeout(m_db, static_cast<int>(busyTimeout.count()));
        // SQLite opens a write-protected file for reading without a word.
        if (writable && sqlite3_db_readonly(m_db, "main") == 1) {
            result = Fail(REG_E_ACCESS_DENIED, "may not be written");
        }
    }
    if (SUCCEEDED(result)) result = Execute("PRAGMA foreign_keys = ON", "cannot be set up");
    if (SUCCEEDED(result)) result = TqPrepareRegistrySchema(*this);
    if (FAILED(result)) Close();
    return result;
}

void CTqRegistryDatabase::Close() {
    sqlite3_close_v2(m_db);
    m_db = nullptr;
}

bool CTqRegistryDatabase::InTransaction() const {
    return m_db != nullptr && sqlite3_get_autocommit(m_db) == 0;
}

HRESULT CTqRegistryDatabase::Execute(const char* sql, const char* doing) {
    int code = sqlite3_exec(m_db, sql, nullptr, nullptr, nullptr);
    return code == SQLITE_OK ? S_OK : FailSqlite(code, doing);
}

HRESULT CTqRegistryDatabase::Begin(bool writable) {
    return Execute(writable ? "BEGIN IMMEDIATE" : "BEGIN", "cannot begin a transaction");
}

HRESULT CTqRegistryDatabase::Commit() {
    return Execute("COMMIT", "cannot commit");
}

void CTqRegistryDatabase::Rollback() {
    if (InTransaction()) sqlite3_exec(m_db, "ROLLBACK", nullptr, nullptr, nullptr);
}

HRESULT CTqRegistryDatabase::Fail(HRESULT result, const std::string& what) {
    m_message =
        "registry database" + (m_path.empty() ? std::string(": ") : " " + m_path + ": ") + what;
    return result;
}

HRESULT CTqRegistryDatabase::FailSqlite(int code, const std::string& doing) {
    HRESULT result = ResultOfSqlite(code);
    if (result == REG_E_LOCKED) {
        return Fail(result, doing + ": locked by another connection for longer than " +
                                std::to_string(m_busyTimeout.count()) + " ms");
    }
    std::string what =
        doing + ": " + (m_db != nullptr ? sqlite3_errmsg(m_db) : sqlite3_errstr(code));
    int error = m_db != nullptr ? sqlite3_system_errno(m_db) : 0;
    if ((code & 0xFF) == SQLITE_CANTOPEN || (code & 0xFF) == SQLITE_IOERR) {
        if (error != 0) what += std::string(" (") + std::strerror(error) + ")";
    }
    return Fail(result, what);
}
