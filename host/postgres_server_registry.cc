#include "host/postgres_server_registry.h"

#include <libpq-fe.h>

#include <algorithm>
#include <initializer_list>
#include <vector>

#include "host/store_text.h"

namespace {

// One result of libpq, cleared on destruction.
class CResult {
  public:
    explicit CResult(PGresult* result) : m_result(result) {}
    ~CResult() { PQclear(m_result); }
    CResult(const CResult&) = delete;
    CResult& operator=(const CResult&) = delete;

    PGresult* Get() const { return m_result; }
    bool Succeeded() const {
        ExecStatusType status = PQresultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    std::string State() const {
        const char* state = PQresultErrorField(m_result, PG_DIAG_SQLSTATE);
        return state != nullptr ? state : "";
    }

  private:
    PGresult* m_result;
};

// libpq's messages end in a line feed and may span lines; a message of ours is one line.
std::string OneLine(const char* text) {
    std::string line = text != nullptr ? text : "";
    while (!line.empty() && (line.back() == '\n' || line.back() == ' ')) line.pop_back();
    std::replace(line.begin(), line.end(), '\n', ' ');
    std::replace(line.begin(), line.end(), '\t', ' ');
    return line;
}

// libpq quotes parts of a connection string that it cannot parse; a part
// may hold a password, so no quoted part is shown.
std::string WithoutQuotedParts(const std::string& text) {
    std::string shown;
    bool quoted = false;
    for (char c : text) {
        if (c == '"') {
            shown += quoted ? "\"" : "\"...";
            quoted = !quoted;
        } else if (!quoted) {
            shown.push_back(c);
        }
    }
    return shown;
}

class CTqPostgresServerRegistry final : public CTqServerRegistryStore {
  public:
    ~CTqPostgresServerRegistry() override { PQfinish(m_connection); }

    HRESULT Open(const std::string& connection, const TqServerStoreOptions& options);

  private:
    std::string DatabaseName() const override;
    HRESULT FindRecord(std::string_view serverName, TqServerRecord* record) override;
    HRESULT InsertRecord(const TqServerRecord& record) override;
    HRESULT UpdateRecord(std::string_view currentName, const TqServerRecord& record) override;

    HRESULT MakeTableIfMissing();
    // Runs sql with values as its text parameters $1, $2, ...
    PGresult* Run(const char* sql, std::initializer_list<std::string_view> values);
    // The HRESULT and message of a failed result (or of the connection).
    HRESULT FailResult(const CResult& result, const std::string& doing);

    PGconn* m_connection = nullptr;
    std::chrono::milliseconds m_lockTimeout{0};
};

HRESULT CTqPostgresServerRegistry::Open(const std::string& connection,
                                        const TqServerStoreOptions& options) {
    m_lockTimeout = options.lockTimeout;
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), &parseError);
    if (parsed == nullptr) {
        std::string why = parseError != nullptr ? WithoutQuotedParts(OneLine(parseError)) : "";
        PQfreemem(parseError);
        return Fail(E_INVALIDARG, "not a valid connection string: " + why);
    }
    PQconninfoFree(parsed);

