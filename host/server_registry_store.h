// The host application's server registry: the table serverregistry, one
// record per server name (server_name, unique), with the host (host_name)
// and the port as text (host_port) where that server listens. The host's
// virtual forms read and write it through this interface; the table lives
// in a SQLite database file or in a PostgreSQL database that several
// machines share.
//
// Every value reaches the database as a statement parameter, so no text can
// change what a statement does. Texts are stored and found exactly as they
// are (case, spaces and all); a text that holds a zero character or is not
// well-formed UTF-8 is refused with E_INVALIDARG, by both databases alike.
// A failure changes nothing in the table.
#ifndef TARQUEN_HOST_SERVER_REGISTRY_STORE_H
#define TARQUEN_HOST_SERVER_REGISTRY_STORE_H

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "tarquen/platform/object_runtime.h"

// Insert found the server name taken, or Update would rename a record to a
// name that another record has.
constexpr HRESULT HOST_E_DUPLICATE_NAME = HRESULT(0x80040201u);
// Update found no record of the current name (another host removed or
// renamed it meanwhile).
constexpr HRESULT HOST_E_NO_RECORD = HRESULT(0x80040202u);
// The database cannot be reached: a missing file or database, a file that
// is not a database, a server that does not answer or refuses the login.
constexpr HRESULT HOST_E_UNAVAILABLE = HRESULT(0x80040203u);
// The database may be read but not written.
constexpr HRESULT HOST_E_READ_ONLY = HRESULT(0x80040204u);
// Another connection kept the table locked for longer than the time-out.
constexpr HRESULT HOST_E_BUSY = HRESULT(0x80040205u);
// The database did not answer within the time limit (a server that stopped,
// or a network that went down); the store does not wait for it again.
constexpr HRESULT HOST_E_TIMEOUT = HRESULT(0x80040206u);
// The database has no table serverregistry, and the store was not to make it.
constexpr HRESULT HOST_E_NO_TABLE = HRESULT(0x80040207u);

struct TqServerRecord {
    std::string serverName;
    std::string hostName;
    std::string hostPort;  // decimal digits, as the registering listener writes it

    friend bool operator==(const TqServerRecord&, const TqServerRecord&) = default;
};

struct TqServerStoreOptions {
    // How long a statement waits for a lock that another connection holds.
    std::chrono::milliseconds lockTimeout{5000};
    // How long connecting to a PostgreSQL server may take (at least 2 s;
    // a connection string's own connect_timeout wins).
    std::chrono::seconds connectTimeout{5};
    // How long a PostgreSQL statement may run (its statement_timeout). The
    // store waits for an answer at most a second longer, then fails with
    // HOST_E_TIMEOUT: a server that stopped cannot end the statement itself.
    std::chrono::milliseconds statementTimeout{10000};
    // When every call must have ended, whatever the database does: a call
    // that would wait past it fails with HOST_E_TIMEOUT. Bounds all the calls
    // of one task together (a registration, a lookup).
    std::chrono::steady_clock::time_point deadline = std::chrono::steady_clock::time_point::max();
    // SQLite: make a missing database file (and the table) instead of failing.
    bool createMissing = false;
    // Make the table when the database lacks it and may be written; false
    // (a lookup, which never writes): fail with HOST_E_NO_TABLE instead.
    bool makeTable = true;
};

// One connection to the registry. Belongs to one thread at a time; several
// stores, in threads, processes or on other machines, may share a table.
class CTqServerRegistryStore {
  public:
    virtual ~CTqServerRegistryStore() = default;
    CTqServerRegistryStore(const CTqServerRegistryStore&) = delete;
    CTqServerRegistryStore& operator=(const CTqServerRegistryStore&) = delete;

    // The record of serverName: S_OK with *record, S_FALSE when there is
    // none. REQUIRES: record is not null.
    HRESULT Find(std::string_view serverName, TqServerRecord* record);

