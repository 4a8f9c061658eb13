#include "net/socket_internal.h"

#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "net/output_drainer.h"
#include "net/socket_ops.h"
#include "net/socket_state.h"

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
        if (code != EINTR && code != EWOULDBLOCK && code != EAGAIN) return code;
    }
    return 0;
}

int TqQueueOutput(CBasicSocket* socket, int sendTimeoutMs) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ESHUTDOWN;
    int error = CTqOutputDrainer::Start();
    return error != 0 ? error : state->QueueOutput(sendTimeoutMs);
}

int TqStartOutputDrainer() {
    return CTqOutputDrainer::Start();
}

int TqSendOwned(CBasicSocket* socket, void* bytes, int size, TqReleaseBytes release,
                CTqBudgetHold hold) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqRef<CTqOutputQueue> output = state != nullptr ? state->Output() : CTqRef<CTqOutputQueue>();
    if (output) return output->Send(bytes, size, release, std::move(hold));
    int error = TqSendWhole(socket, static_cast<const char*>(bytes), size);
    release(bytes);
    return error;
}

long long TqQueuedOutputBytes(CBasicSocket* socket) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqRef<CTqOutputQueue> output = state != nullptr ? state->Output() : CTqRef<CTqOutputQueue>();
    return output ? output->QueuedBytes() : 0;
}

bool TqAwaitQueuedOutputAtMost(CBasicSocket* socket, long long bytes) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return false;
    CTqRef<CTqOutputQueue> output = state->Output();
    return output ? output->AwaitAtMost(bytes) : state->IsOpen();
}

bool TqSocketSendTimedOut(CBasicSocket* socket, long long* dropped) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqRef<CTqOutputQueue> output =
        state != nullptr ? state->LastOutput() : CTqRef<CTqOutputQueue>();
    if (dropped != nullptr) *dropped = output ? output->DroppedBytes() : 0;
    return output && output->TimedOut();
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

int TqSocketPeerPort(CBasicSocket* socket) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return 0;
    CTqSocketRef handle = state->Acquire();
    return handle ? TqSockPeerPort(handle->Fd()) : 0;
}

bool TqIsIPv4Address(const char* text) {
    in_addr address;
    return TqSockParseIPv4(text, &address) == 0;
}

int TqServicePort(const char* service) {
    return TqSockServicePort(service, "tcp");
}

int TqMaxListenBacklog() {
    return SOMAXCONN;
}

int TqSetLingerSeconds(CBasicSocket* socket, int seconds) {
    linger option{1, seconds};
    return socket->SetSockOpt(SO_LINGER, reinterpret_cast<const char*>(&option), int(sizeof option),
                              SOL_SOCKET);
}

int TqReceiveNow(CBasicSocket* socket, char* bytes, int size) {
    return socket->Receive(bytes, size, MSG_DONTWAIT);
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
