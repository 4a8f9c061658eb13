#include "net/socket_internal.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <utility>

#include "net/output_drainer.h"
#include "net/socket_ops.h"
#include "net/socket_state.h"
#include "net/tls_config.h"
#include "net/tls_session.h"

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
    return handle->AwaitReceivable(milliseconds);
}

const char* TqSocketPeerAddress(CBasicSocket* socket) {
    thread_local char text[INET6_ADDRSTRLEN];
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

bool TqIsIPAddress(const char* text) {
    TqSockAddress address;
    return TqSockParseAddress(text, 0, &address) == 0;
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
    int received = socket->Receive(bytes, size, MSG_DONTWAIT);
    // A closed object's Receive leaves errno as it was, which may be an
    // EAGAIN of this thread's: the closed socket must not read as "no data".
    if (received < 0 && !TqSocketIsOpen(socket)) errno = ESHUTDOWN;
    return received;
}

int TqListenOn(CBasicSocket* socket, const char* address, const char* service, int port,
               int backlog) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    if (state == nullptr) return ENOMEM;
    TqSockAddress local;
    int chosen = TqSockChoosePort(service, port);
    if (TqSockParseAddress(address != nullptr ? address : "0.0.0.0", chosen, &local) != 0) {
        return EINVAL;
    }
    int fd = -1;
    int error = TqSockOpenStream(local.Family(), &fd);
    if (error != 0) return error;
    error = TqSockBind(fd, local);
    if (error == 0) error = TqSockListen(fd, backlog);
    if (error != 0) {
        TqSockClose(fd);
        return error;
    }
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    if (handle == nullptr) return ENOMEM;
    state->Open(CTqSocketRef::Adopt(handle));
    return 0;
}

namespace {

// The handle of an open socket that speaks no TLS yet; else null, with
// *error ESHUTDOWN or EALREADY and the TLS error text set.
CTqSocketRef HandleBeforeTls(CBasicSocket* socket, int* error) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqSocketRef handle = state != nullptr ? state->Acquire() : CTqSocketRef();
    if (!handle) {
        TqTlsSetLastError("the socket is closed");
        *error = ESHUTDOWN;
        return CTqSocketRef();
    }
    if (handle->Tls() != nullptr) {
        TqTlsSetLastError("the socket speaks TLS already");
        *error = EALREADY;
        return CTqSocketRef();
    }
    return handle;
}

}  // namespace

int TqStartTls(CBasicSocket* socket, const CTqTlsConfig& config, const char* serverName,
               int writeWaitLimitMs) {
    int error = 0;
    CTqSocketRef handle = HandleBeforeTls(socket, &error);
    if (!handle) return error;
    CTqTlsSession* session = CTqTlsSession::Make(config, handle->Fd(), serverName);
    error = session != nullptr ? 0 : ENOMEM;
    if (error == 0) {
        session->SetWriteWaitLimit(writeWaitLimitMs);
        error = session->Handshake(config.HandshakeTimeoutMs());
    }
    if (error != 0) {
        delete session;
        socket->CloseDownSocket();
        return error;
    }
    handle->AttachTls(session);
    return 0;
}

int TqBeginTls(CBasicSocket* socket, const CTqTlsConfig& config, int writeWaitLimitMs) {
    int error = 0;
    CTqSocketRef handle = HandleBeforeTls(socket, &error);
    if (!handle) return error;
    CTqTlsSession* session = CTqTlsSession::Make(config, handle->Fd(), nullptr);
    if (session == nullptr) return ENOMEM;
    session->SetWriteWaitLimit(writeWaitLimitMs);
    handle->AttachTls(session);
    return 0;
}

int TqStepTls(CBasicSocket* socket, unsigned* waitFor) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqSocketRef handle = state != nullptr ? state->Acquire() : CTqSocketRef();
    if (!handle || handle->Tls() == nullptr) {
        TqTlsSetLastError("the socket is closed");
        return ESHUTDOWN;
    }
    TqTlsWants wants = TqTlsWants::kNothing;
    int error = handle->Tls()->HandshakeStep(&wants);
    *waitFor = wants == TqTlsWants::kWrite ? kTqWritable : kTqReadable;
    return error;
}

unsigned TqReadReadiness(CBasicSocket* socket) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqSocketRef handle = state != nullptr ? state->Acquire() : CTqSocketRef();
    CTqTlsSession* tls = handle ? handle->Tls() : nullptr;
    if (tls == nullptr) return kTqReadable;
    if (tls->HasBufferedInput()) return 0;
    return tls->ReadWants() == TqTlsWants::kWrite ? kTqReadable | kTqWritable : kTqReadable;
}

namespace {

// Runs describe on the socket's TLS session; text is "" without one.
template <typename Describe>
void DescribeTls(CBasicSocket* socket, char* text, Describe&& describe) {
    text[0] = '\0';
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqSocketRef handle = state != nullptr ? state->Acquire() : CTqSocketRef();
    if (handle && handle->Tls() != nullptr) describe(*handle->Tls());
}

}  // namespace

void TqSocketTlsDescription(CBasicSocket* socket, char* text, int size) {
    DescribeTls(socket, text, [&](CTqTlsSession& tls) { tls.Describe(text, size); });
}

void TqSocketTlsSubject(CBasicSocket* socket, char* text, int size) {
    DescribeTls(socket, text, [&](CTqTlsSession& tls) { tls.PeerSubject(text, size); });
}
