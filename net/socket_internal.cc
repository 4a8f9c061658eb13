#include "net/socket_internal.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>

#include "net/socket_ops.h"
#include "net/socket_state.h"

namespace {

bool IsWouldBlock(int code) {
    return code == EWOULDBLOCK || code == EAGAIN;
}

// Waits for room to send. Progress is what the peer acknowledges: a wait
// that ends without room but with fewer bytes unacknowledged than before goes
// on, since a slow reader frees room only in large steps. Returns 0 when there
// is room (or the socket failed: the next send tells), ETIMEDOUT when the
// peer took nothing for the whole time-out, ESHUTDOWN when closed.
int AwaitRoom(CTqSocketState* state, int milliseconds) {
    CTqSocketRef handle = state->Acquire();
    if (!handle) return ESHUTDOWN;
    int unacknowledged = TqSockUnacknowledgedBytes(handle->Fd());
    for (;;) {
        int error = TqSockWaitReady(handle->Fd(), true, milliseconds);
        if (error != ETIMEDOUT) return error;
        int now = TqSockUnacknowledgedBytes(handle->Fd());
        if (now < 0 || now >= unacknowledged) return ETIMEDOUT;
        unacknowledged = now;
    }
}

}  // namespace

int TqSendWhole(CBasicSocket* socket, const char* bytes, int size) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ESHUTDOWN;
    CTqLockGuard<CTqMutex> wholeSend(state->m_wholeSendLock);
    const int timeout = state->SendTimeout();
    // With a time-out the sends never block; the waits for room are bounded.
    const int flags = timeout > 0 ? MSG_DONTWAIT : 0;
    int sent = 0;
    while (sent < size) {
        int result = socket->Send(bytes + sent, size - sent, flags);
        if (result > 0) {
            sent += result;
            continue;
        }
        if (result == 0 || !state->IsOpen()) return ESHUTDOWN;
        int code = socket->GetLastError();
        if (IsWouldBlock(code) && timeout > 0) code = AwaitRoom(state, timeout);
        if (code == ETIMEDOUT) {
            state->MarkSendTimedOut();
            state->Close(true);
            return ETIMEDOUT;
        }
        if (code != 0 && code != EINTR && !IsWouldBlock(code)) return code;
    }
    return 0;
}

void TqSetSendTimeout(CBasicSocket* socket, int milliseconds) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state != nullptr) state->SetSendTimeout(milliseconds);
}

bool TqSocketSendTimedOut(CBasicSocket* socket) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    return state != nullptr && state->SendTimedOut();
}

bool TqSocketIsOpen(CBasicSocket* socket) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    return state != nullptr && state->IsOpen();
}

int TqAwaitReadable(CBasicSocket* socket, int milliseconds) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ESHUTDOWN;
    CTqSocketRef handle = state->Acquire();
    if (!handle) return ESHUTDOWN;
    return TqSockWaitReady(handle->Fd(), false, milliseconds);
}

const char* TqSocketPeerAddress(CBasicSocket* socket) {
    thread_local char text[INET_ADDRSTRLEN];
    text[0] = '\0';
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return text;
    CTqSocketRef handle = state->Acquire();
    if (handle) TqSockPeerAddress(handle->Fd(), text, sizeof text);
    return text;
}

bool TqIsIPv4Address(const char* text) {
    in_addr address;
    return TqSockParseIPv4(text, &address) == 0;
}

int TqListenOn(CBasicSocket* socket, const char* address, const char* service, int port,
               int backlog) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ENOMEM;
    in_addr local;
    local.s_addr = htonl(INADDR_ANY);
    if (address != nullptr && TqSockParseIPv4(address, &local) != 0) return EINVAL;
    int chosen = TqSockChoosePort(service, port);
    int fd = -1;
    int error = TqSockOpenStream(&fd);
    if (error != 0) return error;
    error = TqSockBindAndListen(fd, local, chosen, backlog);
    if (error != 0) {
        TqSockClose(fd);
        return error;
    }
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    if (handle == nullptr) return ENOMEM;
    state->Open(CTqSocketRef::Adopt(handle));
    return 0;
}
