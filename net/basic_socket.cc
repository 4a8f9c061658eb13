/*
 * Implements a socket object over a shared state that holds the current descriptor handle. Opening
 * calls build a descriptor, wrap it in a handle and give that to the state; calls that use the
 * socket borrow a counted reference first. That reference keeps the descriptor number valid until
 * the call ends, even if another thread closes the object meanwhile.
 */
#include "tarquen/basic_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "net/socket_internal.h"
#include "net/socket_ops.h"
#include "net/socket_state.h"

// Without memory for its state the object stays closed: opening it reports
// ENOMEM and every other call fails as on a closed socket.
CBasicSocket::CBasicSocket() : m_state(new (std::nothrow) CTqSocketState()) {}

CBasicSocket::~CBasicSocket() {
    CloseDownSocket();
    delete m_state;
}

void CBasicSocket::Initialize() {
    if (m_state != nullptr) m_state->Close(false);
}

// Returns a new object that the caller owns, or null when the listening socket is closed, accept
// fails or memory is out.
CBasicSocket* CBasicSocket::AcceptConnection() {
    if (m_state == nullptr) return nullptr;
    CTqSocketRef listening = m_state->Acquire();
    if (!listening) return nullptr;
    int fd = -1;
    if (m_state->Accept(listening->Fd(), &fd) != 0) return nullptr;
    auto* connection = new (std::nothrow) CBasicSocket();
    CTqSocketHandle* handle = nullptr;
    if (connection != nullptr && connection->m_state != nullptr) {
        // Adopt closes fd itself when it fails, so only the other branch closes it here; a second
        // close could hit a number already reused by another thread.
        handle = CTqSocketHandle::Adopt(fd);
    } else {
        TqSockClose(fd);
    }
    if (handle == nullptr) {
        delete connection;
        // Set after the delete and the close, since either may change errno.
        errno = ENOMEM;
        return nullptr;
    }
    connection->m_state->Open(CTqSocketRef::Adopt(handle));
    return connection;
}

int CBasicSocket::ConnectToServer(const char* host, const char* service, int port) {
    // The old socket goes first, so a failed connect leaves the object closed.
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
    m_state->Open(CTqSocketRef::Adopt(handle));
    return 0;
}

int CBasicSocket::CreateListeningSocket(const char* service, int port) {
    // The null address listens on every local address. Unlike ConnectToServer, a failure keeps the
    // socket already held.
    return TqListenOn(this, nullptr, service, port, SOMAXCONN);
}

int CBasicSocket::Send(const char* buffer, int length, int flags) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    if (m_state == nullptr) return -1;
    CTqSocketRef socket = m_state->Acquire();
    if (!socket) return -1;
    // If the object was closed during the send, dropping this reference closes the descriptor; the
    // handle's destructor preserves errno, so GetLastError still reports the send's error.
    return m_state->Send(socket->Fd(), buffer, length, flags);
}

int CBasicSocket::Receive(char* buffer, int length, int flags) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    if (m_state == nullptr) return -1;
    CTqSocketRef socket = m_state->Acquire();
    if (!socket) return -1;
    return m_state->Receive(socket->Fd(), buffer, length, flags);
}

int CBasicSocket::GetLastError() {
    // errno is per thread, so ask on the thread whose call failed, before another call overwrites
    // it.
    return errno;
}

void CBasicSocket::CloseDownSocket() {
    if (m_state != nullptr) m_state->Close(false);
}

void CBasicSocket::ForceCloseDownSocket() {
    if (m_state != nullptr) m_state->Close(true);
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
    // 0 means no port: the object is closed or has no state.
    return socket ? TqSockLocalPort(socket->Fd()) : 0;
}
