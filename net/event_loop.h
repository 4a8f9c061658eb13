// An event loop: one thread that waits on a poller and runs, one at a time,
// the handlers of the descriptors it watches, the tasks that other threads
// post to it and, when asked, a tick at an interval. Everything a loop runs
// runs on its thread; other threads hand it work through Post, never by
// touching what it owns.
//
// Locks: m_lock guards the posted tasks and is held only to add or take
// them; no handler or task runs under it.
#ifndef TARQUEN_NET_EVENT_LOOP_H
#define TARQUEN_NET_EVENT_LOOP_H

#include <chrono>
#include <cstddef>

#include "base/auto_reset_event.h"
#include "base/mutex.h"
#include "net/poll_events.h"

class CTqEventLoop {
  public:
    using Task = void (*)(void* context);

    // Work that other threads hand the loop: the caller owns the node, which
    // is queued at most once at a time (posting it again before it ran
    // changes nothing), and must stay valid until it has run.
    struct CTask {
        void (*run)(CTask* task);  // on the loop's thread; the loop's last touch of it
        CTask* next = nullptr;     // the loop's, under its lock
        bool posted = false;       // the loop's, under its lock
    };

    // A watched descriptor's handler: called on the loop's thread with what
    // the poller reported (kTqReadable, kTqWritable, kTqHangup of
    // net/socket_ops.h). The watch must stay valid while it is watched.
    struct CWatch {
        void (*handler)(void* context, unsigned events);
        void* context;
    };

    // A loop whose thread has a stack of stackBytes, running at once, and
    // runs tick(context) about every tickInterval (none for 0); null, with
    // *error its errno value, when the loop or its thread cannot be made.
    static CTqEventLoop* Start(std::size_t stackBytes, std::chrono::milliseconds tickInterval,
                               Task tick, void* context, int* error);
    // Ends the loop: the tasks posted before run, and what they post, then
    // its thread ends; returns once it has. Later calls return at once.
    // REQUIRES: not called on the loop's thread.
    void End() TQ_EXCLUDES(m_lock);
    ~CTqEventLoop();  // Ends it first

    CTqEventLoop(const CTqEventLoop&) = delete;
    CTqEventLoop& operator=(const CTqEventLoop&) = delete;

    // Runs task on the loop's thread soon, unless it waits to run already.
    // Never allocates. Thread safe.
    void Post(CTask* task) TQ_EXCLUDES(m_lock);

    // Watches fd for events (kTqReadable, kTqWritable), or, watched already
    // (registered), for these events instead. 0 or an errno value. Thread
    // safe; the handler may run on the loop before it returns.
    int Watch(int fd, unsigned events, CWatch* watch, bool registered);
    // Takes fd off the poller: no report of it is made after this returns on
    // the loop's thread. Thread safe.
    void Unwatch(int fd);

    // Whether the calling thread is this loop's.
    bool InLoop() const;

  private:
    CTqEventLoop(int poller, int wakeUp);
    static void* Run(void* loop);
    void Loop();
    // Runs what is posted; false once the loop is to end.
    bool RunPosted() TQ_EXCLUDES(m_lock);
    // Runs the tasks posted until now, if any (false: none), and tells
    // whether the loop is to end.
    bool RunPostedOnce(bool* ending) TQ_EXCLUDES(m_lock);
    int Wait() const;  // milliseconds until the next tick, -1 without one

    const int m_poller;
    const int m_wakeUp;
    CWatch m_wakeWatch;
    CTqMutex m_lock;
    CTask* m_posted TQ_GUARDED_BY(m_lock) = nullptr;  // in the order they came, reversed
    bool m_ending TQ_GUARDED_BY(m_lock) = false;
    bool m_ended TQ_GUARDED_BY(m_lock) = false;  // End has seen its thread end
    // Set before the thread starts; then the loop's thread's alone.
    std::chrono::milliseconds m_tickInterval{0};
    std::chrono::steady_clock::time_point m_nextTick;
    Task m_tick = nullptr;
    void* m_tickContext = nullptr;
    CTqAutoResetEvent m_threadEnded;  // signalled as the thread ends
};

#endif
