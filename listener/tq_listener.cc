#include "tarquen/tq_listener.h"

#include <cerrno>
#include <new>

#include "listener/listener_core.h"

// Without memory for its core the listener stays idle for good: Startup
// reports ENOMEM and the rest does nothing.
CTqListener::CTqListener() : m_core(new (std::nothrow) CTqListenerCore(this)) {}

CTqListener::~CTqListener() {
    if (m_core == nullptr) return;
    m_core->Stop();
    m_core->Release();
}

int CTqListener::Startup(void* context, const char* serviceName, int port,
                         TqConnectionCallback acceptCallback, TqConnectionCallback shutdownCallback,
                         TqCommandCallback commandCallback) {
    if (m_core == nullptr) return ENOMEM;
    return m_core->Start(context, serviceName, port, acceptCallback, shutdownCallback,
                         commandCallback);
}

int CTqListener::GetListeningPort() {
    return m_core == nullptr ? 0 : m_core->ListeningPort();
}

void CTqListener::SetMaxPayloadBytes(int bytes) {
    if (m_core != nullptr) m_core->SetMaxPayloadBytes(bytes);
}
