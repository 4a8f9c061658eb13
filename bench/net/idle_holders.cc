#include "idle_holders.h"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <csignal>
#include <cstring>
#include <memory>
#include <mutex>
#include <thread>

#include "client_connection.h"
#include "client_messages.h"

namespace {

const char kClientName[] = "tqidle";

// Aborts the connection it watches when its answer has not come in time: a
// server that no longer accepts leaves connects waiting in its listen queue.
class CAnswerWatch {
  public:
    explicit CAnswerWatch(int answerMs) : m_limit(answerMs), m_thread([this] { Run(); }) {}
    ~CAnswerWatch() {
        {
            std::lock_guard<std::mutex> hold(m_lock);
            m_ending = true;
        }
        m_changed.notify_one();
        m_thread.join();
    }

    // Watches connection from now until Unwatch.
    void Watch(CTqClientConnection* connection) {
        std::lock_guard<std::mutex> hold(m_lock);
        m_watched = connection;
        m_deadline = std::chrono::steady_clock::now() + m_limit;
        m_aborted = false;
        m_changed.notify_one();
    }

    // Stops watching; true when the connection was aborted for its time.
    bool Unwatch() {
        std::lock_guard<std::mutex> hold(m_lock);
        m_watched = nullptr;
        return m_aborted;
    }

  private:
    void Run() {
        std::unique_lock<std::mutex> hold(m_lock);
        while (!m_ending) {
            if (m_watched == nullptr) {
                m_changed.wait(hold);
            } else if (m_changed.wait_until(hold, m_deadline) == std::cv_status::timeout &&
                       m_watched != nullptr && std::chrono::steady_clock::now() >= m_deadline) {
                m_watched->Abort();
                m_aborted = true;
                m_watched = nullptr;
            }
        }
    }

    const std::chrono::milliseconds m_limit;
    std::mutex m_lock;
    std::condition_variable m_changed;
    CTqClientConnection* m_watched = nullptr;
    std::chrono::steady_clock::time_point m_deadline;
    bool m_aborted = false;
    bool m_ending = false;
    std::thread m_thread;  // last: it starts once the rest is made
};

// Sets one connection up: connect, hello, one request answered. False, with
// what failed in *report, when it could not be.
bool SetUpOne(const HoldTarget& target, int number, CTqClientConnection* connection,
              CAnswerWatch& watch, HolderReport* report) {
    if (int error = connection->Open(target.host, "", target.port, number, kClientName)) {
        report->stop = HolderStop::kConnectFailed;
        report->connectError = error;
        return false;
    }
    CTqData request, header, data;
    MakeRequest(1, 1, header, data, &request);
    connection->Send(request);
    CTqData answer;
    watch.Watch(connection);
    bool answered = connection->Receive(&answer);
    bool late = watch.Unwatch();
    if (!answered) report->stop = late ? HolderStop::kUnanswered : HolderStop::kClosed;
    return answered;
}

// The holder process: sets its connections up, reports how far it came on
// reportWrite, and holds them until releaseRead ends.
[[noreturn]] void RunHolder(const HoldTarget& target, int first, int count, int reportWrite,
                            int releaseRead) {
    std::signal(SIGALRM, SIG_DFL);
    alarm(target.timeoutSeconds);
    std::vector<std::unique_ptr<CTqClientConnection>> held;
    HolderReport report;
    {
        CAnswerWatch watch(target.answerMs);
        for (int number = first; number < first + count; ++number) {
            auto connection = std::make_unique<CTqClientConnection>();
            if (!SetUpOne(target, number, connection.get(), watch, &report)) break;
            held.push_back(std::move(connection));
        }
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

bool CIdleHolders::Hold(const HoldTarget& target, int first, int count, HolderReport* report,
                        std::string* error) {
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
        RunHolder(target, first, count, reportEnds[1], m_releaseRead);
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