    // Keywords before "dbname" are defaults that the connection string may
    // override; the ones after it always hold.
    std::string connectTimeout =
        std::to_string(std::max<long long>(2, options.connectTimeout.count()));
    const char* keywords[] = {"connect_timeout", "dbname", "client_encoding", nullptr};
    const char* values[] = {connectTimeout.c_str(), connection.c_str(), "UTF8", nullptr};
    m_connection = PQconnectdbParams(keywords, values, 1);
    if (m_connection == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    if (PQstatus(m_connection) != CONNECTION_OK) {
        return Fail(HOST_E_UNAVAILABLE, "cannot connect: " + OneLine(PQerrorMessage(m_connection)));
    }
    std::string lockTimeout = std::to_string(options.lockTimeout.count()) + "ms";
    CResult set(Run("SELECT set_config('lock_timeout', $1, false)", {lockTimeout}));
    if (!set.Succeeded()) return FailResult(set, "cannot be set up");
    return MakeTableIfMissing();
}

std::string CTqPostgresServerRegistry::DatabaseName() const {
    if (m_connection == nullptr) return "(PostgreSQL)";
    const char* host = PQhost(m_connection);
    const char* port = PQport(m_connection);
    return std::string("database ") + TqQuoteForMessage(PQdb(m_connection)) + " on " +
           (host != nullptr ? host : "") + ":" + (port != nullptr ? port : "");
}

PGresult* CTqPostgresServerRegistry::Run(const char* sql,
                                         std::initializer_list<std::string_view> values) {
    // Texts were checked to hold no zero character, so each fits a C string.
    std::vector<std::string> texts(values.begin(), values.end());
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    return PQexecParams(m_connection, sql, int(pointers.size()), nullptr, pointers.data(), nullptr,
                        nullptr, 0);
}

HRESULT CTqPostgresServerRegistry::MakeTableIfMissing() {
    CResult exists(Run("SELECT to_regclass('serverregistry') IS NOT NULL", {}));
    if (!exists.Succeeded()) return FailResult(exists, "cannot be read");
    if (std::string_view(PQgetvalue(exists.Get(), 0, 0)) == "t") return S_OK;
    // The unique key is over the name's MD5 digest: a B-tree key has a size
    // limit, and a name of any length must be stored. (An exclusion
    // constraint over a hash index would allow names of any length too, but
    // two connections inserting one name at once then deadlock instead of
    // one of them finding the name taken.) Only names made to collide could
    // share a digest. The advisory lock keeps two first users from making the
    // table at once.
    CResult made(PQexec(m_connection,
                        "BEGIN;"
                        "SELECT pg_advisory_xact_lock(5994);"
                        "CREATE TABLE IF NOT EXISTS serverregistry ("
                        " server_name text NOT NULL,"
                        " host_name text NOT NULL,"
                        " host_port text NOT NULL);"
                        "CREATE UNIQUE INDEX IF NOT EXISTS serverregistry_server_name_key"
                        " ON serverregistry (md5(server_name));"
                        "COMMIT"));
    if (made.Succeeded()) return S_OK;
    CResult rollback(PQexec(m_connection, "ROLLBACK"));
    if (made.State() == "25006") {
        return Fail(HOST_E_READ_ONLY, "has no table serverregistry, and may not be written");
    }
    return FailResult(made, "cannot be given its table");
}

HRESULT CTqPostgresServerRegistry::FindRecord(std::string_view serverName, TqServerRecord* record) {
    CResult find(
        Run("SELECT host_name, host_port FROM serverregistry "
            "WHERE md5(server_name) = md5($1) AND server_name = $1",
            {serverName}));
    if (!find.Succeeded()) return FailResult(find, "cannot be read");
    if (PQntuples(find.Get()) == 0) return S_FALSE;
    *record = {std::string(serverName), PQgetvalue(find.Get(), 0, 0), PQgetvalue(find.Get(), 0, 1)};
    return S_OK;
}

HRESULT CTqPostgresServerRegistry::InsertRecord(const TqServerRecord& record) {
    CResult insert(
        Run("INSERT INTO serverregistry (server_name, host_name, host_port) "
            "VALUES ($1, $2, $3)",
            {record.serverName, record.hostName, record.hostPort}));
    if (insert.Succeeded()) return S_OK;
    if (insert.State() == "23505") {
        return Fail(HOST_E_DUPLICATE_NAME,
                    "server " + TqQuoteForMessage(record.serverName) + " is registered already");
    }
    return FailResult(insert, "cannot be written");
}

HRESULT CTqPostgresServerRegistry::UpdateRecord(std::string_view currentName,
                                                const TqServerRecord& record) {
    CResult update(
        Run("UPDATE serverregistry SET server_name = $1, host_name = $2, host_port = $3 "
            "WHERE md5(server_name) = md5($4) AND server_name = $4",
            {record.serverName, record.hostName, record.hostPort, currentName}));
    if (update.Succeeded()) {
        if (std::string_view(PQcmdTuples(update.Get())) != "0") return S_OK;
        return Fail(HOST_E_NO_RECORD, "no record of server " + TqQuoteForMessage(currentName));
    }
    if (update.State() == "23505") {
        return Fail(HOST_E_DUPLICATE_NAME,
                    "another record has the server name " + TqQuoteForMessage(record.serverName));
    }
    return FailResult(update, "cannot be written");
}

HRESULT CTqPostgresServerRegistry::FailResult(const CResult& result, const std::string& doing) {
    std::string state = result.State();
    // The result's own text: the connection's may be of a later command.
    const char* text =
        result.Get() != nullptr ? PQresultErrorMessage(result.Get()) : PQerrorMessage(m_connection);
    std::string what = doing + ": " + OneLine(text);
    if (state == "55P03" || state == "57014" || state == "40P01") {
        return Fail(HOST_E_BUSY, doing + ": locked by another connection for longer than " +
                                     std::to_string(m_lockTimeout.count()) + " ms");
    }
    if (state == "25006" || state == "42501") return Fail(HOST_E_READ_ONLY, what);
    if (PQstatus(m_connection) != CONNECTION_OK || state.starts_with("08") ||
        state.starts_with("57P")) {
        return Fail(HOST_E_UNAVAILABLE, what);
    }
    return Fail(E_FAIL, what);
}

}  // namespace

HRESULT TqOpenPostgresServerRegistry(const std::string& connection,
                                     const TqServerStoreOptions& options,
                                     std::unique_ptr<CTqServerRegistryStore>* store,
                                     std::string* message) {
    auto postgres = std::make_unique<CTqPostgresServerRegistry>();
    HRESULT result = postgres->Open(connection, options);
    if (FAILED(result)) {
        *message = postgres->Message();
        return result;
    }
    *store = std::move(postgres);
    return S_OK;
}
