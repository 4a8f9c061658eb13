// Public header of the TarquenListener module.
//
// CTqListener is the server engine: after Startup it accepts clients (over
// TCP on IPv4 or IPv6, or a Unix-domain socket, with or without TLS), reads
// each client's hello and requests (on a thread per connection, or on a few
// event loops: see SetEngine), and calls the host's three callbacks.
// Requests are served on a process-wide pool of worker threads shared by
// every listener.
//
// Messages of the wrong shape never end the process: a part of the wrong kind
// reads as absent. A hello that is not an array, or whose number or name does
// not convert, gives client number 0 and an empty name; a request, reply tag,
// command or header that is not an array, or a code that does not convert, is
// served with the defaults for a missing part (code 0, empty data, a header of
// seven elements, an empty reply tag).
#ifndef TARQUEN_TQ_LISTENER_H
#define TARQUEN_TQ_LISTENER_H

#include <atomic>

#include "tarquen/basic_socket.h"
#include "tarquen/export.h"
#include "tarquen/tls_context.h"
#include "tarquen/tq_data.h"

class CTqListener;
class CTqListenerCore;

// One connection record, handed to every callback. The listener owns it and
// keeps it (and its socket object) alive while any callback or request for it
// runs; a callback must not keep the pointer after it returns.
//
// For the host, to read: m_clientSocket, m_clientName, m_clientNumber,
// m_context and m_peerAddress, which do not change once the accept callback
// has been called (and, the same way, CTqListener::PeerAddress and
// ClientSubject of the record). A host may send on m_clientSocket from a callback with
// CTqData::SendData (each frame goes out whole, also beside the listener's
// own responses), but must not close it, receive on it or send on it with
// CBasicSocket::Send (raw bytes would split the listener's frames).
// The listener's own, never to be touched by a host: m_next, m_listener and
// m_forceClosed.
class CTqConnection {
  public:
    CBasicSocket* m_clientSocket;    // null while waiting in accept
    CTqConnection* m_next;           // the listener's: its list, guarded by its lock
    CTqListener* m_listener;         // the listener's: null once detached
    std::atomic<int> m_forceClosed;  // the listener's: 1 once it force-closed the socket
    char* m_clientName;              // from the hello; null before it
    int m_clientNumber;              // from the hello; -1 before it
    void* m_context;                 // the host's context given to Startup
    // The peer's address in at most 15 characters: dotted IPv4 (also for an
    // IPv4 client of a dual-stack listener); IPv6 as its usual text when that
    // fits, else its first 14 characters and "~" (CTqListener::PeerAddress
    // and the command header hold it whole); "unix" for a Unix-domain
    // socket; "" until known.
    char m_peerAddress[20];
};

// Every callback runs on a thread of the listener's whose stack leaves a
// callback 512 KiB (its own frames and what it calls).

// Accept and shutdown callbacks, with no listener lock held. The accept
// callback runs after the connection's hello and before any request of it is
// read; the shutdown callback once, after its last message. With the thread
// engine (the default) both run on the connection's own thread; with the
// event engine (CTqListener::SetEngine) on a worker thread, and a callback
// that blocks holds up that connection and a worker, not the others.
using TqConnectionCallback = void (*)(CTqConnection* connection);

// Command callback: called on a worker thread (with inline commands, on the
// event loop that read the request: see CTqListener::SetInlineCommands),
// once per request, with no lock held; calls may run at the same time, also
// for one connection. commandData
// refers into the request: neither keep nor delete it. commandHeader is the
// listener's filled-in copy, released after the call. *outValue is not used.
// Returns a heap CTqData (made with its class new) or null; the listener takes
// ownership and sends [87, reply tag, result] with message code 87.
using TqCommandCallback = CTqData* (*)(CTqConnection* connection, int commandCode,
                                       CTqData* commandData, CTqData* commandHeader, int* outValue);

// A command whose answer comes later than its callback's return, from any
// thread: see CTqListener::DeferResponse.
class TQ_EXPORT CTqDeferredResponse {
  public:
    // Sends [87, reply tag, result] for the command and releases this object
    // with the command's data and header. result is a heap CTqData (made with
    // its class new) that the listener takes, or null for an empty element.
    // Never waits for the client: what its socket cannot take at once is
    // queued. The answer to a closed connection is dropped. Thread safe.
    // REQUIRES: called once; the object is not used afterwards.
    void Complete(CTqData* result);

