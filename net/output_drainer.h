// The one thread of the process that sends queued output (net/output_queue.h)
// as sockets drain, and closes the sockets whose output has waited longer
// than their send time-out. It never blocks on a peer: every send is
// non-blocking, and a poller tells it which sockets have room. It runs for
// the life of the process once started, and is shared by every listener.
//
// Locks: m_lock guards the list of watched queues and is taken after a
// queue's lock (Adopt runs under it), never before, an annotated order: the
// drainer's thread takes the list out under m_lock and works on the queues
// without it.
#ifndef TARQUEN_NET_OUTPUT_DRAINER_H
#define TARQUEN_NET_OUTPUT_DRAINER_H

#include "base/mutex.h"
#include "base/ref_counted.h"
#include "net/output_queue.h"

class CTqOutputDrainer {
  public:
    // Starts the drainer's thread unless it runs. Returns 0, or the errno
    // value of the poller or the thread that could not be made (a later call
    // tries again). Thread safe.
    static int Start();
    // The drainer, or null before a Start succeeded. Thread safe.
    static CTqOutputDrainer* Running();

    // The poller on which queues watch their descriptors for room.
    int Poller() const { return m_poller; }

    // Keeps queue until it has nothing left to send. Thread safe.
    void Adopt(CTqRef<CTqOutputQueue> queue) TQ_EXCLUDES(m_lock);

  private:
    CTqOutputDrainer(int poller, int wakeUp);
    static void* Run(void* drainer);
    void Loop();
    // Lets drained queues go and closes overdue ones.
    void Sweep() TQ_EXCLUDES(m_lock);
    bool IsWatching() TQ_EXCLUDES(m_lock);

    const int m_poller;
    const int m_wakeUp;  // written when the first queue is adopted, so the wait gets a limit
    CTqMutex m_lock TQ_ACQUIRED_AFTER(CTqOutputQueue::m_lock);
    // The queues watched, linked through their m_nextWatched; each link
    // holds a reference.
    CTqOutputQueue* m_watched TQ_GUARDED_BY(m_lock) = nullptr;
};

#endif
