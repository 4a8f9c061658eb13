#include "net/socket_watch.h"

#include <cerrno>

#include "net/socket_handle.h"
#include "net/socket_ops.h"
#include "net/socket_state.h"

CTqSocketWatch::CTqSocketWatch(void (*handler)(void* context, unsigned events), void* context)
    : m_watch{handler, context} {}

CTqSocketWatch::~CTqSocketWatch() {
    Stop();
}

int CTqSocketWatch::Start(CTqEventLoop* loop, CBasicSocket* socket, unsigned events) {
    CTqSocketState* state = CTqSocketAccess::State(*socket);
    CTqSocketRef handle = state != nullptr ? state->Acquire() : CTqSocketRef();
    if (!handle) return ESHUTDOWN;
    if (int error = TqSockSetNonBlocking(handle->Fd()); error != 0) return error;
    m_handle = std::move(handle);
    m_loop = loop;
    int error = loop->Watch(m_handle->Fd(), events, &m_watch, false);
    if (error != 0) {
        m_handle = CTqSocketRef();
        m_loop = nullptr;
    }
    return error;
}

int CTqSocketWatch::Change(unsigned events) {
    if (!m_handle) return ESHUTDOWN;
    return m_loop->Watch(m_handle->Fd(), events, &m_watch, true);
}

void CTqSocketWatch::Stop() {
    if (!m_handle) return;
    m_loop->Unwatch(m_handle->Fd());
    m_handle = CTqSocketRef();
    m_loop = nullptr;
}