  protected:
    CTqDeferredResponse() = default;
    ~CTqDeferredResponse() = default;
    CTqDeferredResponse(const CTqDeferredResponse&) = delete;
    CTqDeferredResponse& operator=(const CTqDeferredResponse&) = delete;
};

// Log hook: one line of text (no newline, lent for the call) at a level of
// TqLogLevel. The listener reports connections, hellos, disconnects with
// their cause, dropped requests and responses, and failures to accept. Called
// on any of the listener's threads, also on several at once, with no listener
// lock held, and by the destructor on its caller's thread for the
// connections it force-closes; never after the destructor has returned. It
// must be thread safe and must not destroy the listener.
using TqLogCallback = void (*)(int level, const char* line);

enum TqLogLevel {
    tqLogInfo = 0,     // connections, hellos, disconnects by the peer or the listener's stop
    tqLogWarning = 1,  // a client ended for what it did (too large, malformed, too slow, too much)
    tqLogError = 2,    // the server short of resources (accept failures, threads that cannot start)
};

// Why connections ended, as CTqListener::GetMetrics counts them.
enum TqCloseReason {
    tqClosedByPeer,          // the client closed
    tqClosedEmptyMessage,    // a message whose value is empty, which ends a connection
    tqClosedForce,           // the listener's destruction
    tqClosedFrameTooLarge,   // a frame longer than the limit
    tqClosedMalformedFrame,  // a payload that does not decode
    tqClosedSendTimeout,     // output waited longer than the send time-out
    tqClosedIdleTimeout,
    tqClosedFrameTimeout,
    tqClosedMemoryBudget,  // its share of the budget, or it held the most when the budget ran short
    tqClosedOutOfMemory,   // the server's memory ran out for it
    tqClosedReceiveFailed,
    tqClosedTlsFailed,  // the TLS handshake failed or timed out; TLS met plain TCP
    tqCloseReasons      // how many there are
};

// What a listener has done and holds now, for monitoring. Counters (the
// _total ones) only grow; the others are now's.
struct TqListenerMetrics {
    long long connectionsOpen;        // accepted and not ended
    long long connectionsTotal;       // accepted since Startup
    long long commandsTotal;          // requests read after their connection's hello
    long long bytesReceivedTotal;     // frames read, length prefixes included
    long long bytesSentTotal;         // responses sent or queued for their peers
    long long responsesDroppedTotal;  // responses not sent: closed, failed or no memory
    long long commandsDroppedTotal;   // commands dropped before their callback
    long long connectionsClosedTotal[tqCloseReasons];  // by TqCloseReason
    long long outputQueuedBytes;  // responses waiting for peers that do not read
    long long memoryHeldBytes;    // what the listener holds of its memory budget
    int workersBusy;              // workers serving this listener's commands (and callbacks)
    int commandsWaiting;          // its commands (and callbacks) waiting for a worker
    int workersTotal;             // the process's workers, every listener's
    int workersIdle;              // of those, idle
};

// How a listener serves its connections (CTqListener::SetEngine).
enum TqEngine {
    tqEngineThreads = 0,  // a thread per connection that reads it (the default)
    tqEngineEvents = 1,   // a few event loops read every connection without waiting
};

class TQ_EXPORT CTqListener {
  public:
    // Idle: not listening, no callbacks.
    CTqListener();

    // Force-closes every connection (no shutdown callback for them; the peers'
    // unsent data is not waited for), closes the listening socket, pauses
    // 500 ms, then waits for callbacks that are already running. Works in every
    // state. REQUIRES: not called from one of this listener's callbacks (it
    // would wait for itself: the process ends with a fatal report instead).
    ~CTqListener();

    CTqListener(const CTqListener&) = delete;
    CTqListener& operator=(const CTqListener&) = delete;

    // Listens on the port of serviceName (or on port when the services
    // database lacks the name; 0 lets the system choose) on every local
    // address, or on the one SetBindAddress named, and starts accepting.
    // context is handed to the callbacks through each record's m_context.
    // Returns 0, or the errno value of the failed step (bind, listen, or
    // starting the accept thread); EINVAL for a null service name or a
    // missing callback, EALREADY when Startup was called before (a listener
    // starts once, also after a failed Startup). serviceName may be empty.
    int Startup(void* context, const char* serviceName, int port,
                TqConnectionCallback acceptCallback, TqConnectionCallback shutdownCallback,
                TqCommandCallback commandCallback);

    // The bound port in host order, 0 when not listening. Thread safe.
    int GetListeningPort();

