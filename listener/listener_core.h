// The state of one listener: its listening socket, its list of connection
// records, the host's callbacks and context, its settings and memory budget,
// and the count of callbacks that are running. The CTqListener object and
// every record made for it share it through a reference count, so it stays
// valid for a connection or worker thread that is still ending after the
// listener object has gone. Once the listener has detached a record
// (m_listener null), no callback is made for it; once it stops, no log line.
//
// Locks: m_lock (a plain mutex: no path takes it twice) guards the list and
// every record's m_next, m_listener and m_clientSocket writes; the count of
// running callbacks is atomic, so a callback's beginning and end take no
// lock (Stop waits for it under m_lock). It is never held while a callback
// runs; under it only a record's service lock (in its ForceClose, an
// annotated order) and a socket's handle lock and then its output queue's
// lock (inside ForceCloseDownSocket, in net/) are taken.
#ifndef TARQUEN_LISTENER_LISTENER_CORE_H
#define TARQUEN_LISTENER_LISTENER_CORE_H

#include <atomic>
#include <condition_variable>
#include <cstdarg>
#include <cstdint>
#include <memory>

#include "base/byte_budget.h"
#include "base/mutex.h"
#include "base/ref_counted.h"
#include "listener/close_cause.h"
#include "listener/connection.h"
#include "listener/listener_settings.h"
#include "listener/traffic.h"
#include "listener/worker_pool.h"
#include "net/spare_descriptor.h"
#include "tarquen/tq_listener.h"

class CTqEventEngine;

class CTqListenerCore : public CTqRefCounted<CTqListenerCore> {
  public:
    // Idle, with one reference, held by owner. owner is what records show in
    // m_listener while attached; the core never calls it.
    explicit CTqListenerCore(CTqListener* owner);

    // As CTqListener's setters of the same names.
    int SetBindAddress(const char* address);
    void SetListenBacklog(int backlog);
    void SetMemoryBudgetBytes(long long bytes) TQ_EXCLUDES(m_lock);
    int SetEngine(int engine);
    void SetEventLoops(int loops);

    // As CTqListener::Startup.
    int Start(void* context, const char* serviceName, int port, TqConnectionCallback acceptCallback,
              TqConnectionCallback shutdownCallback, TqCommandCallback commandCallback)
        TQ_EXCLUDES(m_lock);

    // The listener's destruction: no acceptor is started any more, every
    // record is force-closed and detached, the listening socket is closed,
    // then a 500 ms pause, then a wait for callbacks that are running; then
    // the event engine, if it runs, ends; last, the force-closed connections
    // are logged. Waits for nothing else.
    // REQUIRES: called once, not from a callback.
    void Stop() TQ_EXCLUDES(m_lock);

    int ListeningPort();  // host order; 0 when not listening. Thread safe.

    CTqListenerSettings& Settings() { return m_settings; }
    // What the listener holds for its clients' messages. Thread safe.
    CTqByteBudget* Budget() { return &m_budget; }
    // What one connection may hold of it. Thread safe.
    std::int64_t ConnectionShare();
    void SetConnectionShare(long long bytes) TQ_EXCLUDES(m_lock);
    // The listener's parts of the worker pool, the pool's alone: for its
    // commands, and for the event engine's jobs (connection callbacks).
    CTqWorkerShare& WorkerShare() { return m_workerShare; }
    CTqWorkerShare& JobShare() { return m_jobShare; }

    // Set by Start and constant afterwards, so readable without the lock by
    // every thread started after it.
    TqConnectionCallback AcceptCallback() const { return m_acceptCallback; }
    TqConnectionCallback ShutdownCallback() const { return m_shutdownCallback; }
    TqCommandCallback CommandCallback() const { return m_commandCallback; }

    // Makes a record, puts it on the list and starts its connection thread.
    // Returns 0; ENOMEM; ECANCELED once Stop has begun; or the errno value of
    // the failed thread creation (the record is then gone again).
    int StartAcceptor() TQ_EXCLUDES(m_lock);

