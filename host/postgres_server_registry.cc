#include "host/postgres_server_registry.h"

#include <libpq-fe.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <initializer_list>
#include <vector>

#include "host/store_text.h"

namespace {

using Clock = std::chrono::steady_clock;

// Keepalive probes after 5 s of silence, every 2 s, 3 unanswered ones end
// the connection: a machine that went away is noticed within seconds, not
// after the kernel's two hours. A connection string's own settings win.
constexpr char kKeepalivesIdle[] = "5";
constexpr char kKeepalivesInterval[] = "2";
constexpr char kKeepalivesCount[] = "3";

// How much longer than its statement_timeout the store waits for a
// statement's answer, for the network.
constexpr std::chrono::milliseconds kAnswerGrace{1000};

// One result of libpq, cleared on destruction.
class CResult {
  public:
    CResult() = default;
    ~CResult() { PQclear(m_result); }
    CResult(const CResult&) = delete;
    CResult& operator=(const CResult&) = delete;

    PGresult* Get() const { return m_result; }
    void Reset(PGresult* result) {
        PQclear(m_result);
        m_result = result;
    }
    bool Succeeded() const {
        ExecStatusType status = PQresultStatus(m_result);
        return status == PGRES_COMMAND_OK || status == PGRES_TUPLES_OK;
    }
    std::string State() const {
        const char* state = PQresultErrorField(m_result, PG_DIAG_SQLSTATE);
        return state != nullptr ? state : "";
    }

  private:
    PGresult* m_result = nullptr;
};

// libpq's messages end in a line feed and may span lines, the later ones
// indented; a message of ours is one line.
std::string OneLine(const char* text) {
    std::string line;
    for (const char* c = text != nullptr ? text : ""; *c != '\0'; ++c) {
        bool space = *c == ' ' || *c == '\n' || *c == '\t';
        if (!space) {
            line.push_back(*c);
        } else if (!line.empty() && line.back() != ' ') {
            line.push_back(' ');
        }
    }
    if (!line.empty() && line.back() == ' ') line.pop_back();
    return line;
}

// libpq writes notices (such as "relation ... already exists, skipping") on
// standard error unless told otherwise; a store says what it has to say in
// its results.
void IgnoreNotice(void*, const char*) {}

bool IsSpace(char c) {
    return std::isspace(static_cast<unsigned char>(c)) != 0;
}

// A keyword of a keyword=value connection string, and whether it comes
// straight after an unquoted password, whose value it may be the rest of.
struct Keyword {
    std::string_view name;
    bool afterPassword;
};

// The keywords of a keyword=value connection string as libpq reads them
// ("keyword = value", the value unquoted or in single quotes with
// backslash escapes), up to the first one without "=".
std::vector<Keyword> KeywordsOf(std::string_view text) {
    std::vector<Keyword> keywords;
    bool afterPassword = false;
    std::size_t i = 0;
    auto skipSpaces = [&] {
        while (i < text.size() && IsSpace(text[i])) ++i;
    };
    auto skipValueCharacter = [&] { i = std::min(text.size(), i + (text[i] == '\\' ? 2 : 1)); };
    for (;;) {
        skipSpaces();
        if (i >= text.size()) break;
        std::size_t start = i;
        while (i < text.size() && text[i] != '=' && !IsSpace(text[i])) ++i;
        keywords.push_back({text.substr(start, i - start), afterPassword});
        skipSpaces();
        if (i >= text.size() || text[i] != '=') break;
        ++i;
        skipSpaces();
        bool quoted = i < text.size() && text[i] == '\'';
        if (quoted) {
            ++i;
            while (i < text.size() && text[i] != '\'') skipValueCharacter();
            ++i;
        } else {
            while (i < text.size() && !IsSpace(text[i])) skipValueCharacter();
        }
        afterPassword = !quoted && keywords.back().name == "password";
    }
    return keywords;
}

// Whether word is the name of a parameter of the URI's query.
bool IsQueryParameter(std::string_view uri, std::string_view word) {
    std::size_t question = uri.find('?');
    if (question == std::string_view::npos) return false;
    std::string_view query = uri.substr(question + 1);
    while (!query.empty()) {
        std::size_t end = std::min(query.find('&'), query.size());
        std::string_view parameter = query.substr(0, end);
        if (parameter.substr(0, parameter.find('=')) == word) return true;
        query.remove_prefix(std::min(end + 1, query.size()));
    }
    return false;
}

// Whether a part that libpq quotes in a parse error may be shown: a keyword
// as connection has it, never a part of a value (a password may be one).
bool MayShow(std::string_view connection, std::string_view part) {
    if (part == "=") return true;  // libpq's own: missing "=" after "..."
    if (connection.starts_with("postgresql://") || connection.starts_with("postgres://")) {
        return IsQueryParameter(connection, part);
    }
    for (const Keyword& keyword : KeywordsOf(connection)) {
        if (keyword.name == part && !keyword.afterPassword) return true;
    }
    return false;
}

// libpq's parse error with every quoted part that may not be shown written
// as "...".
std::string ShownParseError(std::string_view connection, std::string_view error) {
    std::string shown;
    std::size_t at = 0;
    for (;;) {
        std::size_t open = error.find('"', at);
        std::size_t close = open == std::string_view::npos ? open : error.find('"', open + 1);
        if (close == std::string_view::npos) break;
        std::string_view part = error.substr(open + 1, close - open - 1);
        shown.append(error.substr(at, open + 1 - at));
        shown.append(MayShow(connection, part) ? part : "...");
        shown.push_back('"');
        at = close + 1;
    }
    return shown.append(error.substr(at));
}

// The connect_timeout that holds for connection (its string's own, else
// ours), in seconds as libpq takes it: 0 for none, at least 2.
long long ConnectTimeoutSeconds(PGconn* connection) {
    long long seconds = 0;
    PQconninfoOption* options = PQconninfo(connection);
    for (PQconninfoOption* option = options; option != nullptr && option->keyword != nullptr;
         ++option) {
        if (std::strcmp(option->keyword, "connect_timeout") == 0 && option->val != nullptr) {
            seconds = std::atoll(option->val);
        }
    }
    PQconninfoFree(options);
    return seconds <= 0 ? 0 : std::max(2LL, seconds);
}

// Waits until fd is ready for events, at most until: 1 ready, 0 timed out,
// -1 failed (errno).
int AwaitSocket(int fd, short events, Clock::time_point until) {
    for (;;) {
        auto left = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now());
        pollfd ready = {fd, events, 0};
        int polled = poll(&ready, 1, int(std::clamp<long long>(left.count(), 0, 60000)));
        if (polled > 0) return 1;
        if (polled < 0 && errno != EINTR) return -1;
        if (polled == 0 && Clock::now() >= until) return 0;
    }
}

