/*
 * Holds what both databases have in common: choosing one from the configuration, checking texts
 * and keeping the failure message. Find, Insert and Update each clear the message, check their
 * texts and only then call the virtual method of the chosen database. A refused text therefore
 * never reaches a statement. Failures recorded through Fail set the message again, so it belongs
 * to the latest call.
 */
#include "host/server_registry_store.h"

#include <cctype>

#include "host/postgres_server_registry.h"
#include "host/sqlite_server_registry.h"
#include "host/store_text.h"

namespace {

// A PostgreSQL URI, or a connection string of keyword=value pairs: it
// starts with a keyword (letters, digits, "_") followed by "=".
bool IsPostgresConfiguration(std::string_view configuration) {
    if (configuration.starts_with("postgresql://") || configuration.starts_with("postgres://")) {
        return true;
    }
    // In "host=db port=5432" the keyword ends at position 4, where "=" follows, so it is a
    // connection string. "data/a=b.db" stops at the slash and is a file path.
    std::size_t i = 0;
    // The cast matters for bytes of UTF-8 text: isspace is undefined for a negative char.
    auto skipSpaces = [&] {
        while (i < configuration.size() &&
               std::isspace(static_cast<unsigned char>(configuration[i])))
            ++i;
    };
    skipSpaces();
    std::size_t keyword = i;
    while (
        i < configuration.size() &&
        (std::isalnum(static_cast<unsigned char>(configuration[i])) || configuration[i] == '_')) {
        ++i;
    }
    // Without a keyword, "=x" would pass as a connection string.
    if (i == keyword) return false;
    skipSpaces();
    return i < configuration.size() && configuration[i] == '=';
}

}  // namespace

HRESULT CTqServerRegistryStore::Find(std::string_view serverName, TqServerRecord* record) {
    m_message.clear();
    HRESULT result = CheckText(serverName, "server name");
    // S_FALSE for a missing record is not a failure code, so it reaches the caller as it is.
    return FAILED(result) ? result : FindRecord(serverName, record);
}

HRESULT CTqServerRegistryStore::Insert(const TqServerRecord& record) {
    m_message.clear();
    HRESULT result = CheckRecord(record);
    return FAILED(result) ? result : InsertRecord(record);
}

HRESULT CTqServerRegistryStore::Update(std::string_view currentName, const TqServerRecord& record) {
    m_message.clear();
    // Checked before the new record, so when both hold bad text the message names the current
    // server name.
    HRESULT result = CheckText(currentName, "current server name");
    if (SUCCEEDED(result)) result = CheckRecord(record);
    return FAILED(result) ? result : UpdateRecord(currentName, record);
}

HRESULT CTqServerRegistryStore::Fail(HRESULT result, const std::string& what) {
    // Returning result lets a caller record the message and leave in one statement.
    m_message = "server registry " + DatabaseName() + ": " + what;
    return result;
}

HRESULT CTqServerRegistryStore::CheckText(std::string_view text, const char* field) {
    // PostgreSQL parameters are passed as C strings, so a text with a zero character would be cut
    // there and could match another name.
    if (TqIsStorableText(text)) return S_OK;
    return Fail(E_INVALIDARG, std::string("the ") + field +
                                  " holds a zero character or is not well-formed UTF-8");
}

HRESULT CTqServerRegistryStore::CheckRecord(const TqServerRecord& record) {
    HRESULT result = CheckText(record.serverName, "server name");
    if (SUCCEEDED(result)) result = CheckText(record.hostName, "host name");
    if (SUCCEEDED(result)) result = CheckText(record.hostPort, "host port");
    return result;
}

HRESULT TqOpenServerRegistryStore(const std::string& configuration,
                                  const TqServerStoreOptions& options,
                                  std::unique_ptr<CTqServerRegistryStore>* store,
                                  std::string* message) {
    // Closes any store the caller still held and makes *store null for every failure below.
    store->reset();
    // An empty text has no keyword, so it would otherwise go on to SQLite as a path.
    if (configuration.empty()) {
        *message =
            "server registry: no database given (a SQLite file or a PostgreSQL connection string)";
        return E_INVALIDARG;
    }
    // The form alone decides; when the chosen database fails to open, the other is not tried.
    return IsPostgresConfiguration(configuration)
               ? TqOpenPostgresServerRegistry(configuration, options, store, message)
               : TqOpenSqliteServerRegistry(configuration, options, store, message);
}
