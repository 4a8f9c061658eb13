// A PostgreSQL server of the test program's own, for tests of code that
// talks to one. It is made by initdb in a new folder under /tmp (short, so
// its socket path fits), listens on a free port of 127.0.0.1 and on a
// socket in that folder, trusts every local login, and is started on first
// use, once per program. It is stopped and its folder removed when the
// program ends, also after failed tests; when the program dies instead, the
// server ends with it.
//
// initdb and the server refuse to run as root: when the tests run as root,
// they run as the user "postgres" (which the Debian package makes), and the
// folder belongs to that user.
#ifndef TARQUEN_TESTS_SUPPORT_POSTGRES_SERVER_H
#define TARQUEN_TESTS_SUPPORT_POSTGRES_SERVER_H

#include <gtest/gtest.h>
#include <sys/types.h>

#include <memory>
#include <string>

class CTestPostgres {
  public:
    // The program's server, started by the first call. Null when it cannot
    // run here, with the reason (and what to do) in *why.
    // REQUIRES: called on the main thread: the server ends with the thread
    // that started it.
    static CTestPostgres* Get(std::string* why);

    ~CTestPostgres();  // stops the server and removes its folder
    CTestPostgres(const CTestPostgres&) = delete;
    CTestPostgres& operator=(const CTestPostgres&) = delete;

    int Port() const { return m_port; }
    const std::string& Folder() const { return m_folder; }

    // A keyword=value connection string of the database "postgres" as the
    // superuser "tq" over TCP, with the server options (such as
    // "-c search_path=s1") when not empty.
    std::string ConnectionString(const std::string& options = "") const;

    // Runs sql as "tq"; empty on success, the server's message otherwise.
    std::string Execute(const std::string& sql) const;

    // Makes a new, empty schema and returns its name (empty on failure).
    std::string NewSchema();

    // Stops the server and every process of it with SIGSTOP, as a machine
    // that hangs: the kernel still accepts connections, but nothing answers
    // and no statement ends. They go on (SIGCONT) when the result is
    // destroyed.
    std::shared_ptr<void> Freeze();

  private:
    CTestPostgres() = default;
    // Makes the cluster and starts the server; empty on success, the
    // reason otherwise.
    std::string Start();
    std::string StartServer();

    std::string m_bin;     // folder of initdb and postgres
    std::string m_folder;  // the cluster (data/), the socket and the log
    bool m_switchUser = false;
    uid_t m_uid = 0;
    gid_t m_gid = 0;
    pid_t m_server = -1;
    int m_port = 0;
    int m_schemas = 0;
};

// Skips the test with the reason when the program's server cannot run; else
// sets server (a CTestPostgres*).
#define TQ_REQUIRE_POSTGRES(server)                                                \
    do {                                                                           \
        std::string tq_why;                                                        \
        server = CTestPostgres::Get(&tq_why);                                      \
        if (server == nullptr) GTEST_SKIP() << "no PostgreSQL server: " << tq_why; \
    } while (0)

#endif
