#include "tarquen/basic_socket.h"

#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "net/socket_internal.h"
#include "net/socket_ops.h"
#include "net/socket_state.h"
#include "net/tls_config.h"
#include "tarquen/tls_context.h"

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

namespace {

// Opens a socket of address's family, connects it and puts it into state.
int OpenConnected(CTqSocketState* state, const TqSockAddress& address) {
    int fd = -1;
    int error = TqSockOpenStream(address.Family(), &fd);
    if (error != 0) return error;
    error = TqSockConnect(fd, address);
    if (error != 0) {
        TqSockClose(fd);
        return error;
    }
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    if (handle == nullptr) return ENOMEM;
    state->Open(CTqSocketRef::Adopt(handle));
    return 0;
}

}  // namespace

int CBasicSocket::ConnectToServer(const char* host, const char* service, int port) {
    CloseDownSocket();
    if (m_state == nullptr) return ENOMEM;
    TqSockAddressList addresses;
    int error = TqSockResolve(host, TqSockChoosePort(service, port), &addresses);
    for (int i = 0; error == 0 && i < addresses.count; ++i) {
        error = OpenConnected(m_state, addresses.addresses[i]);
        if (error == 0) return 0;
        if (i + 1 < addresses.count) error = 0;  // the next address may answer
    }
    return error;
}

int CBasicSocket::ConnectToUnixSocket(const char* path) {
    CloseDownSocket();
    if (m_state == nullptr) return ENOMEM;
    TqSockAddress address;
    int error = TqSockUnixAddress(path, &address);
    return error != 0 ? error : OpenConnected(m_state, address);
}

int CBasicSocket::StartTls(CTqTlsContext* tls, const char* serverName) {
    const CTqTlsConfig* config = tls != nullptr ? CTqTlsContextAccess::Config(*tls) : nullptr;
    if (config == nullptr || config->IsServer() || serverName == nullptr) {
        TqTlsSetLastError("StartTls needs a TLS context loaded for a client, and a server name");
        CloseDownSocket();
        return EINVAL;
    }
    return TqStartTls(this, *config, serverName, 0);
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
    return m_state->Send(*socket.Get(), buffer, length, flags);
}

int CBasicSocket::Receive(char* buffer, int length, int flags) {
    if (length < 0) {
        errno = EINVAL;
        return -1;
    }
    if (m_state == nullptr) return -1;
    CTqSocketRef socket = m_state->Acquire();
    if (!socket) return -1;
    return m_state->Receive(*socket.Get(), buffer, length, flags);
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