    // Accepts the next client for record, numbers it and stores it in
    // record->m_clientSocket. Failures that may pass (descriptors, memory or
    // buffers exhausted, a connection aborted) are logged and retried after a
    // short pause; when descriptors are exhausted, waiting connections are
    // shed at once. Returns the socket (owned by the record), or null when
    // the record is detached or the listening socket closed. Blocks in accept.
    CBasicSocket* AcceptClient(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);
    // For an engine whose accepts do not wait: the next client that waits,
    // or null with *error its errno value (EAGAIN when none waits).
    CBasicSocket* Accept(int* error);
    // A client that Accept gave, as a numbered record on the list that holds
    // socket; its one reference is the caller's. Null once Stop has begun or
    // when memory runs out: the socket is closed then.
    CTqConnectionRecord* AdmitClient(CBasicSocket* socket) TQ_EXCLUDES(m_lock);
    // With descriptors exhausted: closes one waiting connection through the
    // spare descriptor. True when one was shed.
    bool ShedWaitingClient();
    CBasicSocket& ListenSocket() { return m_listenSocket; }

    // Closes the client AcceptClient gave record and forgets it: for a client
    // that cannot be served.
    void ShedClient(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);

    // Takes record off the list, if it is there, and clears its m_listener.
    void RemoveConnection(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);

    bool IsAttached(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);

    // Before a callback for record: true when the record is attached, and the
    // callback then counts as running until EndCallback; false when it is
    // detached, and no callback may be made.
    bool BeginCallback(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);
    void EndCallback() TQ_EXCLUDES(m_lock);

    // Keeping count (CTqListener::GetMetrics). Records enter the list of
    // those alive when made and leave it, their traffic added to the
    // totals, when released. Thread safe.
    void AddLive(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);
    void RemoveLive(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);
    void CountAccepted() { m_connectionsTotal.fetch_add(1, std::memory_order_relaxed); }
    void CountClosed(CTqCloseCause cause) {
        m_closed[TqCloseReasonOf(cause)].fetch_add(1, std::memory_order_relaxed);
    }
    void CountDroppedResponse() { m_responsesDropped.fetch_add(1, std::memory_order_relaxed); }
    void CountDroppedCommand() { m_commandsDropped.fetch_add(1, std::memory_order_relaxed); }
    // As CTqListener::GetMetrics.
    void GetMetrics(TqListenerMetrics* metrics) TQ_EXCLUDES(m_lock);

    // Formats one line (printf-style) and hands it to the log hook at level;
    // the line counts as a running callback while the hook runs. Nothing
    // happens without a hook or once Stop has begun (Stop logs what it
    // force-closes itself). Thread safe.
    void Log(int level, const char* format, ...) __attribute__((format(printf, 3, 4)));
    void LogV(int level, const char* format, va_list arguments)
        __attribute__((format(printf, 3, 0)));

  private:
    friend class CTqListenerTestHelper;
    friend class CTqRefCounted<CTqListenerCore>;

    ~CTqListenerCore();

    bool AddConnection(CTqConnectionRecord* record) TQ_EXCLUDES(m_lock);  // false once stopping
    // Before a log line: false once stopping; else it counts as running.
    bool BeginLogLine() TQ_EXCLUDES(m_lock);
    void UnlinkLocked(CTqConnectionRecord* record) TQ_REQUIRES(m_lock);
    // Numbers record and hands it its client.
    void HoldClient(CTqConnectionRecord* record, CBasicSocket* socket) TQ_EXCLUDES(m_lock);
    // Gives every record the share that the settings make now.
    void UpdateSharesLocked() TQ_REQUIRES(m_lock);
    // The budget's shortage handler: when another connection holds more
    // than share's, that one is closed (unless it is closing already), and
    // share may take its bytes meanwhile, as it may when connections that
    // have ended still hold as much; the one that holds the most is refused,
    // and so is everyone once twice the budget is held.
    static bool MakeRoom(void* core, CTqByteBudget* share, std::int64_t bytes) TQ_EXCLUDES(m_lock);
    // Force-closes record and takes it off the list, as the destruction does.
    void ForceCloseLocked(CTqConnectionRecord* record) TQ_REQUIRES(m_lock);

