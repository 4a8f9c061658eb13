#include "support/postgres_server.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <libpq-fe.h>
#include <netinet/in.h>
#include <pwd.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <thread>
#include <vector>

#include "support/wait.h"

namespace {

using Clock = std::chrono::steady_clock;

bool IsExecutable(const std::string& path) {
    return access(path.c_str(), X_OK) == 0;
}

// The folder of initdb and postgres: Debian's /usr/lib/postgresql/<version>/bin
// of the highest version, else the PATH's.
std::string FindBinaries() {
    std::string best;
    int bestVersion = -1;
    if (DIR* versions = opendir("/usr/lib/postgresql")) {
        while (dirent* entry = readdir(versions)) {
            std::string bin = std::string("/usr/lib/postgresql/") + entry->d_name + "/bin";
            int version = std::atoi(entry->d_name);
            if (version > bestVersion && IsExecutable(bin + "/initdb") &&
                IsExecutable(bin + "/postgres")) {
                best = bin, bestVersion = version;
            }
        }
        closedir(versions);
    }
    if (!best.empty()) return best;
    const char* path = std::getenv("PATH");
    std::stringstream folders(path != nullptr ? path : "");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (IsExecutable(folder + "/initdb") && IsExecutable(folder + "/postgres")) return folder;
    }
    return "";
}

// A port of 127.0.0.1 that nothing listens on now.
int FreePort() {
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    int port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0) {
        port = ntohs(address.sin_port);
    }
    close(fd);
    return port;
}

std::string Tail(const std::string& path) {
    std::ifstream file(path);
    std::string text((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
    return text.size() > 600 ? text.substr(text.size() - 600) : text;
}

struct ChildUser {
    bool switchUser;
    uid_t uid;
    gid_t gid;
};

// Starts argv as a child process with its output appended to log, as user
// when it says so. The child gets deathSignal when this thread ends.
pid_t Spawn(const std::vector<std::string>& argv, const std::string& folder, const std::string& log,
            const ChildUser& user, int deathSignal) {
    std::vector<char*> args;
    for (const std::string& arg : argv) args.push_back(const_cast<char*>(arg.c_str()));
    args.push_back(nullptr);
    pid_t parent = getpid();
    pid_t pid = fork();
    if (pid != 0) return pid;
    // Only calls that are safe between fork and exec from here on.
    int out = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
    if (out < 0 || dup2(out, STDOUT_FILENO) < 0 || dup2(out, STDERR_FILENO) < 0) _exit(126);
    int null = open("/dev/null", O_RDONLY);
    if (null >= 0) dup2(null, STDIN_FILENO);
    if (user.switchUser &&
        (setgroups(0, nullptr) != 0 || setgid(user.gid) != 0 || setuid(user.uid) != 0)) {
        _exit(126);
    }
    // After the change of user, which would clear it.
    if (prctl(PR_SET_PDEATHSIG, deathSignal) != 0 || getppid() != parent) _exit(126);
    if (chdir(folder.c_str()) != 0) _exit(126);
    execv(args[0], args.data());
    _exit(127);
}

// Waits for pid to end, at most limit; its exit status, or -1 (then killed).
int AwaitExit(pid_t pid, std::chrono::milliseconds limit) {
    auto deadline = Clock::now() + limit;
    for (;;) {
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) == pid)
            return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        if (Clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
            return -1;
        }
        std::this_thread::sleep_for(5ms);
    }
}

