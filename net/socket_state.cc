/*
 * Lets several threads use one socket while another replaces or closes it. A caller takes a
 * counted reference with Acquire, passes its Fd to Accept, Receive or Send, and keeps the
 * reference until the call returns, so that the descriptor number cannot be reused meanwhile. Open
 * and Close swap the handle out under m_handleLock and shut it down after that lock is released.
 */
#include "net/socket_state.h"

#include "net/socket_ops.h"

namespace {

// Shutting down wakes calls blocked on the descriptor; dropping handle closes
// it once those calls have let go of it.
void ShutDown(CTqSocketRef handle, bool force) {
    // Empty when nothing was open, as on a first Open or a second Close.
    if (!handle) return;
    if (force) TqSockStopLingering(handle->Fd());
    TqSockShutdown(handle->Fd());
}

}  // namespace

CTqSocketRef CTqSocketState::Acquire() {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    return m_handle ? CTqSocketRef::Share(m_handle.Get()) : CTqSocketRef();
}

void CTqSocketState::Open(CTqSocketRef handle) {
    m_sendTimedOut.store(false);
    {
        CTqLockGuard<CTqMutex> hold(m_handleLock);
        std::swap(m_handle, handle);
    }
    ShutDown(std::move(handle), false);
}

void CTqSocketState::Close(bool force) {
    CTqSocketRef handle;
    {
        CTqLockGuard<CTqMutex> hold(m_handleLock);
        std::swap(m_handle, handle);
    }
    ShutDown(std::move(handle), force);
}

bool CTqSocketState::IsOpen() {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    return bool(m_handle);
}

int CTqSocketState::Accept(int listeningFd, int* accepted) {
    CTqLockGuard<CTqMutex> hold(m_receiveLock);
    return TqSockAccept(listeningFd, accepted);
}

int CTqSocketState::Receive(int fd, char* buffer, int length, int flags) {
    CTqLockGuard<CTqMutex> hold(m_receiveLock);
    return TqSockReceive(fd, buffer, length, flags);
}

int CTqSocketState::Send(int fd, const char* buffer, int length, int flags) {
    CTqLockGuard<CTqMutex> hold(m_sendLock);
    return TqSockSend(fd, buffer, length, flags);
}
