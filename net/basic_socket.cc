#include "tarquen/basic_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <new>

#include "net/socket_ops.h"
#include "net/socket_state.h"

namespace {

constexpr int kListenBacklog = 5;

// The object is already marked closed when this runs; shutting down wakes
// calls blocked on the descriptor, and dropping the object's reference closes
// it once those calls have let go of it.
void CloseHandle(CTqSocketRef handle, bool force) {
    if (!handle) return;
    if (force) TqSockStopLingering(handle->Fd());
    TqSockShutdown(handle->Fd());
}

}  // namespace

CTqSocketRef CTqSocketState::Acquire() {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    return m_handle ? CTqSocketRef::Share(m_handle.Get()) : CTqSocketRef();
}

CTqSocketRef CTqSocketState::Exchange(CTqSocketRef handle) {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    std::swap(m_handle, handle);
    return handle;
}

bool CTqSocketState::IsOpen() {
    CTqLockGuard<CTqMutex> hold(m_handleLock);
    return bool(m_handle);
}

// Without memory for its state the object stays closed: opening it reports
// ENOMEM and every other call fails as on a closed socket.
CBasicSocket::CBasicSocket() : m_state(new (std::nothrow) CTqSocketState()) {}

CBasicSocket::~CBasicSocket() {
    CloseDownSocket();
    delete m_state;
}

void CBasicSocket::Initialize() {
    if (m_state != nullptr) m_state->Exchange(CTqSocketRef());
}

CBasicSocket* CBasicSocket::AcceptConnection() {
    if (m_state == nullptr) return nullptr;
    CTqSocketRef listening = m_state->Acquire();
    if (!listening) return nullptr;
    int fd = -1;
    {
        CTqLockGuard<CTqMutex> hold(m_state->m_receiveLock);
        if (TqSockAccept(listening->Fd(), &fd) != 0) return nullptr;
    }
    auto* connection = new (std::nothrow) CBasicSocket();
    CTqSocketHandle* handle = nullptr;
    if (connection != nullptr && connection->m_state != nullptr) {
        handle = CTqSocketHandle::Adopt(fd);
    } else {
        TqSockClose(fd);
    }
    if (handle == nullptr) {
        delete connection;
        errno = ENOMEM;
        return nullptr;
    }
    connection->m_state->Exchange(CTqSocketRef::Adopt(handle));
    return connection;
}

int CBasicSocket::ConnectToServer(const char* host, const char* service, int port) {
    CloseDownSocket();
    if (m_state == nullptr) return ENOMEM;
    int fd = -1;
    int error = TqSockOpenStream(&fd);
    if (error != 0) return error;
    in_addr address;
    error = TqSockResolveIPv4(host, &address);
    if (error == 0) error = TqSockConnect(fd, address, TqSockChoosePort(service, port));
    if (error != 0) {
        TqSockClose(fd);
        return error;
    }
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    if (handle == nullptr) return ENOMEM;
    m_state->Exchange(CTqSocketRef::Adopt(handle));
    return 0;
}

int CBasicSocket::CreateListeningSocket(const char* service, int port) {
    if (m_state == nullptr) return ENOMEM;
    int chosen = TqSockChoosePort(service, port);
    int fd = -1;
    int error = TqSockOpenStream(&fd);
    if (error != 0) return error;
    error = TqSockBindAndListen(fd, chosen, kListenBacklog);
    if (error != 0) {
        TqSockClose(fd);
        return error;
    }
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    if (handle == nullptr) return ENOMEM;
    CTqLockGuard<CTqMutex> hold(m_state->m_sendLock);
    CloseHandle(m_state->Exchange(CTqSocketRef::Adopt(handle)), false);
    return 0;
}

int CBasicSocket::Send(const char* buffer, int length, int flags) {
    if (m_state == nullptr) return -1;
    CTqSocketRef socket = m_state->Acquire();
    if (!socket) return -1;
    CTqLockGuard<CTqMutex> hold(m_state->m_sendLock);
    return TqSockSend(socket->Fd(), buffer, length, flags);
}

int CBasicSocket::Receive(char* buffer, int length, int flags) {
    if (m_state == nullptr) return -1;
    CTqSocketRef socket = m_state->Acquire();
    if (!socket) return -1;
    CTqLockGuard<CTqMutex> hold(m_state->m_receiveLock);
    return TqSockReceive(socket->Fd(), buffer, length, flags);
}

int CBasicSocket::GetLastError() {
    return errno;
}

void CBasicSocket::CloseDownSocket() {
    if (m_state == nullptr) return;
    CTqLockGuard<CTqMutex> hold(m_state->m_sendLock);
    CloseHandle(m_state->Exchange(CTqSocketRef()), false);
}

void CBasicSocket::ForceCloseDownSocket() {
    if (m_state == nullptr) return;
    CloseHandle(m_state->Exchange(CTqSocketRef()), true);
}

int CBasicSocket::SetSockOpt(int option, const char* value, int length, int level) {
    if (m_state == nullptr) return -1;
    CTqSocketRef socket = m_state->Acquire();
    if (!socket) return -1;
    return TqSockSetOption(socket->Fd(), level, option, value, length);
}

int CBasicSocket::GetLocalPort() {
    if (m_state == nullptr) return 0;
    CTqSocketRef socket = m_state->Acquire();
    return socket ? TqSockLocalPort(socket->Fd()) : 0;
}
