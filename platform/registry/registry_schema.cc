#include "platform/registry/registry_schema.h"

#include <sqlite3.h>

#include <chrono>
#include <cstdint>
#include <iterator>
#include <string>
#include <thread>

#include "platform/registry/registry_statement.h"
#include "tarquen/platform/registry.h"

namespace {

// Marks the file as ours in its header, so another program's database is
// never taken for an empty registry.
constexpr std::int64_t kApplicationId = 0x54715267;  // "TqRg"

// Step i brings the schema from version i to version i + 1 and sets that
// version; a later change appends a step.
//
// Version 1: every key is a row under its parent (the root is row 1, and
// the only row without a parent); names are kept as given and compared by
// their folded form. A key's values are rows of registry_value; the default
// value has the empty name.
constexpr const char* kSteps[] = {
    R"(CREATE TABLE registry_key (
           id INTEGER PRIMARY KEY,
           parent INTEGER REFERENCES registry_key (id),
           name TEXT NOT NULL,
           folded_name TEXT NOT NULL,
           UNIQUE (parent, folded_name));
       INSERT INTO registry_key (id, parent, name, folded_name) VALUES (1, NULL, '', '');
       CREATE TABLE registry_value (
           key INTEGER NOT NULL REFERENCES registry_key (id) ON DELETE CASCADE,
           name TEXT NOT NULL,
           folded_name TEXT NOT NULL,
           data TEXT NOT NULL,
           PRIMARY KEY (key, folded_name)) WITHOUT ROWID;
       PRAGMA application_id = 1416712807;
       PRAGMA user_version = 1;)",
};
constexpr std::int64_t kSchemaVersion = std::size(kSteps);
static_assert(kApplicationId == 1416712807);

struct SchemaState {
    std::int64_t applicationId = 0;
    std::int64_t version = 0;
    std::int64_t objects = 0;  // tables, indexes and views of any kind
};

// One statement, so that the three come from one state of the file even
// while another connection gives it its tables.
HRESULT ReadState(CTqRegistryDatabase& database, SchemaState* state) {
    CTqRegistryStatement read(database,
                              "SELECT (SELECT application_id FROM pragma_application_id), "
                              "(SELECT user_version FROM pragma_user_version), "
                              "(SELECT count(*) FROM sqlite_master)");
    HRESULT result = read.Step("cannot be read");
    if (result != S_OK) return FAILED(result) ? result : E_FAIL;
    *state = {read.Integer(0), read.Integer(1), read.Integer(2)};
    return S_OK;
}

// S_OK when the database is a registry of this version, S_FALSE when it
// needs steps (it is empty or older), a failure when it is not ours.
HRESULT Check(CTqRegistryDatabase& database, const SchemaState& state) {
    if (state.applicationId == 0 && state.version == 0 && state.objects == 0) return S_FALSE;
    if (state.applicationId != kApplicationId) {
        return database.Fail(REG_E_CORRUPT, "is not a registry database");
    }
    if (state.version > kSchemaVersion) {
        return database.Fail(REG_E_CORRUPT, "was made by a later version (schema " +
                                                std::to_string(state.version) +
                                                ", this library knows up to " +
                                                std::to_string(kSchemaVersion) + ")");
    }
    return state.version == kSchemaVersion ? S_OK : S_FALSE;
}

// Switching to the write-ahead log needs the file to itself for a moment.
// Connections that switch at once can each hold the other off, and SQLite
// then fails one of them at once rather than let both wait for ever: that
// one tries again, within the busy time-out.
HRESULT UseWriteAheadLog(CTqRegistryDatabase& database) {
    constexpr auto kPause = std::chrono::milliseconds(2);
    auto deadline = std::chrono::steady_clock::now() + database.BusyTimeout();
    for (;;) {
        int code =
            sqlite3_exec(database.Handle(), "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
        if (code == SQLITE_OK) return S_OK;
        if ((code & 0xFF) != SQLITE_BUSY || std::chrono::steady_clock::now() >= deadline) {
            return database.FailSqlite(code, "cannot be set up");
        }
        std::this_thread::sleep_for(kPause);
    }
}

}  // namespace

HRESULT TqPrepareRegistrySchema(CTqRegistryDatabase& database) {
    SchemaState state;
    HRESULT result = ReadState(database, &state);
    if (SUCCEEDED(result)) result = Check(database, state);
    if (result != S_FALSE) return result;
    if (!database.IsWritable()) {
        return state.version == 0
                   ? database.Fail(REG_E_DATABASE_MISSING, "holds no registry yet")
                   : database.Fail(REG_E_ACCESS_DENIED,
                                   "needs its schema brought up to date: open it for writing once");
    }
    // Readers then never wait for a writer, nor a writer for readers.
    result = UseWriteAheadLog(database);
    if (FAILED(result)) return result;

    result = database.Begin(true);
    if (FAILED(result)) return result;
    CTqRegistryRollback rollback(database);
    // Another connection may have prepared it since the first look.
    result = ReadState(database, &state);
    if (SUCCEEDED(result)) result = Check(database, state);
    if (result == S_FALSE) {
        for (std::int64_t step = state.version; SUCCEEDED(result) && step < kSchemaVersion;
             ++step) {
            result = database.Execute(kSteps[step], "cannot be given its tables");
        }
    }
    return FAILED(result) ? result : database.Commit();
}
