#include "idle_holders.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstring>
#include <memory>

#include "client_connection.h"
#include "client_messages.h"

namespace {

const char kClientName[] = "tqidle";

// Sets one connection up: connect, hello, one request answered. False, with
// what failed in *report, when it could not be.
bool SetUpOne(const std::string& host, int port, int number, CTqClientConnection* connection,
              HolderReport* report) {
    if (int error = connection->Open(host, "", port, number, kClientName)) {
        report->connectError = error;
        return false;
    }
    CTqData request, header, data;
    MakeRequest(1, 1, header, data, &request);
    connection->Send(request);
    CTqData answer;
    if (!connection->Receive(&answer)) {
        report->closed = true;
        return false;
    }
    return true;
}

// The holder process: sets its connections up, reports how far it came on
// reportWrite, and holds them until releaseRead ends.
[[noreturn]] void RunHolder(const std::string& host, int port, int first, int count,
                            unsigned timeoutSeconds, int reportWrite, int releaseRead) {
    std::signal(SIGALRM, SIG_DFL);
    alarm(timeoutSeconds);
    std::vector<std::unique_ptr<CTqClientConnection>> held;
    HolderReport report;
    for (int number = first; number < first + count; ++number) {
        auto connection = std::make_unique<CTqClientConnection>();
        if (!SetUpOne(host, port, number, connection.get(), &report)) break;
        held.push_back(std::move(connection));
    }
    report.opened = int(held.size());
    alarm(0);
    ssize_t ignored = write(reportWrite, &report, sizeof report);
    (void)ignored;
    close(reportWrite);
    for (;;) {
        char byte;
        ssize_t got = read(releaseRead, &byte, 1);
        if (got == 0 || (got < 0 && errno != EINTR)) break;
    }
    // The process's end closes the connections.
    _exit(0);
}

bool ReadWhole(int descriptor, void* buffer, std::size_t bytes) {
    auto* at = static_cast<char*>(buffer);
    while (bytes > 0) {
        ssize_t got = read(descriptor, at, bytes);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        at += got;
        bytes -= std::size_t(got);
    }
    return true;
}

}  // namespace

CIdleHolders::~CIdleHolders() {
    ReleaseAll();
}

bool CIdleHolders::OpenReleasePipe(std::string* error) {
    if (m_releaseWrite >= 0) return true;
    int ends[2];
    if (pipe2(ends, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    m_releaseRead = ends[0];
    m_releaseWrite = ends[1];
    return true;
}

bool CIdleHolders::Hold(const std::string& host, int port, int first, int count,
                        unsigned timeoutSeconds, HolderReport* report, std::string* error) {
    if (!OpenReleasePipe(error)) return false;
    int reportEnds[2];
    if (pipe2(reportEnds, O_CLOEXEC) != 0) {
        *error = std::string("cannot make a pipe: ") + std::strerror(errno);
        return false;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(reportEnds[0]);
        close(m_releaseWrite);
        RunHolder(host, port, first, count, timeoutSeconds, reportEnds[1], m_releaseRead);
    }
    int forkError = errno;
    close(reportEnds[1]);
    if (pid < 0) {
        close(reportEnds[0]);
        *error = std::string("cannot start a client process: ") + std::strerror(forkError);
        return false;
    }
    m_holders.push_back(pid);
    bool reported = ReadWhole(reportEnds[0], report, sizeof *report);
    close(reportEnds[0]);
    if (!reported) {
        *error = "client process " + std::to_string(pid) +
                 " ended before it reported; it set its connections up for longer than "
                 "--timeout";
    }
    return reported;
}

void CIdleHolders::ReleaseAll() {
    if (m_releaseWrite < 0) return;
    close(m_releaseWrite);
    for (int pid : m_holders) {
        while (waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
        }
    }
    m_holders.clear();
    close(m_releaseRead);
    m_releaseRead = m_releaseWrite = -1;
}
