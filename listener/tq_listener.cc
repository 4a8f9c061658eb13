#include "tarquen/tq_listener.h"

#include <cerrno>
#include <new>

#include "listener/close_cause.h"
#include "listener/listener_core.h"
#include "listener/worker_pool.h"

// Without memory for its core the listener stays idle for good: Startup
// reports ENOMEM and the rest does nothing.
CTqListener::CTqListener() : m_core(new (std::nothrow) CTqListenerCore(this)) {}

CTqListener::~CTqListener() {
    if (m_core == nullptr) return;
    // Stop needs the core alive, so Release, which gives up this object's hold on it, comes last.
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
    // Without a core the answer is 0, not an error code, since the result is a port number.
    return m_core == nullptr ? 0 : m_core->ListeningPort();
}

int CTqListener::SetBindAddress(const char* address) {
    return m_core == nullptr ? ENOMEM : m_core->SetBindAddress(address);
}

void CTqListener::SetListenBacklog(int backlog) {
    if (m_core != nullptr) m_core->SetListenBacklog(backlog);
}

int CTqListener::SetEngine(int engine) {
    return m_core == nullptr ? ENOMEM : m_core->SetEngine(engine);
}

void CTqListener::SetEventLoops(int loops) {
    if (m_core != nullptr) m_core->SetEventLoops(loops);
}

void CTqListener::SetInlineCommands(bool inlineCommands) {
    if (m_core != nullptr) m_core->Settings().SetInlineCommands(inlineCommands);
}

void CTqListener::SetMaxPayloadBytes(int bytes) {
    if (m_core != nullptr) m_core->Settings().SetMaxPayloadBytes(bytes);
}

void CTqListener::SetMemoryBudgetBytes(long long bytes) {
    if (m_core != nullptr) m_core->SetMemoryBudgetBytes(bytes);
}

void CTqListener::SetMemoryShareBytes(long long bytes) {
    if (m_core != nullptr) m_core->SetConnectionShare(bytes);
}

void CTqListener::SetMaxCommandsInService(int commands) {
    if (m_core != nullptr) m_core->Settings().SetMaxCommandsInService(commands);
}

void CTqListener::SetMaxQueuedOutputBytes(long long bytes) {
    if (m_core != nullptr) m_core->Settings().SetMaxQueuedOutputBytes(bytes);
}

void CTqListener::SetSendTimeout(int milliseconds) {
    if (m_core != nullptr) m_core->Settings().SetSendTimeoutMs(milliseconds);
}

void CTqListener::SetIdleTimeout(int milliseconds) {
    if (m_core != nullptr) m_core->Settings().SetIdleTimeoutMs(milliseconds);
}

void CTqListener::SetFrameTimeout(int milliseconds) {
    if (m_core != nullptr) m_core->Settings().SetFrameTimeoutMs(milliseconds);
}

void CTqListener::SetLogHook(TqLogCallback hook) {
    if (m_core != nullptr) m_core->Settings().SetLogHook(hook);
}

void CTqListener::SetWorkerShare(int workers) {
    if (m_core != nullptr) m_core->Settings().SetMaxWorkers(workers);
}

void CTqListener::GetMetrics(TqListenerMetrics* metrics) {
    if (m_core != nullptr) {
        m_core->GetMetrics(metrics);
    } else {
        *metrics = TqListenerMetrics{};
    }
}

const char* CTqListener::CloseReasonName(int reason) {
    if (reason < 0 || reason >= tqCloseReasons) return "";
    return TqCloseCauseText(CTqCloseCause(reason + 1));
}

// The cap belongs to the process-wide pool, so it affects every listener and takes effect even
// without a core. The leading :: picks the free function; without it the method would call itself.
void CTqListener::SetMaxWorkers(int workers) {
    ::SetMaxWorkers(workers);
}
