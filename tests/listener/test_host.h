// A host for the listener tests: it records the accept and shutdown
// callbacks and answers commands through a handler.
#ifndef TARQUEN_TESTS_LISTENER_TEST_HOST_H
#define TARQUEN_TESTS_LISTENER_TEST_HOST_H

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "tarquen/tq_listener.h"

struct HostEvent {
    enum Kind { kAccept, kShutdown };
    Kind kind;
    int clientNumber;
    bool hasName;  // m_clientName was not null
    std::string clientName;
    std::string peerAddress;
};

class TestHost {
  public:
    // Runs on a worker for every command; returns the result (the listener
    // takes it) or null. Must be thread safe.
    using Handler = std::function<CTqData*(CTqConnection* connection, int code, CTqData* data,
                                           CTqData* header)>;

    // Answers [code, header, data], as the listener passed them.
    static CTqData* Echo(CTqConnection* connection, int code, CTqData* data, CTqData* header);

    explicit TestHost(Handler handler = Echo) : m_handler(std::move(handler)) {}

    // Startup on port (0: the system chooses) with this host as the context,
    // on the engine the test program runs with (support/test_engine.h).
    int Start(CTqListener& listener, int port = 0);

    HostEvent Last(HostEvent::Kind kind);  // REQUIRES: one was recorded
    int Count(HostEvent::Kind kind);
    // True once at least count events of kind were recorded, within kPatience.
    bool WaitForCount(HostEvent::Kind kind, int count);

  private:
    static void OnAccept(CTqConnection* connection);
    static void OnShutdown(CTqConnection* connection);
    static CTqData* OnCommand(CTqConnection* connection, int code, CTqData* data, CTqData* header,
                              int* outValue);
    void Record(HostEvent::Kind kind, CTqConnection* connection);

    const Handler m_handler;
    std::mutex m_mutex;
    std::vector<HostEvent> m_events;
};

#endif