class CTqPostgresServerRegistry final : public CTqServerRegistryStore {
  public:
    explicit CTqPostgresServerRegistry(const TqServerStoreOptions& options)
        : CTqServerRegistryStore(options.deadline), m_options(options) {}
    ~CTqPostgresServerRegistry() override { PQfinish(m_connection); }

    HRESULT Open(const std::string& connection);

  private:
    std::string DatabaseName() const override { return m_name; }
    HRESULT FindRecord(std::string_view serverName, TqServerRecord* record) override;
    HRESULT InsertRecord(const TqServerRecord& record) override;
    HRESULT UpdateRecord(std::string_view currentName, const TqServerRecord& record) override;

    // Connects within the connect time-out and the deadline.
    HRESULT Connect(const std::string& connection);
    HRESULT SetTimeouts();
    HRESULT MakeTableIfMissing();
    // Runs sql, with values as its text parameters $1, $2, ... (several
    // statements when there are none), and waits for its answer within the
    // statement time-out and the deadline. On S_OK *result is the first
    // failed result of sql, or else its last; a failure is of the
    // connection, or no answer.
    HRESULT Run(const char* failed, const char* sql, std::initializer_list<std::string_view> values,
                CResult* result);
    // Sends what is queued and reads until the answer that comes is whole.
    HRESULT AwaitAnswer(const char* failed, Clock::time_point until);
    // Gives up on a server that did not answer in time: the connection is
    // closed, for its state is unknown, and every later call fails.
    HRESULT FailNoAnswerAndClose(const char* failed);
    // The HRESULT and message of a failed result.
    HRESULT FailResult(const CResult& result, const char* failed);
    HRESULT FailConnection(const char* failed);

