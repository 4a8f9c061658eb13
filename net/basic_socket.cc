#include "tarquen/basic_socket.h"

#include <netinet/in.h>

#include <cerrno>
#include <new>

#include "net/socket_handle.h"
#include "net/socket_ops.h"

namespace {
constexpr int kListenBacklog = 5;
}  // namespace

CBasicSocket::CBasicSocket() {
    Initialize();
}

CBasicSocket::~CBasicSocket() {
    CloseDownSocket();
}

void CBasicSocket::Initialize() {
    std::lock_guard<std::mutex> hold(m_handleLock);
    m_handle = nullptr;
}

CTqSocketHandle* CBasicSocket::AcquireHandle() {
    std::lock_guard<std::mutex> hold(m_handleLock);
    if (m_handle != nullptr) m_handle->AddRef();
    return m_handle;
}

CTqSocketHandle* CBasicSocket::ExchangeHandle(CTqSocketHandle* handle) {
    std::lock_guard<std::mutex> hold(m_handleLock);
    CTqSocketHandle* old = m_handle;
    m_handle = handle;
    return old;
}

// The object is already marked closed when this runs; shutting down wakes
// calls blocked on the descriptor, and dropping the object's reference closes
// it once those calls have let go of it.
void CBasicSocket::CloseHandle(CTqSocketHandle* handle, bool force) {
    if (handle == nullptr) return;
    if (force) TqSockStopLingering(handle->Fd());
    TqSockShutdown(handle->Fd());
    handle->Release();
}

CBasicSocket* CBasicSocket::AcceptConnection() {
    CTqSocketRef listening(AcquireHandle());
    if (!listening) return nullptr;
    int fd = -1;
    {
        std::lock_guard<std::mutex> hold(m_receiveLock);
        if (TqSockAccept(listening.Fd(), &fd) != 0) return nullptr;
    }
    CBasicSocket* connection = new (std::nothrow) CBasicSocket();
    CTqSocketHandle* handle = connection != nullptr ? CTqSocketHandle::Adopt(fd) : nullptr;
    if (handle == nullptr) {
        if (connection == nullptr) TqSockClose(fd);
        delete connection;
        errno = ENOMEM;
        return nullptr;
    }
    connection->ExchangeHandle(handle);
    return connection;
}

int CBasicSocket::ConnectToServer(const char* host, const char* service, int port) {
    CloseDownSocket();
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
    ExchangeHandle(handle);
    return 0;
}

int CBasicSocket::CreateListeningSocket(const char* service, int port) {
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
    std::lock_guard<std::mutex> hold(m_sendLock);
    CloseHandle(ExchangeHandle(handle), false);
    return 0;
}

int CBasicSocket::Send(const char* buffer, int length, int flags) {
    CTqSocketRef socket(AcquireHandle());
    if (!socket) return -1;
    std::lock_guard<std::mutex> hold(m_sendLock);
    return TqSockSend(socket.Fd(), buffer, length, flags);
}

int CBasicSocket::Receive(char* buffer, int length, int flags) {
    CTqSocketRef socket(AcquireHandle());
    if (!socket) return -1;
    std::lock_guard<std::mutex> hold(m_receiveLock);
    return TqSockReceive(socket.Fd(), buffer, length, flags);
}

int CBasicSocket::GetLastError() {
    return errno;
}

void CBasicSocket::CloseDownSocket() {
    std::lock_guard<std::mutex> hold(m_sendLock);
    CloseHandle(ExchangeHandle(nullptr), false);
}

void CBasicSocket::ForceCloseDownSocket() {
    CloseHandle(ExchangeHandle(nullptr), true);
}

int CBasicSocket::SetSockOpt(int option, const char* value, int length, int level) {
    CTqSocketRef socket(AcquireHandle());
    if (!socket) return -1;
    return TqSockSetOption(socket.Fd(), level, option, value, length);
}

const char* CBasicSocket::GetPeerAddress() {
    thread_local char text[INET_ADDRSTRLEN];
    text[0] = '\0';
    CTqSocketRef socket(AcquireHandle());
    if (socket) TqSockPeerAddress(socket.Fd(), text, sizeof text);
    return text;
}

int CBasicSocket::GetLocalPort() {
    CTqSocketRef socket(AcquireHandle());
    return socket ? TqSockLocalPort(socket.Fd()) : 0;
}
