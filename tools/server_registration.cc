#include "server_registration.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

#include "host/session.h"
#include "host/store_text.h"
#include "registry_options.h"

namespace {

// Compared with the start of the failing step's message, so it must match that wording exactly.
constexpr char kAlreadyRunning[] = "Server is already running";

// The failing step's message: what follows the description's line feed.
std::string StepMessage(const std::string& description) {
    // "step\nreason" gives "reason"; without a line feed the whole description is kept.
    std::size_t lineFeed = description.find('\n');
    return lineFeed == std::string::npos ? description : description.substr(lineFeed + 1);
}

// The port RegisterServer takes for a new record of request.
int RequestedPort(const TqRegistrationRequest& request) {
    if (request.service.empty()) return request.port;
    servent entry;
    servent* found = nullptr;
    char scratch[1024];
    getservbyname_r(request.service.c_str(), "tcp", &entry, scratch, sizeof scratch, &found);
    return found != nullptr ? ntohs(std::uint16_t(found->s_port)) : 0;
}

std::string PortOverrideNotice(const TqRegistrationRequest& request, const std::string& name,
                               int registered) {
    int requested = RequestedPort(request);
    if (registered == requested) return "";
    std::string asked = request.service.empty() ? "--port " + std::to_string(requested)
                                                : "port " + std::to_string(requested) +
                                                      " of --service " + request.service;
    return "the server registry keeps port " + std::to_string(registered) + " for " + name +
           ", so it listens there, not on " + asked;
}

// The failure of RegisterServer (its error object's description) told for
// the user: the cause first, then the description, then what to do.
std::string RegistrationFailure(CTqHostSession& session, const std::string& name,
                                const std::string& description) {
    const std::string registering = " (registering " + name + ": " + description + ")";
    if (StepMessage(description).rfind(kAlreadyRunning, 0) == 0) {
        return "cannot register " + name + ": a server answers at the address its record gives" +
               registering + "; stop that server first, or register another name";
    }
    if (!session.LastFailure().empty()) {
        return session.LastFailure() + registering + "; " +
               TqRegistryAdvice(session.LastFailureCode(), "--registry-timeout");
    }
    return "cannot register " + name + registering + "; check --registry";
}

}  // namespace

std::string TqRegisterAndStart(CTqAutomationEchoHost& host, const TqRegistrationRequest& request,
                               TqListenerSetup setup, void* context, std::string* notice) {
    notice->clear();
    TqSessionSettings settings;
    settings.registry = request.registry;
    // Query, then NewAndOK or OK.
    settings.storeOptions = TqStoreOptionsWithin(request.timeLimit, 2);
    settings.storeOptions.createMissing = true;
    CTqHostSession* session = CTqHostSession::Create(settings);
    if (session == nullptr) return "out of memory";
    std::string failure = host.StartRegistered(session, request.serverName, request.service,
                                               request.port, setup, context);
    const std::string name = "server " + TqQuoteForMessage(request.serverName);
    if (!failure.empty()) failure = RegistrationFailure(*session, name, failure);
    session->Release();
    if (!failure.empty()) return failure;

    std::string port = std::to_string(host.DefaultPort());
    if (host.ListeningPort() == 0) {
        return "registered " + name + " at port " + port + ", but cannot listen there; stop the " +
               "program that holds port " + port + " (a record that exists keeps its port)";
    }
    *notice = PortOverrideNotice(request, name, host.DefaultPort());
    return "";
}

std::string TqUnreachableBindWarning(const std::string& bind) {
    if (bind == "0.0.0.0") return "";
    // The name that RegisterServer records.
    char name[256] = {};
    if (gethostname(name, sizeof name - 1) != 0) return "";
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (int error = getaddrinfo(name, nullptr, &hints, &found); error != 0) {
        return "the server registry records this host as " + std::string(name) +
               ", which does not resolve (" + gai_strerror(error) +
               "): clients that use the record will not reach the server";
    }
    std::vector<std::string> addresses;
    for (addrinfo* entry = found; entry != nullptr; entry = entry->ai_next) {
        char text[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(entry->ai_addr)->sin_addr, text,
                  sizeof text);
        if (std::find(addresses.begin(), addresses.end(), text) == addresses.end()) {
            addresses.emplace_back(text);
        }
    }
    freeaddrinfo(found);
    if (std::find(addresses.begin(), addresses.end(), bind) != addresses.end()) return "";
    std::string listed;
    for (const std::string& address : addresses) listed += (listed.empty() ? "" : ", ") + address;
    return "listening on " + bind + " only, but the server registry records this host as " +
           std::string(name) + ", which resolves to " + listed +
           ": clients that use the record will not reach the server; give --bind 0.0.0.0, or "
           "--bind " +
           addresses.front();
}
