// Runs a program as a child process with its standard output and error
// captured, for tests of the command-line tools. Every wait is bounded; a
// child that outlives its test is killed by its process id.
#ifndef TARQUEN_TESTS_SUPPORT_CHILD_PROCESS_H
#define TARQUEN_TESTS_SUPPORT_CHILD_PROCESS_H

#include <sys/types.h>

#include <chrono>
#include <string>
#include <vector>

class CChildProcess {
  public:
    // Starts argv[0] with the arguments argv[1...]. Started() tells whether it ran.
    explicit CChildProcess(const std::vector<std::string>& argv);
    ~CChildProcess();  // kills the child (SIGKILL) if it has not been waited for

    CChildProcess(const CChildProcess&) = delete;
    CChildProcess& operator=(const CChildProcess&) = delete;

    bool Started() const { return m_pid > 0; }
    pid_t Pid() const { return m_pid; }

    // One line of standard output without its newline, or false when none
    // came within timeout (or the output ended).
    bool ReadLine(std::string* line, std::chrono::milliseconds timeout);

    // Sends signal to the child.
    void Signal(int signal);

    // Waits for the child to end, reading the rest of its output. Returns the
    // raw wait status, or -1 (after killing the child) when it did not end
    // within timeout.
    int Wait(std::chrono::milliseconds timeout);

    const std::string& Output() const { return m_output; }  // everything after ReadLine's lines
    const std::string& Errors() const { return m_errors; }

  private:
    // Reads what is ready on either pipe until deadline or both are closed.
    void Drain(std::chrono::steady_clock::time_point deadline, bool untilLine);

    pid_t m_pid = -1;
    int m_out = -1;
    int m_err = -1;
    std::string m_output;
    std::string m_errors;
};

// Runs a program to its end (at most timeout); returns its wait status and
// fills out and err.
int RunToEnd(const std::vector<std::string>& argv, std::string* out, std::string* err,
             std::chrono::milliseconds timeout = std::chrono::seconds(30));

#endif
