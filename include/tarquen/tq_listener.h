// Public header of the TarquenListener module.
//
// CTqListener is the server engine: after Startup it accepts TCP clients, runs
// one thread per connection, reads each client's hello and requests, and calls
// the host's three callbacks. Requests are served on a process-wide pool of
// worker threads shared by every listener.
#ifndef TARQUEN_TQ_LISTENER_H
#define TARQUEN_TQ_LISTENER_H

#include <atomic>
#include <mutex>

#include "tarquen/basic_socket.h"
#include "tarquen/export.h"
#include "tarquen/tq_data.h"

class CTqListener;

// One accepted connection, handed to every callback. Callbacks may read the
// public fields below; the listener owns the record and keeps it alive while
// any callback or request for it runs.
class CTqConnection {
public:
    CBasicSocket* m_clientSocket;  // null while waiting in accept
    CTqConnection* m_next;         // listener's list; guarded by the listener's lock
    CTqListener* m_listener;       // null once detached
    std::atomic<int> m_forceClosed;  // 1 once the listener force-closed it
    char* m_clientName;            // from the hello; null before it
    int m_clientNumber;            // from the hello; -1 before it
    void* m_context;               // the host's context given to Startup
    char m_peerAddress[20];        // dotted IPv4 address; "" until known
};

using TqConnectionCallback = void (*)(CTqConnection* connection);
// Returns a heap CTqData (made with its class new) or null; the listener takes
// ownership. commandData refers into the request and must not be kept or
// deleted; commandHeader is the listener's copy.
using TqCommandCallback = CTqData* (*)(CTqConnection* connection, int commandCode,
                                      CTqData* commandData, CTqData* commandHeader,
                                      int* outValue);

class TQ_EXPORT CTqListener {
public:
    CTqListener();
    // Force-closes every connection (no shutdown callback for them), closes the
    // listening socket, pauses 500 ms, and waits for callbacks already running.
    ~CTqListener();

    // Listens on the port of serviceName (or on port when the services
    // database lacks the name; 0 lets the system choose) and starts accepting.
    // Returns 0 or an errno value. Call once; all three callbacks are required.
    int Startup(void* context, const char* serviceName, int port,
                TqConnectionCallback acceptCallback, TqConnectionCallback shutdownCallback,
                TqCommandCallback commandCallback);

    // The bound port in host order, 0 when not listening. Thread safe.
    int GetListeningPort();
};

#endif
