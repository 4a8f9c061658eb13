#include "net/socket_state.h"

#include <cerrno>
#include <new>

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
    CTqRef<CTqOutputQueue> output;
    {
        CTqLockGuard<CTqMutex> hold(m_handleLock);
        std::swap(m_handle, handle);
        std::swap(m_output, output);
        m_outputOpen = false;
    }
    ShutDown(std::move(handle), false);
    if (output) output->Shut();
}

void CTqSocketState::Close(bool force) {
    CTqSocketRef handle;
    CTqOutputQueue* output = nullptr;
    {
        CTqLockGuard<CTqMutex> hold(m_handleLock);
        std::swap(m_handle, handle);
        // The queue stays, for what it reports, but serves no socket any more.
        if (m_outputOpen) output = m_output.Get();
        m_outputOpen = false;
    }
    ShutDown(std::move(handle), force);
    if (output != nullptr) output->Shut();
}

int CTqSocketState::QueueOutput(int sendTimeoutMs) {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    if (!m_handle) return ESHUTDOWN;
    if (m_outputOpen) return EALREADY;
    auto* queue =
        new (std::nothrow) CTqOutputQueue(CTqSocketRef::Share(m_handle.Get()), sendTimeoutMs);
    if (queue == nullptr) return ENOMEM;
    m_output = CTqRef<CTqOutputQueue>::Adopt(queue);
    m_outputOpen = true;
    return 0;
}

CTqRef<CTqOutputQueue> CTqSocketState::Output() {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    return m_outputOpen ? CTqRef<CTqOutputQueue>::Share(m_output.Get()) : CTqRef<CTqOutputQueue>();
}

CTqRef<CTqOutputQueue> CTqSocketState::LastOutput() {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    return m_output ? CTqRef<CTqOutputQueue>::Share(m_output.Get()) : CTqRef<CTqOutputQueue>();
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