    CTqListener* const m_owner;

    CBasicSocket m_listenSocket;
    CTqSpareDescriptor m_spareDescriptor;                // used by the one acceptor at a time
    CTqConnection* m_connections TQ_GUARDED_BY(m_lock);  // records, newest first
    char* m_serviceName;
    int m_port;
    char m_bindAddress[16];  // "" for every address; set before Start only
    int m_backlog;
    // The engine (TqEngine) and its loops (0: one per CPU); set before Start
    // only. The event engine runs from Start to Stop.
    int m_engine = tqEngineThreads;
    int m_eventLoops = 0;
    std::unique_ptr<CTqEventEngine> m_eventEngine;
    std::atomic<bool> m_started;
    CTqMutex m_lock TQ_ACQUIRED_BEFORE(CTqConnectionRecord::m_serviceLock);
    TqConnectionCallback m_acceptCallback;
    TqConnectionCallback m_shutdownCallback;
    TqCommandCallback m_commandCallback;
    void* m_context;
    CTqListenerSettings m_settings;
    CTqByteBudget m_budget;
    std::atomic<long long> m_connectionShare{0};  // 0: a quarter of the budget
    CTqWorkerShare m_workerShare;
    CTqWorkerShare m_jobShare;
    std::atomic<std::uint64_t> m_lastConnectionId;
    // A test seam (CTqListenerTestHelper): called on the connection thread as
    // soon as accept has returned a client, before the record holds it.
    void (*m_acceptedHook)(CTqListenerCore* core, CTqConnectionRecord* record) = nullptr;
    // A test seam (CTqListenerTestHelper): asked before each accept; an errno
    // value other than 0 fails that accept with it.
    int (*m_acceptFault)() = nullptr;

    CTqConnectionRecord* m_live TQ_GUARDED_BY(m_lock) = nullptr;  // every record alive
    CTqTraffic m_endedTraffic;                                    // what records released moved
    std::atomic<long long> m_connectionsTotal{0};
    std::atomic<long long> m_closed[tqCloseReasons] = {};
    std::atomic<long long> m_responsesDropped{0};
    std::atomic<long long> m_commandsDropped{0};

    // Set under m_lock (so that no record is added once it is), read
    // without it; see BeginCallback.
    std::atomic<bool> m_stopping;
    std::atomic<int> m_runningCallbacks{0};
    std::condition_variable_any m_callbacksDone;  // waited on with m_lock
};

// Holds one running callback for the length of a scope (see BeginCallback),
// and marks the thread as running a callback of core's meanwhile.
class CTqRunningCallback {
  public:
    CTqRunningCallback(CTqListenerCore* core, CTqConnectionRecord* record)
        : m_core(core), m_running(core->BeginCallback(record)), m_outer(t_runsFor) {
        if (m_running) t_runsFor = core;
    }
    ~CTqRunningCallback() { End(); }

    CTqRunningCallback(const CTqRunningCallback&) = delete;
    CTqRunningCallback& operator=(const CTqRunningCallback&) = delete;

    bool IsRunning() const { return m_running; }
    void End() {
        if (!m_running) return;
        t_runsFor = m_outer;
        m_core->EndCallback();
        m_running = false;
    }
    // Whether this thread runs one of core's callbacks now.
    static bool RunsFor(const CTqListenerCore* core) { return t_runsFor == core; }

  private:
    static thread_local const CTqListenerCore* t_runsFor;

    CTqListenerCore* const m_core;
    bool m_running;
    const CTqListenerCore* const m_outer;
};

#endif
