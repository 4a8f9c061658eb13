// The commands that wait for their turn in a listener object's exchange, as
// data: each holds the listener's deferred response and the parts its
// callback was given, none holds a thread. They are served in turn across
// connections: the next command is the oldest of the connection whose turn
// has come, so one connection with many commands waiting puts at most one of
// them ahead of another connection's first.
//
// One command at a time is in the exchange: the worker whose command finds
// the exchange free serves it and every command that waits after it (see
// Push and Next), so at most one thread per object waits for answers.
//
// Thread safe. Its lock is a leaf.
#ifndef TARQUEN_AUTOMATION_COMMAND_QUEUE_H
#define TARQUEN_AUTOMATION_COMMAND_QUEUE_H

#include "base/mutex.h"
#include "tarquen/tq_listener.h"

// One command waiting for its exchange. data and header are lent by the
// listener until response is completed.
struct CTqPendingCommand {
    CTqDeferredResponse* response;
    CTqConnection* connection;
    int code;
    CTqData* data;
    CTqData* header;
    CTqPendingCommand* next = nullptr;  // the queue's
};

class CTqCommandQueue {
  public:
    CTqCommandQueue() = default;
    ~CTqCommandQueue();  // REQUIRES: nothing waits
    CTqCommandQueue(const CTqCommandQueue&) = delete;
    CTqCommandQueue& operator=(const CTqCommandQueue&) = delete;

    // Adds command (the queue takes it). Returns true when the exchange was
    // free: the caller has taken it and serves commands from Next until it
    // gives null. False when another thread serves, which will serve this
    // one too; or when memory ran out (*failed true, command not taken).
    bool Push(CTqPendingCommand* command, bool* failed) TQ_EXCLUDES(m_lock);

    // For the thread that holds the exchange: the next command to serve (the
    // caller owns it), or null, and the exchange is free again, when none
    // waits.
    CTqPendingCommand* Next() TQ_EXCLUDES(m_lock);

    // Commands waiting now, over every connection.
    int Waiting() TQ_EXCLUDES(m_lock);

  private:
    // The commands of one connection, oldest first; the lanes form a ring in
    // the order their turns come.
    struct CLane {
        CTqConnection* connection;
        CTqPendingCommand* head = nullptr;
        CTqPendingCommand* tail = nullptr;
        CLane* next = nullptr;
    };

    CLane* LaneOfLocked(CTqConnection* connection) TQ_REQUIRES(m_lock);

    CTqMutex m_lock;
    CLane* m_turn TQ_GUARDED_BY(m_lock) = nullptr;  // whose turn is next; null when none waits
    CLane* m_last TQ_GUARDED_BY(m_lock) = nullptr;  // the lane before m_turn in the ring
    int m_waiting TQ_GUARDED_BY(m_lock) = 0;
    bool m_serving TQ_GUARDED_BY(m_lock) = false;  // a thread holds the exchange
};

#endif