    const TqServerStoreOptions m_options;
    PGconn* m_connection = nullptr;
    std::string m_name;  // once the connection string is read
};

HRESULT CTqPostgresServerRegistry::Open(const std::string& connection) {
    HRESULT result = BeginCall(kOpening);
    if (FAILED(result)) return result;
    char* parseError = nullptr;
    PQconninfoOption* parsed = PQconninfoParse(connection.c_str(), &parseError);
    if (parsed == nullptr) {
        std::string why = parseError != nullptr ? ShownParseError(connection, OneLine(parseError))
                                                : "out of memory";
        PQfreemem(parseError);
        return Fail(E_INVALIDARG, kOpening, "not a valid PostgreSQL connection string: " + why);
    }
    PQconninfoFree(parsed);
    result = Connect(connection);
    if (SUCCEEDED(result)) result = SetTimeouts();
    return SUCCEEDED(result) ? MakeTableIfMissing() : result;
}

HRESULT CTqPostgresServerRegistry::Connect(const std::string& connection) {
    // Keywords before "dbname" are defaults that the connection string may
    // override; the ones after it always hold.
    std::string connectTimeout =
        std::to_string(std::max<long long>(2, m_options.connectTimeout.count()));
    const char* keywords[] = {
        "connect_timeout",  "keepalives", "keepalives_idle", "keepalives_interval",
        "keepalives_count", "dbname",     "client_encoding", nullptr};
    const char* values[] = {
        connectTimeout.c_str(), "1",    kKeepalivesIdle, kKeepalivesInterval, kKeepalivesCount,
        connection.c_str(),     "UTF8", nullptr};
    m_connection = PQconnectStartParams(keywords, values, 1);
    if (m_connection == nullptr) return Fail(E_OUTOFMEMORY, kOpening, "out of memory");
    PQsetNoticeProcessor(m_connection, IgnoreNotice, nullptr);
    const char* host = PQhost(m_connection);
    const char* port = PQport(m_connection);
    m_name = "database " +
             TqQuoteForMessage(PQdb(m_connection) != nullptr ? PQdb(m_connection) : "") + " on " +
             (host != nullptr ? host : "") + ":" + (port != nullptr ? port : "");

    // Waited for here, not in libpq, so that the deadline bounds connecting
    // too; connect_timeout (the string's own, else ours) then bounds the
    // string's hosts together, not each of them.
    long long seconds = ConnectTimeoutSeconds(m_connection);
    Clock::time_point until =
        seconds > 0 ? CallDeadline(std::chrono::seconds(seconds)) : m_options.deadline;
    PostgresPollingStatusType polled = PGRES_POLLING_WRITING;
    while (polled != PGRES_POLLING_OK) {
        if (polled == PGRES_POLLING_FAILED || PQstatus(m_connection) == CONNECTION_BAD) {
            return Fail(HOST_E_UNAVAILABLE, kOpening,
                        "cannot connect: " + OneLine(PQerrorMessage(m_connection)));
        }
        int ready = AwaitSocket(PQsocket(m_connection),
                                polled == PGRES_POLLING_READING ? POLLIN : POLLOUT, until);
        if (ready == 0) return FailNoAnswerAndClose(kOpening);
        if (ready < 0) {
            return Fail(HOST_E_UNAVAILABLE, kOpening,
                        std::string("cannot connect: ") + std::strerror(errno));
        }
        polled = PQconnectPoll(m_connection);
    }
    // Sending never blocks either: AwaitAnswer waits for the socket instead.
    return PQsetnonblocking(m_connection, 1) == 0 ? S_OK : FailConnection(kOpening);
}

HRESULT CTqPostgresServerRegistry::SetTimeouts() {
    std::string lockTimeout = std::to_string(m_options.lockTimeout.count()) + "ms";
    std::string statementTimeout = std::to_string(m_options.statementTimeout.count()) + "ms";
    CResult set;
    HRESULT result = Run(kOpening,
                         "SELECT set_config('lock_timeout', $1, false),"
                         " set_config('statement_timeout', $2, false)",
                         {lockTimeout, statementTimeout}, &set);
    if (FAILED(result)) return result;
    return set.Succeeded() ? S_OK : FailResult(set, kOpening);
}

