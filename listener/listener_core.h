// The state of one listener: its listening socket, its list of connection
// records, the host's callbacks and context, and the count of callbacks that
// are running. The CTqListener object and every record made for it share it
// through a reference count, so it stays valid for a connection or worker
// thread that is still ending after the listener object has gone. Once the
// listener has detached a record (m_listener null), no callback is made for it.
//
// Locks: m_lock (re-entrant, though no path here takes it twice) guards the
// list, every record's m_next, m_listener and m_clientSocket writes, and the
// running-callback count. It is never held while a callback runs, and no
// other lock is taken under it except a socket's own, inside
// ForceCloseDownSocket.
#ifndef TARQUEN_LISTENER_LISTENER_CORE_H
#define TARQUEN_LISTENER_LISTENER_CORE_H

#include <atomic>
#include <condition_variable>

#include "base/mutex.h"
#include "base/ref_counted.h"
#include "tarquen/tq_listener.h"
#include "wire/limits.h"

class CTqConnectionRecord;

class CTqListenerCore : public CTqRefCounted<CTqListenerCore> {
  public:
    // Idle, with one reference, held by owner. owner is what records show in
    // m_listener while attached; the core never calls it.
    explicit CTqListenerCore(CTqListener* owner);

    // As CTqListener::SetMaxPayloadBytes. Thread safe: reads that begin
    // afterwards use the new limit.
    void SetMaxPayloadBytes(int bytes);
    // As CTqListener::Startup.
    int Start(void* context, const char* serviceName, int port, TqConnectionCallback acceptCallback,
              TqConnectionCallback shutdownCallback, TqCommandCallback commandCallback)
        TQ_EXCLUDES(m_lock);

    // The listener's destruction: no acceptor is started any more, every
    // record is force-closed and detached, the listening socket is closed,
    // then a 500 ms pause, then a wait for callbacks that are running. Waits
    // for nothing else. REQUIRES: called once, not from a callback.
    void Stop() TQ_EXCLUDES(m_lock);

    int ListeningPort();  // host order; 0 when not listening. Thread safe.

    // The limits for the next read. Thread safe.
    VxLimits Limits() const;
    // Set by Start and constant afterwards, so readable without the lock by
    // every thread started after it.
    TqConnectionCallback AcceptCallback() const { return m_acceptCallback; }
    TqConnectionCallback ShutdownCallback() const { return m_shutdownCallback; }
    TqCommandCallback CommandCallback() const { return m_commandCallback; }

    // Makes a record, puts it on the list and starts its connection thread.
    // Returns 0; ENOMEM; ECANCELED once Stop has begun; or the errno value of
    // the failed thread creation (the record is then gone again).
    int StartAcceptor() TQ_EXCLUDES(m_lock);

    // Accepts one client on the listening socket for record and stores it in
    // record->m_clientSocket. Returns the socket (owned by the record), or null
    // when the record is detached or the accept fails. Blocks in accept.
    CBasicSocket* AcceptClient(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);

    // Takes record off the list, if it is there, and clears its m_listener.
    void RemoveConnection(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);

    bool IsAttached(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);

    // Before a callback for record: true when the record is attached, and the
    // callback then counts as running until EndCallback; false when it is
    // detached, and no callback may be made.
    bool BeginCallback(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);
    void EndCallback() TQ_EXCLUDES(m_lock);

  private:
    friend class CTqListenerTestHelper;
    friend class CTqRefCounted<CTqListenerCore>;

    ~CTqListenerCore();

    bool AddConnection(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);  // false once stopping
    void UnlinkLocked(CTqConnectionRecord* record) TQ_REQUIRES(m_lock);

    CTqListener* const m_owner;

    CBasicSocket m_listenSocket;
    CTqConnection* m_connections TQ_GUARDED_BY(m_lock);  // records, newest first
    char* m_serviceName;
    int m_port;
    CTqRecursiveMutex m_lock;
    TqConnectionCallback m_acceptCallback;
    TqConnectionCallback m_shutdownCallback;
    TqCommandCallback m_commandCallback;
    void* m_context;
    std::atomic<int> m_maxPayloadBytes;

    bool m_stopping TQ_GUARDED_BY(m_lock);
    int m_runningCallbacks TQ_GUARDED_BY(m_lock);
    std::condition_variable_any m_callbacksDone;  // waited on with m_lock
};

// Holds one running callback for the length of a scope (see BeginCallback).
class CTqRunningCallback {
  public:
    CTqRunningCallback(CTqListenerCore* core, CTqConnectionRecord* record)
        : m_core(core), m_running(core->BeginCallback(record)) {}
    ~CTqRunningCallback() { End(); }

    CTqRunningCallback(const CTqRunningCallback&) = delete;
    CTqRunningCallback& operator=(const CTqRunningCallback&) = delete;

    bool IsRunning() const { return m_running; }
    void End() {
        if (m_running) m_core->EndCallback();
        m_running = false;
    }

  private:
    CTqListenerCore* const m_core;
    bool m_running;
};

#endif
