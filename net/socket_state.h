// What a CBasicSocket holds, behind the object's one pointer so that the
// exported class's layout stays fixed: the descriptor's handle, the locks that
// order the calls on it, and a server socket's output queue.
//
// Locks: m_handleLock guards m_handle and m_output and is held for a few
// instructions, never across a socket call. m_receiveLock serialises accept
// and receive, m_sendLock single sends. m_wholeSendLock is held for the whole
// of one TqSendWhole and taken before m_sendLock and m_handleLock, never
// inside them. Closing takes m_handleLock and then the output queue's lock,
// so it never waits for a send or receive.
#ifndef TARQUEN_NET_SOCKET_STATE_H
#define TARQUEN_NET_SOCKET_STATE_H

#include "base/mutex.h"
#include "net/output_queue.h"
#include "net/socket_handle.h"
#include "tarquen/basic_socket.h"

class CTqSocketState {
  public:
    CTqSocketState() = default;  // closed
    CTqSocketState(const CTqSocketState&) = delete;
    CTqSocketState& operator=(const CTqSocketState&) = delete;

    // A new reference to the open descriptor, or an empty one when closed.
    CTqSocketRef Acquire() TQ_EXCLUDES(m_handleLock);
    // Puts handle in place of the current one; a socket held before is
    // closed as Close(false) closes it. A new socket has no output queue.
    void Open(CTqSocketRef handle) TQ_EXCLUDES(m_handleLock);
    // Marks the object closed at once and shuts the socket down, so that a
    // call blocked on it in another thread returns, and drops its queued
    // output; the descriptor is closed when the last call using it lets go.
    // force turns lingering off first, so the close never waits for unsent
    // data. Waits for no other call.
    void Close(bool force) TQ_EXCLUDES(m_handleLock);
    bool IsOpen() TQ_EXCLUDES(m_handleLock);

    // One accept, receive or send call on fd under the side's lock, as the
    // functions of net/socket_ops.h make them.
    int Accept(int listeningFd, int* accepted) TQ_EXCLUDES(m_receiveLock);
    int Receive(int fd, char* buffer, int length, int flags) TQ_EXCLUDES(m_receiveLock);
    int Send(int fd, const char* buffer, int length, int flags) TQ_EXCLUDES(m_sendLock);

    // Gives the open socket an output queue whose output may wait at most
    // sendTimeoutMs (0: no limit). Returns 0, ESHUTDOWN when closed, ENOMEM,
    // or EALREADY when it has one.
    int QueueOutput(int sendTimeoutMs) TQ_EXCLUDES(m_handleLock);
    // A new reference to the output queue, or an empty one when there is
    // none (a client socket) or the socket is closed.
    CTqRef<CTqOutputQueue> Output() TQ_EXCLUDES(m_handleLock);
    // The queue of the last socket that had one, after it closed too; for
    // what it timed out or dropped.
    CTqRef<CTqOutputQueue> LastOutput() TQ_EXCLUDES(m_handleLock);

    CTqMutex m_wholeSendLock TQ_ACQUIRED_BEFORE(m_sendLock, m_handleLock);

  private:
    CTqMutex m_receiveLock;
    CTqMutex m_sendLock;
    CTqMutex m_handleLock;
    CTqSocketRef m_handle TQ_GUARDED_BY(m_handleLock);  // empty when closed
    CTqRef<CTqOutputQueue> m_output TQ_GUARDED_BY(m_handleLock);
    bool m_outputOpen TQ_GUARDED_BY(m_handleLock) = false;  // m_output serves m_handle
};

// The module's way to a socket's state. The state is null only when memory
// ran out as the object was made: such an object stays closed.
class CTqSocketAccess {
  public:
    static CTqSocketState* State(CBasicSocket& socket) { return socket.m_state; }
};

#endif
