#include "net/socket_handle.h"

#include <sys/socket.h>

#include <cerrno>
#include <new>

#include "net/socket_ops.h"

CTqSocketHandle* CTqSocketHandle::Adopt(int fd) {
    CTqSocketHandle* handle = new (std::nothrow) CTqSocketHandle(fd);
    if (handle == nullptr) TqSockClose(fd);
    return handle;
}

CTqSocketHandle::~CTqSocketHandle() {
    int saved = errno;
    delete Tls();
    TqSockClose(m_fd);
    errno = saved;
}

int CTqSocketHandle::Receive(char* buffer, int length, int flags) {
    CTqTlsSession* tls = Tls();
    if (tls == nullptr) return TqSockReceive(m_fd, buffer, length, flags);
    return tls->Receive(buffer, length, (flags & MSG_DONTWAIT) == 0);
}

int CTqSocketHandle::Send(const char* buffer, int length, int flags) {
    CTqTlsSession* tls = Tls();
    if (tls == nullptr) return TqSockSend(m_fd, buffer, length, flags);
    return tls->Send(buffer, length, (flags & MSG_DONTWAIT) == 0);
}

int CTqSocketHandle::SendNow(const char* buffer, int length, TqTlsWants* wants) {
    CTqTlsSession* tls = Tls();
    if (tls != nullptr) return tls->WriteNow(buffer, length, wants);
    *wants = TqTlsWants::kWrite;
    return TqSockSendNow(m_fd, buffer, length);
}

int CTqSocketHandle::AwaitReceivable(int milliseconds) {
    CTqTlsSession* tls = Tls();
    if (tls == nullptr) return TqSockWaitReady(m_fd, false, milliseconds);
    if (tls->HasBufferedInput()) return 0;
    return TqSockWaitReady(m_fd, tls->ReadWants() == TqTlsWants::kWrite, milliseconds);
}
