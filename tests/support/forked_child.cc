#include "support/forked_child.h"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <pwd.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <thread>

namespace {

void CloseBoth(int fds[2]) {
    for (int i = 0; i < 2; ++i) {
        if (fds[i] >= 0) close(fds[i]);
        fds[i] = -1;
    }
}

// Waits for one byte on fd; false when limit passed or the other side closed.
bool AwaitByte(int fd, std::chrono::milliseconds limit) {
    pollfd ready = {fd, POLLIN, 0};
    int n;
    do {
        n = poll(&ready, 1, int(limit.count()));
    } while (n < 0 && errno == EINTR);
    char byte;
    return n == 1 && read(fd, &byte, 1) == 1;
}

void SendByte(int fd) {
    char byte = 1;
    while (write(fd, &byte, 1) < 0 && errno == EINTR) {
    }
}

bool BecomeUnprivileged() {
    if (geteuid() != 0) return true;
    passwd* nobody = getpwnam("nobody");
    uid_t uid = nobody != nullptr ? nobody->pw_uid : 65534;
    gid_t gid = nobody != nullptr ? nobody->pw_gid : 65534;
    return setgroups(0, nullptr) == 0 && setgid(gid) == 0 && setuid(uid) == 0;
}

}  // namespace

bool CanSwitchUser() {
    return geteuid() == 0;
}

CForkedChild::CForkedChild(const std::function<int(CForkedChild&)>& body, User user) {
    if (pipe2(m_toParent, O_CLOEXEC) != 0) return;
    if (pipe2(m_toChild, O_CLOEXEC) != 0) {
        CloseBoth(m_toParent);
        return;
    }
    pid_t pid = fork();
    if (pid == 0) {
        close(m_toParent[0]);
        close(m_toChild[1]);
        if (user == User::kUnprivileged && !BecomeUnprivileged()) _exit(125);
        _exit(body(*this) & 0xFF);
    }
    close(m_toParent[1]);
    close(m_toChild[0]);
    m_toParent[1] = m_toChild[0] = -1;
    m_pid = pid;
}

CForkedChild::~CForkedChild() {
    if (m_pid > 0) {
        kill(m_pid, SIGKILL);
        waitpid(m_pid, nullptr, 0);
    }
    CloseBoth(m_toParent);
    CloseBoth(m_toChild);
}

bool CForkedChild::AwaitSignal(std::chrono::milliseconds limit) {
    return AwaitByte(m_toParent[0], limit);
}

void CForkedChild::Release() {
    SendByte(m_toChild[1]);
}

bool CForkedChild::HasEnded(int* status) {
    if (m_pid <= 0) return false;
    int raw = 0;
    if (waitpid(m_pid, &raw, WNOHANG) != m_pid) return false;
    m_pid = -1;
    *status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    return true;
}

int CForkedChild::Wait(std::chrono::milliseconds limit) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    int status = -1;
    while (m_pid > 0 && !HasEnded(&status)) {
        if (std::chrono::steady_clock::now() >= deadline) {
            kill(m_pid, SIGKILL);
            waitpid(m_pid, nullptr, 0);
            m_pid = -1;
            return -1;
        }
        std::this_thread::sleep_for(2ms);
    }
    return status;
}

void CForkedChild::Signal() {
    SendByte(m_toParent[1]);
}

bool CForkedChild::AwaitRelease(std::chrono::milliseconds limit) {
    return AwaitByte(m_toChild[0], limit);
}
