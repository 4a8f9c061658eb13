// What a server's socket has to send and its peer has not taken yet. A send
// goes out at once as far as the socket has room; the rest waits here, whole
// frames in order, and the output drainer (net/output_drainer.h) sends it as
// the socket drains. So no thread ever waits on a peer to send, and a frame
// is never interleaved with another. Output that has waited longer than the
// send time-out, whether the peer took nothing or only a trickle, closes the
// socket: it is shut down (so its reader returns) and the output dropped.
//
// Lifetime: the socket's state holds one reference from TqQueueOutput until
// the socket is closed (Shut), the drainer one while it watches the queue.
// The queue holds the descriptor's handle until it is shut, and never closes
// the descriptor with lingering on, so its last release never waits.
//
// Locks: m_lock, taken before the drainer's lock and nothing else, guards
// the chunks, the counts and the flags; sends are made under it, never
// blocking. Waiters for room wait on m_drained with it.
#ifndef TARQUEN_NET_OUTPUT_QUEUE_H
#define TARQUEN_NET_OUTPUT_QUEUE_H

#include <chrono>
#include <condition_variable>
#include <cstdint>

#include "base/byte_budget.h"
#include "base/mutex.h"
#include "base/ref_counted.h"
#include "net/socket_handle.h"

// Releases bytes that a send handed over, once they are sent or dropped (the
// same type as socket_internal.h's).
using TqReleaseBytes = void (*)(void* bytes);

class CTqOutputQueue : public CTqRefCounted<CTqOutputQueue> {
  public:
    using Clock = std::chrono::steady_clock;

    // A queue that sends on handle's descriptor; output waiting longer than
    // sendTimeoutMs (0: no limit) closes it. One reference, the caller's.
    CTqOutputQueue(CTqSocketRef handle, int sendTimeoutMs);

    // Sends bytes[0, size) after everything queued, as one unit, handing
    // them over: they are released with release (and hold given back) once
    // sent or dropped. Returns 0 when sent or queued; otherwise nothing more
    // of them goes out and: ESHUTDOWN once shut, ETIMEDOUT once the time-out
    // closed it, ENOMEM when the rest could not be queued (the socket is then
    // shut down: part of a frame went out), or the send's errno value (the
    // socket is then shut down too). Thread safe; never blocks.
    int Send(void* bytes, int size, TqReleaseBytes release, CTqBudgetHold hold) TQ_EXCLUDES(m_lock);

    // Bytes queued and not yet sent. Thread safe.
    std::int64_t QueuedBytes() TQ_EXCLUDES(m_lock);
    // Waits while more than bytes are queued. True once at most bytes are,
    // false once the queue is shut. Thread safe.
    bool AwaitAtMost(std::int64_t bytes) TQ_EXCLUDES(m_lock);
    // True once output waited longer than the time-out and closed the socket.
    bool TimedOut() TQ_EXCLUDES(m_lock);
    // Bytes that were queued and dropped when the queue was shut.
    std::int64_t DroppedBytes() TQ_EXCLUDES(m_lock);

    // Drops what is queued, lets the descriptor go and refuses later sends
    // (ESHUTDOWN); wakes every waiter. For the socket's close. Thread safe.
    void Shut() TQ_EXCLUDES(m_lock);

    // For the drainer. Sends what the socket takes now; returns true when
    // output is left (the socket is then watched again).
    bool Drain() TQ_EXCLUDES(m_lock);
    // True, and the drainer lets the queue go, when nothing waits in it; the
    // descriptor is then no longer watched.
    bool Unwatch(int poller) TQ_EXCLUDES(m_lock);
    // Closes the socket when the oldest output has waited longer than the
    // time-out at now.
    void CloseIfOverdue(Clock::time_point now) TQ_EXCLUDES(m_lock);

  private:
    friend class CTqRefCounted<CTqOutputQueue>;
    friend class CTqOutputDrainer;
    struct CChunk;

    ~CTqOutputQueue();

    // Sends from bytes until done or the socket is full; returns what went
    // out, or -1 with *error set when the send failed.
    int SendNowLocked(const char* bytes, int size, int* error) TQ_REQUIRES(m_lock);
    bool Append(void* bytes, int size, int sent, TqReleaseBytes release, CTqBudgetHold hold)
        TQ_REQUIRES(m_lock);
    // Asks the drainer to send when the socket has room.
    void WatchLocked() TQ_REQUIRES(m_lock);
    // Shuts the socket down, drops the output and refuses later sends with
    // error; turns lingering off first when abort.
    void CloseLocked(int error, bool abort) TQ_REQUIRES(m_lock);
    void DropChunksLocked() TQ_REQUIRES(m_lock);

    const int m_sendTimeoutMs;
    CTqMutex m_lock;
    std::condition_variable_any m_drained;  // waited on with m_lock
    CTqSocketRef m_handle TQ_GUARDED_BY(m_lock);
    CChunk* m_head TQ_GUARDED_BY(m_lock) = nullptr;
    CChunk* m_tail TQ_GUARDED_BY(m_lock) = nullptr;
    std::int64_t m_queued TQ_GUARDED_BY(m_lock) = 0;
    std::int64_t m_dropped TQ_GUARDED_BY(m_lock) = 0;
    int m_error TQ_GUARDED_BY(m_lock) = 0;            // why later sends fail; 0 while open
    bool m_watched TQ_GUARDED_BY(m_lock) = false;     // the drainer holds a reference
    bool m_registered TQ_GUARDED_BY(m_lock) = false;  // the descriptor is on the poller
    bool m_pending TQ_GUARDED_BY(m_lock) = false;     // armed: output waits for room
    int m_waiters TQ_GUARDED_BY(m_lock) = 0;
    // The drainer's list of watched queues, under the drainer's lock.
    CTqOutputQueue* m_nextWatched = nullptr;
};

#endif