    // Settings; each says when it takes effect. The two that take effect at
    // Startup REQUIRE that Startup does not run at the same time; the others
    // are thread safe.

    // Listen on this IPv4 or IPv6 address only ("127.0.0.1", "::1";
    // "0.0.0.0" is every IPv4 address, as without this call; "::" every IPv6
    // address and, where the system allows, every IPv4 one too). Returns 0,
    // EINVAL for text that is not an IP address (names are not resolved), or
    // EISCONN after Startup, when it changes nothing.
    int SetBindAddress(const char* address);
    // Listen on a Unix-domain socket at path instead of TCP: Startup then
    // takes no port (GetListeningPort gives 0) and fails with EEXIST when
    // path is a file that is no socket (or a symbolic link, which is never
    // followed), EADDRINUSE when a server listens there. Its file gets the
    // permission bits mode (0660: the owner and the group may connect)
    // before anyone can connect; a file left by a server that crashed is
    // replaced, once a connect finds nothing listening on it; the listener's
    // destruction removes the file it made. Returns 0, EINVAL for an empty
    // path or a mode beyond 0777, ENAMETOOLONG for a path of more than 107
    // bytes, or EISCONN after Startup, when it changes nothing.
    int SetUnixSocket(const char* path, int mode);
    // Serve TLS with tls (loaded with LoadServer): every connection begins
    // with a handshake, within tls's handshake time-out, before its hello; a
    // connection whose handshake fails or times out (also a client that
    // sends plain frames) is closed and logged, and gets its shutdown
    // callback as a client that sent no hello does. A plain listener closes
    // a client that begins with a TLS handshake in the same way. The
    // listener keeps what it needs: the host may destroy tls afterwards.
    // Null serves plain TCP (the default). Both engines serve TLS; the event
    // engine's loops drive the handshakes without waiting. Returns 0,
    // EINVAL for a context not loaded for a server, or EISCONN after
    // Startup, when it changes nothing.
    int SetTls(CTqTlsContext* tls);
    // The listen backlog (default SOMAXCONN; the system caps it at its own
    // maximum). Takes effect at Startup; later calls change nothing. A value
    // below 1 is ignored.
    void SetListenBacklog(int backlog);

    // The engine (a TqEngine): tqEngineThreads (the default) gives each
    // connection a thread that reads it; tqEngineEvents serves every
    // connection from a few event loops (SetEventLoops), so a connection
    // costs no thread and a few KiB, and many thousands are held at once.
    // Both apply every other setting alike, TLS included; they differ in
    // which thread runs the accept and shutdown callbacks (see
    // TqConnectionCallback). Returns
    // 0, EINVAL for an unknown engine, or EISCONN after Startup, when it
    // changes nothing.
    int SetEngine(int engine);
    // The event engine's loops (default 0: one per CPU the process may run
    // on). Takes effect at Startup; later calls change nothing. A value
    // below 1 is ignored.
    void SetEventLoops(int loops);
    // With the event engine: true runs each command callback on the loop
    // that read the request, and sends its answer from there, as
    // single-threaded servers do; the default (false) hands commands to
    // the workers. Only for hosts whose command callbacks never block:
    // while one runs, its loop reads no other connection. The thread
    // engine always uses the workers. Takes effect for requests read
    // afterwards.
    void SetInlineCommands(bool inlineCommands);

    // The largest frame payload a read accepts (default 64 MiB); a longer or
    // negative length ends that connection. The decoded tree of one message
    // may take 16 times this much. Reads that begin afterwards use the new
    // limit. A value below 1 is ignored.
    void SetMaxPayloadBytes(int bytes);
    // Bytes that the listener holds for its clients' messages in all (default
    // 1 GiB): frames being read, trees being decoded or in service, the copy
    // of each command header, and each encoded response until it has gone
    // out (also while it waits for a peer that does not read). Each
    // connection may hold at most its share of it (SetMemoryShareBytes); a
    // read or command of a connection that would pass its share closes that
    // connection (its shutdown callback runs). When the budget itself runs
    // short, the connection that holds the most is closed, not the one that
    // asks: so a small request is never refused because another client
    // hoards. A host's own answers count only while they are sent. Takes
    // effect for what is taken afterwards. A value below 1 is ignored.
    void SetMemoryBudgetBytes(long long bytes);
    // What one connection may hold of the memory budget (default 0: a
    // quarter of the budget). Takes effect for what is taken afterwards. A
    // value below 1 is ignored.
    void SetMemoryShareBytes(long long bytes);
    // Commands of one connection that may be in service at once (default 64,
    // waiting for a worker included). At the bound the listener reads no
    // more from it until one is answered, so TCP holds that client back and
    // no one else. Takes effect at the next read. Below 1: ignored.
    void SetMaxCommandsInService(int commands);

