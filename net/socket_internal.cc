#include "net/socket_internal.h"

#include <netinet/in.h>

#include <cerrno>

#include "net/socket_ops.h"
#include "net/socket_state.h"

namespace {

bool IsRetryableSendError(int code) {
    return code == EWOULDBLOCK || code == EAGAIN || code == EINTR;
}

}  // namespace

int TqSendWhole(CBasicSocket* socket, const char* bytes, int size) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ESHUTDOWN;
    CTqLockGuard<CTqMutex> wholeSend(state->m_wholeSendLock);
    int sent = 0;
    while (sent < size) {
        int result = socket->Send(bytes + sent, size - sent, 0);
        if (result > 0) {
            sent += result;
            continue;
        }
        if (result == 0 || !state->IsOpen()) return ESHUTDOWN;
        int code = socket->GetLastError();
        if (!IsRetryableSendError(code)) return code;
    }
    return 0;
}

bool TqSocketIsOpen(CBasicSocket* socket) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    return state != nullptr && state->IsOpen();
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
