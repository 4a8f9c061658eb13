#include "host/server_registry_store.h"

#include <algorithm>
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

constexpr char kNoAnswerCauses[] = " (the database server may have stopped, or the network to it)";

}  // namespace

HRESULT CTqServerRegistryStore::Find(std::string_view serverName, TqServerRecord* record) {
    HRESULT result = BeginCall(kReading);
    if (SUCCEEDED(result)) result = CheckText(serverName, kReading, "server name");
    return FAILED(result) ? result : FindRecord(serverName, record);
}

HRESULT CTqServerRegistryStore::Insert(const TqServerRecord& record) {
    HRESULT result = BeginCall(kWriting);
    if (SUCCEEDED(result)) result = CheckRecord(record);
    return FAILED(result) ? result : InsertRecord(record);
}

HRESULT CTqServerRegistryStore::Update(std::string_view currentName, const TqServerRecord& record) {
    HRESULT result = BeginCall(kWriting);
    if (SUCCEEDED(result)) result = CheckText(currentName, kWriting, "current server name");
    if (SUCCEEDED(result)) result = CheckRecord(record);
    return FAILED(result) ? result : UpdateRecord(currentName, record);
}

HRESULT CTqServerRegistryStore::Fail(HRESULT result, const char* failed, const std::string& cause) {
    std::string database = DatabaseName();
    m_message = std::string(failed) + " the server registry" +
                (database.empty() ? "" : " " + database) + ": " + cause;
    return result;
}

HRESULT CTqServerRegistryStore::FailLocked(const char* failed) {
    return Fail(HOST_E_BUSY, failed,
                "locked by another connection; gave up after " + std::to_string(Waited()) + " ms");
}

HRESULT CTqServerRegistryStore::FailNoAnswer(const char* failed) {
    m_noAnswerAfter = Waited();
    return Fail(HOST_E_TIMEOUT, failed,
                "no answer within the time limit: gave up after " +
                    std::to_string(m_noAnswerAfter) + " ms" + kNoAnswerCauses);
}

HRESULT CTqServerRegistryStore::BeginCall(const char* failed) {
    m_message.clear();
    m_callStart = std::chrono::steady_clock::now();
    if (m_noAnswerAfter >= 0) {
        return Fail(HOST_E_TIMEOUT, failed,
                    "an earlier call got no answer within the time limit: it gave up after " +
                        std::to_string(m_noAnswerAfter) + " ms" + kNoAnswerCauses);
    }
    if (m_callStart >= m_deadline) {
        return Fail(HOST_E_TIMEOUT, failed, "the time limit ran out before this call");
    }
    return S_OK;
}

std::chrono::milliseconds CTqServerRegistryStore::TimeLeft(std::chrono::milliseconds wanted) const {
    auto now = std::chrono::steady_clock::now();
    if (now >= m_deadline) return std::chrono::milliseconds(0);
    auto left = std::chrono::ceil<std::chrono::milliseconds>(m_deadline - now);
    return std::min(wanted, left);
}

std::chrono::steady_clock::time_point CTqServerRegistryStore::CallDeadline(
    std::chrono::milliseconds wanted) const {
    auto now = std::chrono::steady_clock::now();
    return m_deadline - now > wanted ? now + wanted : m_deadline;
}

long long CTqServerRegistryStore::Waited() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 m_callStart)
        .count();
}

HRESULT CTqServerRegistryStore::CheckText(std::string_view text, const char* failed,
                                          const char* field) {
    if (TqIsStorableText(text)) return S_OK;
    return Fail(
        E_INVALIDARG, failed,
        std::string("the ") + field + " holds a zero character or is not well-formed UTF-8");
}

HRESULT CTqServerRegistryStore::CheckRecord(const TqServerRecord& record) {
    HRESULT result = CheckText(record.serverName, kWriting, "server name");
    if (SUCCEEDED(result)) result = CheckText(record.hostName, kWriting, "host name");
    if (SUCCEEDED(result)) result = CheckText(record.hostPort, kWriting, "host port");
    return result;
}

HRESULT TqOpenServerRegistryStore(const std::string& configuration,
                                  const TqServerStoreOptions& options,
                                  std::unique_ptr<CTqServerRegistryStore>* store,
                                  std::string* message) {
    store->reset();
    if (configuration.empty()) {
        *message =
            "cannot open the server registry: no database given (a SQLite file or a PostgreSQL "
            "connection string)";
        return E_INVALIDARG;
    }
    return IsPostgresConfiguration(configuration)
               ? TqOpenPostgresServerRegistry(configuration, options, store, message)
               : TqOpenSqliteServerRegistry(configuration, options, store, message);
}
