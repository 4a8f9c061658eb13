// The echo host of tqserve's automation face: the same answers as the echo
// host, given through the TqListener automation object as a scripting host
// drives it. The object is set up and started late-bound (names looked up
// with GetIDsOfNames, properties put and Start called through Invoke); an
// event sink of the host's own answers every CommandNotification, through
// Invoke again, with CommandResponse carrying [command code, command
// header, command data].
//
// An empty value and a binary both reach automation as VT_ERROR -1; the
// sink answers such an element with VT_EMPTY, so an empty value comes back
// as it came, and a binary, which has no automation form, comes back empty.
// Everything else reaches the client as the engine face sends it.
#ifndef TARQUEN_TOOLS_AUTOMATION_HOST_H
#define TARQUEN_TOOLS_AUTOMATION_HOST_H

#include <string>

#include "tarquen/tq_listener_object.h"

class CTqEchoSink;
class IConnectionPoint;

class CTqAutomationEchoHost {
  public:
    CTqAutomationEchoHost() = default;
    // Disconnects the sink and releases the object, which stops listening.
    ~CTqAutomationEchoHost();

    CTqAutomationEchoHost(const CTqAutomationEchoHost&) = delete;
    CTqAutomationEchoHost& operator=(const CTqAutomationEchoHost&) = delete;

    // Makes the object: through the module's factory function, or, byName,
    // as hosts do, by its program identifier through the registry at
    // TqRegistryPath(). Returns "" on success, otherwise what failed and
    // what to do. REQUIRES: called once.
    std::string Create(bool byName);

    // Hands the object setup for its listener engine (see
    // ITqListenerNative::SetListenerSetup), connects the sink, sets
    // ServiceName and DefaultPort and calls Start. Port 0 with no service
    // lets the system choose. Returns "" on success, otherwise what failed.
    // REQUIRES: Create succeeded; called once.
    std::string Start(const std::string& service, int port, TqListenerSetup setup, void* context);

    // As Start, but instead of calling Start the host calls RegisterServer,
    // late-bound, with session (the host application's session object),
    // serverName, start requested, port (or service, when not empty) and
    // the other arguments left out: the object records itself in the
    // session's server registry and starts. Returns "" when RegisterServer
    // succeeded (ListeningPort then tells whether Start did), otherwise the
    // error object's description. REQUIRES: Create succeeded; called once,
    // instead of Start.
    std::string StartRegistered(IDispatch* session, const std::string& serverName,
                                const std::string& service, int port, TqListenerSetup setup,
                                void* context);

    // The port the object listens on; 0 before a successful Start.
    int ListeningPort();
    // The object's DefaultPort property (after StartRegistered, the port
    // that the registry holds for it).
    int DefaultPort();

  private:
    // Hands the object setup, connects the sink and sets ServiceName and
    // DefaultPort, as Start says: "" or what failed.
    std::string Prepare(const std::string& service, int port, TqListenerSetup setup, void* context);

    IDispatch* m_object = nullptr;
    CTqEchoSink* m_sink = nullptr;
    IConnectionPoint* m_events = nullptr;
    std::uint32_t m_cookie = 0;
};

#endif
