// A function run in a child process made by fork, for tests that need a
// second process (a lock held elsewhere, a crash, concurrent writers) or an
// unprivileged user. The child ends with _exit: no destructor of the
// parent's objects runs in it. It must not use what the parent had open
// (a database connection above all): open files in the parent only after
// its children have started.
#ifndef TARQUEN_TESTS_SUPPORT_FORKED_CHILD_H
#define TARQUEN_TESTS_SUPPORT_FORKED_CHILD_H

#include <sys/types.h>

#include <chrono>
#include <functional>

#include "support/wait.h"

class CForkedChild {
  public:
    enum class User {
        kSame,
        // The user "nobody" when the test runs as root (whose file permissions
        // are never checked), the test's own user otherwise.
        kUnprivileged,
    };

    // Runs body in a new process; its result (0 to 255) is the child's exit
    // status. A child that cannot become the user asked for exits with 125.
    explicit CForkedChild(const std::function<int(CForkedChild&)>& body, User user = User::kSame);
    ~CForkedChild();  // kills (SIGKILL) and reaps a child not waited for
    CForkedChild(const CForkedChild&) = delete;
    CForkedChild& operator=(const CForkedChild&) = delete;

    bool Started() const { return m_pid > 0; }

    // Parent side: waits for the child's Signal (false when limit passed or
    // the child ended first); lets the child's AwaitRelease return.
    bool AwaitSignal(std::chrono::milliseconds limit = kPatience);
    void Release();
    // Whether the child has ended, without waiting; then *status is its exit
    // status, or 128 + the signal that ended it.
    bool HasEnded(int* status);
    // Waits for the end of the child and returns its status as HasEnded
    // gives it, or -1 when it did not end within limit (it is then killed).
    int Wait(std::chrono::milliseconds limit = kPatience);

    // Child side.
    void Signal();
    bool AwaitRelease(std::chrono::milliseconds limit = kPatience);

  private:
    pid_t m_pid = -1;
    int m_toParent[2] = {-1, -1};
    int m_toChild[2] = {-1, -1};
};

// Whether the test process can make a process of another user (it runs as root).
bool CanSwitchUser();

#endif
