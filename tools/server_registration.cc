/*
 * Starts a host under a name in the server registry and words the outcome for the user.
 * TqRegisterAndStart makes a session, passes it to StartRegistered, and releases it before it
 * looks at the results. A start that reports no failure must still show a listening port.
 */
#include "server_registration.h"

#include "host/session.h"

namespace {

// Compared with the start of the failing step's message, so it must match that wording exactly.
constexpr char kAlreadyRunning[] = "Server is already running";

// The failing step's message: what follows the description's line feed.
std::string StepMessage(const std::string& description) {
    // "step\nreason" gives "reason"; without a line feed the whole description is kept.
    std::size_t lineFeed = description.find('\n');
    return lineFeed == std::string::npos ? description : description.substr(lineFeed + 1);
}

}  // namespace

std::string TqRegisterAndStart(CTqAutomationEchoHost& host, const std::string& registry,
                               const std::string& serverName, const std::string& service, int port,
                               TqListenerSetup setup, void* context) {
    TqSessionSettings settings;
    settings.registry = registry;
    settings.storeOptions.createMissing = true;
    CTqHostSession* session = CTqHostSession::Create(settings);
    if (session == nullptr) return "out of memory";
    std::string failure = host.StartRegistered(session, serverName, service, port, setup, context);
    // Copied while the session is still held, since it must not be used after Release.
    std::string registryFailure = session->LastFailure();
    session->Release();

    const std::string name = "server \"" + serverName + "\"";
    if (!failure.empty()) {
        std::string message = StepMessage(failure);
        // rfind from position 0 tests for a prefix; text may follow it.
        if (message.rfind(kAlreadyRunning, 0) == 0) {
            return "cannot register " + name + ": " + message +
                   "; stop that server first, or register another name";
        }
        if (!registryFailure.empty()) message += " (" + registryFailure + ")";
        return "cannot register " + name + ": " + message + "; check --registry";
    }
    // An empty failure does not prove that the host listens: port 0 here means that it was
    // registered only.
    if (host.ListeningPort() == 0) {
        std::string port = std::to_string(host.DefaultPort());
        return "registered " + name + " at port " + port + ", but cannot listen there; stop the " +
               "program that holds port " + port + " (a record that exists keeps its port)";
    }
    return "";
}
