/*
 * Starts a program with its output and errors sent into two pipes and collects what it writes. The
 * constructor spawns the child; after that Drain does the reading, for ReadLine until a line is
 * there and for Wait until both pipes are closed. m_pid is positive only while there is a child
 * still to be waited for.
 */
#include "support/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// Appends what one read gives; closes and forgets the pipe at its end.
void ReadSome(int* fd, std::string* into) {
    char buffer[4096];
    ssize_t n = read(*fd, buffer, sizeof buffer);
    if (n > 0) {
        into->append(buffer, std::size_t(n));
    } else if (n == 0 || (errno != EINTR && errno != EAGAIN)) {
        // An interrupted or empty read leaves the pipe open for another try; any other error
        // counts as its end.
        close(*fd);
        *fd = -1;
    }
}

}  // namespace

CChildProcess::CChildProcess(const std::vector<std::string>& argv) {
    int out[2], err[2];
    if (pipe2(out, O_CLOEXEC) != 0) return;
    if (pipe2(err, O_CLOEXEC) != 0) {
        close(out[0]);
        close(out[1]);
        return;
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The copies made by dup2 stay open in the new program, while the pipe ends themselves close
    // on exec.
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
    std::vector<char*> args;
    for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = -1;
    // args[0] is used as a path, without a search of PATH. On failure m_pid stays -1.
    if (posix_spawn(&pid, args[0], &actions, nullptr, args.data(), environ) == 0) m_pid = pid;
    posix_spawn_file_actions_destroy(&actions);
    // While the parent held a write end open, reading would not come to an end after the child
    // exits.
    close(out[1]);
    close(err[1]);
    m_out = out[0];
    m_err = err[0];
}

CChildProcess::~CChildProcess() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    if (m_out >= 0) close(m_out);
    if (m_err >= 0) close(m_err);
}

void CChildProcess::Drain(Clock::time_point deadline, bool untilLine) {
    while (m_out >= 0 || m_err >= 0) {
        if (untilLine && m_output.find('\n') != std::string::npos) return;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0) return;
        // poll skips a negative descriptor, so a closed pipe may stay in the array.
        pollfd fds[2] = {{m_out, POLLIN, 0}, {m_err, POLLIN, 0}};
        if (poll(fds, 2, int(left.count())) <= 0) continue;
        if (fds[0].revents != 0) ReadSome(&m_out, &m_output);
        if (fds[1].revents != 0) ReadSome(&m_err, &m_errors);
    }
}

bool CChildProcess::ReadLine(std::string* line, std::chrono::milliseconds timeout) {
    Drain(Clock::now() + timeout, true);
    std::size_t end = m_output.find('\n');
    if (end == std::string::npos) return false;
    *line = m_output.substr(0, end);
    m_output.erase(0, end + 1);
    return true;
}

void CChildProcess::Signal(int signal) {
    if (m_pid > 0) kill(m_pid, signal);
}

int CChildProcess::Wait(std::chrono::milliseconds timeout) {
    if (m_pid <= 0) return -1;
    Clock::time_point deadline = Clock::now() + timeout;
    // Reading comes first because a child blocked on a full pipe would not end.
    Drain(deadline, false);
    // A child may close its outputs and run on, so its end is polled for separately, every 10 ms.
    for (;;) {
        int status = 0;
        pid_t done = waitpid(m_pid, &status, WNOHANG);
        if (done == m_pid) {
            // Keeps the destructor and Signal from using a process id that may be given out again.
            m_pid = -1;
            return status;
        }
        if (Clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        usleep(10000);
    }
}

int RunToEnd(const std::vector<std::string>& argv, std::string* out, std::string* err,
             std::chrono::milliseconds timeout) {
    CChildProcess child(argv);
    int status = child.Wait(timeout);
    *out = child.Output();
    *err = child.Errors();
    return status;
}
