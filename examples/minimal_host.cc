// A minimal host: serves clients with CTqListener and answers every command
// with its data, until SIGINT or SIGTERM.
//   minimal_host [PORT]    (0 or nothing: the system chooses; the port is printed)
#include <tarquen/tq_listener.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>

namespace {

void OnAccept(CTqConnection* connection) {
    std::fprintf(stderr, "hello from %s (%d)\n", connection->m_clientName,
                 connection->m_clientNumber);
}

void OnShutdown(CTqConnection* connection) {
    std::fprintf(stderr, "client %d gone\n", connection->m_clientNumber);
}

// Runs on a worker thread; the listener sends the result and deletes it.
CTqData* OnCommand(CTqConnection*, int commandCode, CTqData* commandData, CTqData*, int*) {
    auto* result = new CTqData();
    result->AddDataToArray(0, commandCode);
    result->AddDataToArray(1, commandData);  // a deep copy
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    int port = argc > 1 ? std::atoi(argv[1]) : 0;

    // Block the stop signals before the listener starts its threads, so only
    // sigwait below sees them.
    sigset_t stop;
    sigemptyset(&stop);
    sigaddset(&stop, SIGINT);
    sigaddset(&stop, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &stop, nullptr);

    CTqListener listener;
    int error = listener.Startup(nullptr, "", port, OnAccept, OnShutdown, OnCommand);
    if (error != 0) {
        std::fprintf(stderr, "minimal_host: cannot listen on port %d (error %d)\n", port, error);
        return 1;
    }
    std::printf("listening on port %d\n", listener.GetListeningPort());
    std::fflush(stdout);

    int signal = 0;
    sigwait(&stop, &signal);
    return 0;  // the listener's destructor closes every connection
}