HRESULT CTqPostgresServerRegistry::Run(const char* failed, const char* sql,
                                       std::initializer_list<std::string_view> values,
                                       CResult* result) {
    // Texts were checked to hold no zero character, so each fits a C string.
    std::vector<std::string> texts(values.begin(), values.end());
    std::vector<const char*> pointers;
    for (const std::string& text : texts) pointers.push_back(text.c_str());
    int sent = texts.empty() ? PQsendQuery(m_connection, sql)
                             : PQsendQueryParams(m_connection, sql, int(pointers.size()), nullptr,
                                                 pointers.data(), nullptr, nullptr, 0);
    if (sent == 0) return FailConnection(failed);
    Clock::time_point until = CallDeadline(m_options.statementTimeout + kAnswerGrace);
    for (;;) {
        HRESULT waited = AwaitAnswer(failed, until);
        if (FAILED(waited)) return waited;
        PGresult* next = PQgetResult(m_connection);
        if (next == nullptr) return S_OK;
        // The statements after a failed one did not run: the failure tells.
        if (result->Get() != nullptr && !result->Succeeded()) {
            PQclear(next);
        } else {
            result->Reset(next);
        }
    }
}

HRESULT CTqPostgresServerRegistry::AwaitAnswer(const char* failed, Clock::time_point until) {
    for (;;) {
        int unsent = PQflush(m_connection);  // 0 all sent, 1 some left, -1 failed
        if (unsent < 0) return FailConnection(failed);
        if (unsent == 0 && PQisBusy(m_connection) == 0) return S_OK;
        short events = POLLIN | (unsent == 1 ? POLLOUT : 0);
        int ready = AwaitSocket(PQsocket(m_connection), events, until);
        if (ready == 0) return FailNoAnswerAndClose(failed);
        if (ready < 0 || PQconsumeInput(m_connection) == 0) return FailConnection(failed);
    }
}

HRESULT CTqPostgresServerRegistry::FailNoAnswerAndClose(const char* failed) {
    PQfinish(m_connection);
    m_connection = nullptr;
    return FailNoAnswer(failed);
}

HRESULT CTqPostgresServerRegistry::MakeTableIfMissing() {
    CResult exists;
    HRESULT result = Run(kOpening, "SELECT to_regclass('serverregistry') IS NOT NULL", {}, &exists);
    if (FAILED(result)) return result;
    if (!exists.Succeeded()) return FailResult(exists, kOpening);
    if (std::string_view(PQgetvalue(exists.Get(), 0, 0)) == "t") return S_OK;
    if (!m_options.makeTable) {
        return Fail(HOST_E_NO_TABLE, kOpening, "it has no table serverregistry");
    }
    // The unique key is over the name's MD5 digest: a B-tree key has a size
    // limit, and a name of any length must be stored. (An exclusion
    // constraint over a hash index would allow names of any length too, but
    // two connections inserting one name at once then deadlock instead of
    // one of them finding the name taken.) Only names made to collide could
    // share a digest. The advisory lock keeps two first users from making the
    // table at once.
    CResult made;
    result = Run(kOpening,
                 "BEGIN;"
                 "SELECT pg_advisory_xact_lock(5994);"
                 "CREATE TABLE IF NOT EXISTS serverregistry ("
                 " server_name text NOT NULL,"
                 " host_name text NOT NULL,"
                 " host_port text NOT NULL);"
                 "CREATE UNIQUE INDEX IF NOT EXISTS serverregistry_server_name_key"
                 " ON serverregistry (md5(server_name));"
                 "COMMIT",
                 {}, &made);
    if (FAILED(result)) return result;
    if (made.Succeeded()) return S_OK;
    CResult rollback;
    result = Run(kOpening, "ROLLBACK", {}, &rollback);
    if (FAILED(result)) return result;
    if (made.State() == "25006") {
        return Fail(HOST_E_READ_ONLY, kOpening,
                    "it has no table serverregistry, and may not be written");
    }
    return FailResult(made, kOpening);
}

