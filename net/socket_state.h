// What a CBasicSocket holds, behind the object's one pointer so that the
// exported class's layout stays fixed: the descriptor's handle and the locks
// that order the calls on it.
//
// Locks: m_handleLock guards m_handle and is held for a few instructions,
// never across a socket call. m_receiveLock serialises accept and receive,
// m_sendLock single sends and CloseDownSocket. m_wholeSendLock is held for the
// whole of one TqSendWhole and taken before m_sendLock, never inside it.
#ifndef TARQUEN_NET_SOCKET_STATE_H
#define TARQUEN_NET_SOCKET_STATE_H

#include "base/mutex.h"
#include "net/socket_handle.h"
#include "tarquen/basic_socket.h"

class CTqSocketState {
  public:
    CTqSocketState() = default;  // closed
    CTqSocketState(const CTqSocketState&) = delete;
    CTqSocketState& operator=(const CTqSocketState&) = delete;

    // A new reference to the open descriptor, or an empty one when closed.
    CTqSocketRef Acquire() TQ_EXCLUDES(m_handleLock);
    // Puts handle in place of the current one and returns the old one (or an
    // empty reference); the caller closes what it gets back.
    CTqSocketRef Exchange(CTqSocketRef handle) TQ_EXCLUDES(m_handleLock);
    bool IsOpen() TQ_EXCLUDES(m_handleLock);

    CTqMutex m_receiveLock;
    CTqMutex m_sendLock;
    CTqMutex m_wholeSendLock;

  private:
    CTqMutex m_handleLock;
    CTqSocketRef m_handle TQ_GUARDED_BY(m_handleLock);  // empty when closed
};

// The module's way to a socket's state. The state is null only when memory
// ran out as the object was made: such an object stays closed.
class CTqSocketAccess {
  public:
    static CTqSocketState* State(CBasicSocket& socket) { return socket.m_state; }
};

#endif