// The processes whose parent is parent, read from /proc.
std::vector<pid_t> ChildrenOf(pid_t parent) {
    std::vector<pid_t> children;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ignored)) {
        const std::string name = entry.path().filename();
        if (name.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream file(entry.path() / "stat");
        std::string stat((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        // "pid (name) state ppid ...": the name may hold spaces and parentheses.
        std::istringstream fields(stat.substr(std::min(stat.size(), stat.rfind(')') + 1)));
        std::string state;
        pid_t ppid = 0;
        if (fields >> state >> ppid && ppid == parent) children.push_back(std::stoi(name));
    }
    return children;
}

}  // namespace

CTestPostgres* CTestPostgres::Get(std::string* why) {
    static std::string failure;
    static std::unique_ptr<CTestPostgres> server = [] {
        std::unique_ptr<CTestPostgres> started(new CTestPostgres);
        failure = started->Start();
        if (!failure.empty()) started.reset();
        return started;
    }();
    *why = failure;
    return server.get();
}

std::string CTestPostgres::Start() {
    m_bin = FindBinaries();
    if (m_bin.empty()) {
        return "the server programs initdb and postgres were not found "
               "(install the Debian package postgresql)";
    }
    if (geteuid() == 0) {
        passwd* postgres = getpwnam("postgres");
        if (postgres == nullptr) {
            return "the tests run as root, and there is no user postgres to run the server as";
        }
        m_switchUser = true, m_uid = postgres->pw_uid, m_gid = postgres->pw_gid;
    }
    char pattern[] = "/tmp/tarquen-pg-XXXXXX";
    if (mkdtemp(pattern) == nullptr) return "cannot make a folder under /tmp";
    m_folder = pattern;
    if (m_switchUser && chown(m_folder.c_str(), m_uid, m_gid) != 0) {
        return "cannot give " + m_folder + " to the user postgres";
    }
    std::string log = m_folder + "/initdb.log";
    pid_t initdb = Spawn({m_bin + "/initdb", "-D", m_folder + "/data", "-U", "tq", "-A", "trust",
                          "-E", "UTF8", "--locale=C", "--no-sync", "--no-instructions"},
                         m_folder, log, {m_switchUser, m_uid, m_gid}, SIGKILL);
    if (initdb < 0) return "cannot start initdb";
    if (AwaitExit(initdb, 60s) != 0) return "initdb failed: " + Tail(log);
    return StartServer();
}

std::string CTestPostgres::StartServer() {
    std::string log = m_folder + "/server.log";
    for (int attempt = 0; attempt < 3; ++attempt) {
        m_port = FreePort();
        m_server =
            Spawn({m_bin + "/postgres", "-D", m_folder + "/data", "-p", std::to_string(m_port),
                   "-k", m_folder, "-c", "listen_addresses=127.0.0.1", "-c", "fsync=off", "-c",
                   "synchronous_commit=off", "-c", "full_page_writes=off", "-c",
                   "shared_buffers=16MB", "-c", "max_connections=40"},
                  m_folder, log, {m_switchUser, m_uid, m_gid}, SIGQUIT);
        if (m_server < 0) return "cannot start postgres";
        std::string connection = ConnectionString();
        bool exited = false;
        bool ready = WaitUntil(
            [&] {
                exited = waitpid(m_server, nullptr, WNOHANG) == m_server;
                return exited || PQping(connection.c_str()) == PQPING_OK;
            },
            30s);
        if (ready && !exited) return "";
        if (!exited) {
            kill(m_server, SIGKILL);
            waitpid(m_server, nullptr, 0);
        }
        m_server = -1;  // the port was taken meanwhile, or the server failed: try again
    }
    return "postgres did not start: " + Tail(log);
}

CTestPostgres::~CTestPostgres() {
    if (m_server > 0) {
        kill(m_server, SIGQUIT);  // immediate shutdown: the cluster is thrown away
        AwaitExit(m_server, 10s);
    }
    std::error_code ignored;
    if (!m_folder.empty()) std::filesystem::remove_all(m_folder, ignored);
}

std::string CTestPostgres::ConnectionString(const std::string& options) const {
    std::string connection =
        "host=127.0.0.1 port=" + std::to_string(m_port) + " user=tq dbname=postgres";
    return options.empty() ? connection : connection + " options='" + options + "'";
}

std::string CTestPostgres::Execute(const std::string& sql) const {
    PGconn* connection = PQconnectdb(ConnectionString().c_str());
    std::string error;
    if (PQstatus(connection) != CONNECTION_OK) {
        error = PQerrorMessage(connection);
    } else {
        PGresult* result = PQexec(connection, sql.c_str());
        ExecStatusType status = PQresultStatus(result);
        if (status != PGRES_COMMAND_OK && status != PGRES_TUPLES_OK) {
            error = PQresultErrorMessage(result);
        }
        PQclear(result);
    }
    PQfinish(connection);
    return error;
}

std::string CTestPostgres::NewSchema() {
    std::string name = "test_" + std::to_string(++m_schemas);
    return Execute("CREATE SCHEMA " + name).empty() ? name : "";
}

std::shared_ptr<void> CTestPostgres::Freeze() {
    // The server first, so that it starts no process meanwhile.
    auto stopped = new std::vector<pid_t>{m_server};
    kill(m_server, SIGSTOP);
    for (pid_t child : ChildrenOf(m_server)) {
        kill(child, SIGSTOP);
        stopped->push_back(child);
    }
    return std::shared_ptr<void>(stopped, [](void* processes) {
        auto* pids = static_cast<std::vector<pid_t>*>(processes);
        for (pid_t pid : *pids) kill(pid, SIGCONT);
        delete pids;
    });
}