    // What a connection may have queued for its peer (responses, and frames
    // a host sends on it) before its requests are no longer read; default 0,
    // the larger of 64 MiB and twice the frame limit. No thread ever waits
    // for a peer to take output: what the socket cannot take at once waits
    // in the connection's queue, in order, and goes out as the peer reads.
    // Past this much, reading pauses until the queue is back within it, so
    // TCP holds that client back alone. Takes effect at the next read. A
    // value below 1 is ignored.
    void SetMaxQueuedOutputBytes(long long bytes);

    // Time-outs in milliseconds; 0 turns one off.
    //  - Send (default 30000): output that has waited in a connection's
    //    queue this long, whether the peer took nothing or only a trickle,
    //    closes the connection (its queued output is dropped); so does the
    //    wait for its unsent data when it closes (lingering lasts this long,
    //    at most 60 s). For connections accepted afterwards.
    //  - Idle (default 0): a connection that sends nothing for this long,
    //    while none of its commands is in service, is closed.
    //  - Frame (default 0): a frame that is not complete this long after its
    //    first byte came ends its connection.
    // Connections closed by idle or frame time-out get their shutdown
    // callback. Idle and frame time-outs apply to the waits that begin
    // afterwards. A negative value is ignored.
    void SetSendTimeout(int milliseconds);
    void SetIdleTimeout(int milliseconds);
    void SetFrameTimeout(int milliseconds);

    // Lines for hook from now on; null (the default) logs nothing.
    void SetLogHook(TqLogCallback hook);

    // The most command workers this listener's commands may hold at once
    // (default 0: half the process-wide cap, at least one). Its commands
    // beyond that wait in its own queue, in the order they came, and never
    // go ahead of another listener's: so a host whose callbacks block takes
    // only this listener's share, and the other listeners of the process
    // keep the rest. Takes effect from the next command that comes. A value
    // below 1 is ignored.
    void SetWorkerShare(int workers);

    // Fills *metrics with what the listener has done and holds now. Cheap
    // enough to call often: the counting costs the serving no lock. Thread
    // safe. REQUIRES: metrics not null.
    void GetMetrics(TqListenerMetrics* metrics);
    // A TqCloseReason in words ("peer closed", "send time-out", ...); "" for
    // a number that is none.
    static const char* CloseReasonName(int reason);

    // Of a record handed to a callback, valid as long as the record is:
    // the peer's address in full (as the command header's element 3 holds
    // it; m_peerAddress may hold it cut), and the subject of the client's
    // verified TLS certificate in the one-line form of RFC 2253
    // ("CN=client,O=Example"), "" when the connection has none (plain TCP,
    // or a listener that asks for no client certificates). Both are set
    // before the accept callback. REQUIRES: connection not null.
    static const char* PeerAddress(const CTqConnection* connection);
    static const char* ClientSubject(const CTqConnection* connection);

    // For a command callback that answers later: called inside the callback,
    // on its thread, it takes the answer away from the callback's result
    // (which the listener then deletes; return null) and hands it to the
    // returned object, whose Complete sends it, from any thread, now or
    // later. Until then the callback's commandData and commandHeader stay
    // valid and the command counts as in service (SetMaxCommandsInService),
    // but it holds no worker once the callback returns: so a host whose
    // answers wait for something else lets the callback return at once. A
    // command never completed stays in service for the connection's life.
    // Returns null outside a command callback, and when called again for the
    // same command. The synchronous result stays the default.
    static CTqDeferredResponse* DeferResponse();

    // Process-wide: the most command workers that all listeners share
    // (default 1024). Below it a command finds an idle worker or a new one;
    // at it, commands wait, in the order they came, for the next worker that
    // finishes. A host at the cap sees its command callbacks no more than this
    // many at once. A host that runs one listener and needs more workers for
    // it than half the cap sets both. A worker idle for 5 s ends while more
    // than 8 exist, so a lower cap takes effect as the workers beyond it go
    // idle. May be called at any time, also before any listener exists. A
    // value below 1 is ignored.
    static void SetMaxWorkers(int workers);

  private:
    friend class CTqListenerTestHelper;
    friend class CTqListenerAccess;  // the module's own hosts

    CTqListenerCore* m_core;  // shared with the records, which keep it alive
};

#endif
