// The connection record as the listener keeps it: the public CTqConnection
// plus a reference count, the listener state it belongs to, and the count of
// its commands in service.
//
// Lifetime: the connection thread holds one reference and every request
// handed to the worker pool holds one (CTqRef<CTqConnectionRecord>). The last
// release closes and deletes the socket object, frees the client name and the
// record, adds what it moved to the listener's totals and releases the
// record's hold on the listener state. So a worker
// may still use a record whose thread has ended, and a record may outlive its
// listener.
//
// Locks: m_serviceLock guards the count of commands in service; it is a leaf,
// taken inside the listener lock by ForceClose and alone everywhere else.
#ifndef TARQUEN_LISTENER_CONNECTION_H
#define TARQUEN_LISTENER_CONNECTION_H

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "base/byte_budget.h"
#include "base/mutex.h"
#include "base/ref_counted.h"
#include "listener/close_cause.h"
#include "listener/traffic.h"
#include "net/event_loop.h"
#include "tarquen/tq_listener.h"

class CTqListenerCore;

class CTqConnectionRecord : public CTqConnection, public CTqRefCounted<CTqConnectionRecord> {
  public:
    using Clock = std::chrono::steady_clock;

    // Waiting in accept: no socket, client number -1, no name, not force-closed,
    // attached to listener; one reference, held for the connection thread.
    // Holds a reference on core.
    CTqConnectionRecord(CTqListenerCore* core, CTqListener* listener, void* context);

    CTqListenerCore* Core() const { return m_core.Get(); }

    // The number that names the connection in log lines; 0 until accepted.
    std::uint64_t Id() const { return m_id; }
    void SetId(std::uint64_t id) { m_id = id; }

    // False once the listener has force-closed the connection. Thread safe.
    bool IsActive() const { return m_forceClosed.load() == 0; }
    // m_listener as others than the listener's lock holders read it: false
    // once the listener has detached the record. Set under that lock.
    std::atomic<bool> m_attached{true};

    // Counting commands in service. A request counts from the moment it is
    // read until it has been answered or dropped. Thread safe.
    void BeginService() TQ_EXCLUDES(m_serviceLock);
    void EndService() TQ_EXCLUDES(m_serviceLock);
    int CommandsInService() TQ_EXCLUDES(m_serviceLock);
    // When the last command in service ended (the epoch before any did).
    Clock::time_point LastServiceEnd() TQ_EXCLUDES(m_serviceLock);
    // Waits while bound or more commands are in service. Returns true when
    // there is room, false once the listener force-closed the record.
    bool AwaitServiceRoom(int bound) TQ_EXCLUDES(m_serviceLock);
    // For a connection of an event loop, which must not wait: true when
    // there is room among its commands; otherwise false, and the end of the
    // next command that leaves room posts task to loop (once). Thread safe.
    bool HasServiceRoomOrPost(int bound, CTqEventLoop* loop, CTqEventLoop::CTask* task)
        TQ_EXCLUDES(m_serviceLock);
    // Forgets a post that HasServiceRoomOrPost arranged: the loop's side of
    // the connection is going. Thread safe.
    void ForgetServicePost() TQ_EXCLUDES(m_serviceLock);

    // Closes the connection for cause (the first cause given is kept): its
    // socket is force-closed, and its thread ends with cause. Thread safe.
    void CloseFor(CTqCloseCause cause);
    // The cause given to CloseFor, or kNone.
    CTqCloseCause ClosedFor() const { return m_closedFor.load(); }

    // The connection's share of the listener's memory budget: everything
    // the listener holds for it (frames being read, requests in service,
    // the client name, queued answers) is taken from it.
    CTqByteBudget* Budget() { return &m_budget; }
    // What the connection has moved (CTqListener::GetMetrics).
    CTqTraffic& Traffic() { return m_traffic; }

    // The part of the budget that the client name holds.
    void HoldForName(CTqBudgetHold hold) { m_nameHold = std::move(hold); }

  private:
    friend class CTqListenerCore;
    friend class CTqRefCounted<CTqConnectionRecord>;

    ~CTqConnectionRecord();

    // Marks the record force-closed and force-closes its socket, if any: a
    // thread blocked on it returns, and unsent data is not waited for; a
    // thread waiting for room among its commands returns. Called by the core
    // under its lock, which guards the writes of m_clientSocket.
    void ForceClose() TQ_EXCLUDES(m_serviceLock);

    const CTqRef<CTqListenerCore> m_core;
    std::uint64_t m_id = 0;  // written by the connection thread before anyone reads it
    std::atomic<CTqCloseCause> m_closedFor{CTqCloseCause::kNone};
    CTqByteBudget m_budget;
    CTqBudgetHold m_nameHold;
    CTqTraffic m_traffic;
    // The core's list of every record alive, under the core's lock.
    CTqConnectionRecord* m_liveNext = nullptr;
    CTqConnectionRecord* m_livePrev = nullptr;

    CTqMutex m_serviceLock;
    std::condition_variable_any m_serviceEnded;  // waited on with m_serviceLock
    int m_inService TQ_GUARDED_BY(m_serviceLock) = 0;
    bool m_awaitingRoom TQ_GUARDED_BY(m_serviceLock) = false;  // the thread waits at the bound
    // What the end of a command posts while an event loop waits for room.
    int m_postBound TQ_GUARDED_BY(m_serviceLock) = 0;
    CTqEventLoop* m_postLoop TQ_GUARDED_BY(m_serviceLock) = nullptr;
    CTqEventLoop::CTask* m_postTask TQ_GUARDED_BY(m_serviceLock) = nullptr;
    Clock::time_point m_lastServiceEnd TQ_GUARDED_BY(m_serviceLock);
};

using CTqConnectionRef = CTqRef<CTqConnectionRecord>;

#endif