    // Adds record. HOST_E_DUPLICATE_NAME when its server name is taken: of
    // two stores inserting one name at once, exactly one succeeds.
    HRESULT Insert(const TqServerRecord& record);

    // Replaces the record of currentName (the one that Find found) with
    // record. HOST_E_NO_RECORD when there is none, HOST_E_DUPLICATE_NAME when
    // record's server name belongs to another record.
    HRESULT Update(std::string_view currentName, const TqServerRecord& record);

    // What the latest failure was, naming the database; empty when the latest
    // call succeeded. Never holds a password.
    const std::string& Message() const { return m_message; }

  protected:
    explicit CTqServerRegistryStore(std::chrono::steady_clock::time_point deadline)
        : m_deadline(deadline) {}

    // What a failed call was doing, as its message starts.
    static constexpr char kOpening[] = "cannot open";
    static constexpr char kReading[] = "cannot read";
    static constexpr char kWriting[] = "cannot write to";

    // Records "<failed> the server registry <database>: <cause>" as the
    // message (without the database while it has no name); returns result.
    HRESULT Fail(HRESULT result, const char* failed, const std::string& cause);
    // HOST_E_BUSY: another connection held a lock all the time the call waited.
    HRESULT FailLocked(const char* failed);
    // HOST_E_TIMEOUT: no answer came within the time the call could wait.
    HRESULT FailNoAnswer(const char* failed);
    // The database, as messages name it.
    virtual std::string DatabaseName() const = 0;

    // Starts a call: clears the message and starts timing it. Fails with
    // HOST_E_TIMEOUT when the deadline has passed, or when an earlier call
    // got no answer (its cause again). Find, Insert and Update begin theirs.
    HRESULT BeginCall(const char* failed);
    // How long the call may still wait: wanted, or what is left before the
    // deadline when that is less (0 once it has passed).
    std::chrono::milliseconds TimeLeft(std::chrono::milliseconds wanted) const;
    // When the call must have ended: within wanted, and by the deadline.
    std::chrono::steady_clock::time_point CallDeadline(std::chrono::milliseconds wanted) const;

  private:
    virtual HRESULT FindRecord(std::string_view serverName, TqServerRecord* record) = 0;
    virtual HRESULT InsertRecord(const TqServerRecord& record) = 0;
    virtual HRESULT UpdateRecord(std::string_view currentName, const TqServerRecord& record) = 0;

    // S_OK, or E_INVALIDARG naming the field when text may not be stored.
    HRESULT CheckText(std::string_view text, const char* failed, const char* field);
    HRESULT CheckRecord(const TqServerRecord& record);
    // Milliseconds since the call began.
    long long Waited() const;

    const std::chrono::steady_clock::time_point m_deadline;
    std::chrono::steady_clock::time_point m_callStart = std::chrono::steady_clock::now();
    std::string m_message;
    long long m_noAnswerAfter = -1;  // ms waited by the first call that got no answer
};

// Opens the registry that configuration names: a PostgreSQL connection
// string (a "postgresql://" or "postgres://" URI, or keyword=value pairs
// such as "host=db port=5432 dbname=hosts"), or else the path of a SQLite
// database file (write "./a=b.db" for a relative path that starts like
// keyword=value). The table is made when the database lacks it and may be
// written, unless options.makeTable is false. On success S_OK and *store; on
// failure *store is null and *message says what failed: E_INVALIDARG for an
// empty or malformed configuration (naming the faulty keyword, never a
// value), HOST_E_UNAVAILABLE, HOST_E_READ_ONLY (no table, and none may be
// made), HOST_E_NO_TABLE, HOST_E_BUSY, HOST_E_TIMEOUT, E_FAIL. Thread safe.
HRESULT TqOpenServerRegistryStore(const std::string& configuration,
                                  const TqServerStoreOptions& options,
                                  std::unique_ptr<CTqServerRegistryStore>* store,
                                  std::string* message);

#endif
