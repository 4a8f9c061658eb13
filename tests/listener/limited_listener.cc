// A listener in a process of its own, with limits on what that process may
// take, for tests of what the listener does when it runs out:
//
//   limited_listener [--open-files N] [--address-space-headroom MIB]
//                    [--memory-budget MIB] [--memory-share MIB] [--echo]
//                    [--hold-ms MS]
//
// It starts listening on a port the system chooses, with the listener's
// memory budget and each connection's share of it as given, then lowers its
// limit on open files to N and its address space to what it uses now plus
// MIB, prints "listening on port N", writes the listener's warning and error
// log lines to standard error, answers every command with its command code
// (or, with --echo, with its data; commands of code 9 only after MS
// milliseconds, holding their requests meanwhile) and runs until it is
// killed. The C library keeps one heap arena,
// so that the address-space limit meets what the listener holds, not the arenas that each new
// thread would reserve.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>

#include "support/test_engine.h"
#include "tarquen/tq_listener.h"

namespace {

void OnConnection(CTqConnection*) {}

CTqData* AnswerWithCode(CTqConnection*, int code, CTqData*, CTqData*, int*) {
    return new CTqData(code);
}

int g_holdMs = 0;

CTqData* AnswerWithData(CTqConnection*, int code, CTqData* data, CTqData*, int*) {
    if (code == 9) std::this_thread::sleep_for(std::chrono::milliseconds(g_holdMs));
    return new CTqData(*data);
}

void PrintWarnings(int level, const char* line) {
    if (level >= tqLogWarning) std::fprintf(stderr, "%s\n", line);
}

// The process's address space in bytes, from /proc/self/status.
long long AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string field;
    long long kilobytes = 0;
    while (status >> field) {
        if (field == "VmSize:") {
            status >> kilobytes;
            break;
        }
    }
    return kilobytes * 1024;
}

bool Lower(int resource, rlim_t value) {
    rlimit limit{value, value};
    return setrlimit(resource, &limit) == 0;
}

}  // namespace

int main(int argc, char** argv) {
    long long openFiles = 0;
    long long headroomMiB = 0;
    long long budgetMiB = 0;
    long long shareMiB = 0;
    bool echo = false;
    for (int i = 1; i < argc; ++i) {
        const bool valued = i + 1 < argc;
        if (std::strcmp(argv[i], "--echo") == 0) echo = true;
        if (!valued) continue;
        if (std::strcmp(argv[i], "--open-files") == 0) openFiles = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--address-space-headroom") == 0) {
            headroomMiB = std::atoll(argv[i + 1]);
        }
        if (std::strcmp(argv[i], "--memory-budget") == 0) budgetMiB = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--memory-share") == 0) shareMiB = std::atoll(argv[i + 1]);
        if (std::strcmp(argv[i], "--hold-ms") == 0) g_holdMs = std::atoi(argv[i + 1]);
    }
    mallopt(M_ARENA_MAX, 1);
    CTqListener listener;
    listener.SetLogHook(PrintWarnings);
    if (budgetMiB > 0) listener.SetMemoryBudgetBytes(budgetMiB << 20);
    if (shareMiB > 0) listener.SetMemoryShareBytes(shareMiB << 20);
    ApplyTestEngine(listener);
    if (listener.Startup(nullptr, "", 0, OnConnection, OnConnection,
                         echo ? AnswerWithData : AnswerWithCode) != 0) {
        return 1;
    }
    if (openFiles > 0 && !Lower(RLIMIT_NOFILE, rlim_t(openFiles))) return 1;
    if (headroomMiB > 0 &&
        !Lower(RLIMIT_AS, rlim_t(AddressSpaceInUse() + headroomMiB * 1024 * 1024))) {
        return 1;
    }
    std::printf("listening on port %d\n", listener.GetListeningPort());
    std::fflush(stdout);
    for (;;) pause();
}