HRESULT CTqPostgresServerRegistry::FindRecord(std::string_view serverName, TqServerRecord* record) {
    CResult find;
    HRESULT result = Run(kReading,
                         "SELECT host_name, host_port FROM serverregistry "
                         "WHERE md5(server_name) = md5($1) AND server_name = $1",
                         {serverName}, &find);
    if (FAILED(result)) return result;
    if (!find.Succeeded()) return FailResult(find, kReading);
    if (PQntuples(find.Get()) == 0) return S_FALSE;
    *record = {std::string(serverName), PQgetvalue(find.Get(), 0, 0), PQgetvalue(find.Get(), 0, 1)};
    return S_OK;
}

HRESULT CTqPostgresServerRegistry::InsertRecord(const TqServerRecord& record) {
    CResult insert;
    HRESULT result = Run(kWriting,
                         "INSERT INTO serverregistry (server_name, host_name, host_port) "
                         "VALUES ($1, $2, $3)",
                         {record.serverName, record.hostName, record.hostPort}, &insert);
    if (FAILED(result)) return result;
    if (insert.Succeeded()) return S_OK;
    if (insert.State() == "23505") {
        return Fail(HOST_E_DUPLICATE_NAME, kWriting,
                    "server " + TqQuoteForMessage(record.serverName) + " is registered already");
    }
    return FailResult(insert, kWriting);
}

HRESULT CTqPostgresServerRegistry::UpdateRecord(std::string_view currentName,
                                                const TqServerRecord& record) {
    CResult update;
    HRESULT result =
        Run(kWriting,
            "UPDATE serverregistry SET server_name = $1, host_name = $2, host_port = $3 "
            "WHERE md5(server_name) = md5($4) AND server_name = $4",
            {record.serverName, record.hostName, record.hostPort, currentName}, &update);
    if (FAILED(result)) return result;
    if (update.Succeeded()) {
        if (std::string_view(PQcmdTuples(update.Get())) != "0") return S_OK;
        return Fail(HOST_E_NO_RECORD, kWriting,
                    "no record of server " + TqQuoteForMessage(currentName));
    }
    if (update.State() == "23505") {
        return Fail(HOST_E_DUPLICATE_NAME, kWriting,
                    "another record has the server name " + TqQuoteForMessage(record.serverName));
    }
    return FailResult(update, kWriting);
}

HRESULT CTqPostgresServerRegistry::FailResult(const CResult& result, const char* failed) {
    std::string state = result.State();
    if (state == "55P03" || state == "40P01") return FailLocked(failed);
    // The result's own text: the connection's may be of a later command.
    const char* primary = PQresultErrorField(result.Get(), PG_DIAG_MESSAGE_PRIMARY);
    std::string cause = OneLine(primary != nullptr ? primary : PQresultErrorMessage(result.Get()));
    if (cause.empty()) cause = OneLine(PQerrorMessage(m_connection));
    if (state == "57014") {
        return Fail(HOST_E_TIMEOUT, failed,
                    cause + " (statement_timeout " +
                        std::to_string(m_options.statementTimeout.count()) + " ms)");
    }
    if (state == "25006" || state == "42501") return Fail(HOST_E_READ_ONLY, failed, cause);
    if (PQstatus(m_connection) != CONNECTION_OK || state.starts_with("08") ||
        state.starts_with("57P")) {
        return Fail(HOST_E_UNAVAILABLE, failed, cause);
    }
    return Fail(E_FAIL, failed, cause);
}

HRESULT CTqPostgresServerRegistry::FailConnection(const char* failed) {
    return Fail(HOST_E_UNAVAILABLE, failed,
                "the connection failed: " + OneLine(PQerrorMessage(m_connection)));
}

}  // namespace

HRESULT TqOpenPostgresServerRegistry(const std::string& connection,
                                     const TqServerStoreOptions& options,
                                     std::unique_ptr<CTqServerRegistryStore>* store,
                                     std::string* message) {
    auto postgres = std::make_unique<CTqPostgresServerRegistry>(options);
    HRESULT result = postgres->Open(connection);
    if (FAILED(result)) {
        *message = postgres->Message();
        return result;
    }
    *store = std::move(postgres);
    return S_OK;
}
