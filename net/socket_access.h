// What the framing needs of a CBasicSocket beyond its public members.
#ifndef TARQUEN_NET_SOCKET_ACCESS_H
#define TARQUEN_NET_SOCKET_ACCESS_H

#include <mutex>

#include "tarquen/basic_socket.h"

class CTqSocketAccess {
  public:
    // Held by a sender for the whole of one frame, so that frames sent by
    // several threads on one socket never interleave. Taken before the send
    // lock, never inside it.
    static std::mutex& FrameLock(CBasicSocket& socket) { return socket.m_frameLock; }

    // Whether the object holds a socket now. Thread safe; the answer may be
    // stale at once, but a socket once closed stays closed until reopened.
    static bool IsOpen(CBasicSocket& socket) {
        std::lock_guard<std::mutex> hold(socket.m_handleLock);
        return socket.m_handle != nullptr;
    }
};

#endif
