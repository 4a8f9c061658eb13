#include "listener/listener_core.h"

#include <cerrno>
#include <chrono>
#include <new>
#include <thread>

#include "base/thread_start.h"
#include "listener/connection.h"
#include "listener/connection_thread.h"
#include "listener/heap_text.h"
#include "value/allocator.h"

namespace {

constexpr auto kStopPause = std::chrono::milliseconds(500);

}  // namespace

CTqListenerCore::CTqListenerCore(CTqListener* owner)
    : m_owner(owner),
      m_connections(nullptr),
      m_serviceName(nullptr),
      m_port(0),
      m_acceptCallback(nullptr),
      m_shutdownCallback(nullptr),
      m_commandCallback(nullptr),
      m_context(nullptr),
      m_maxPayloadBytes(VxLimits().maxPayloadBytes),
      m_stopping(false),
      m_runningCallbacks(0) {}

CTqListenerCore::~CTqListenerCore() {
    VxFree(m_serviceName);
}

void CTqListenerCore::SetMaxPayloadBytes(int bytes) {
    if (bytes > 0) m_maxPayloadBytes.store(bytes, std::memory_order_relaxed);
}

VxLimits CTqListenerCore::Limits() const {
    VxLimits limits;
    limits.maxPayloadBytes = m_maxPayloadBytes.load(std::memory_order_relaxed);
    return limits;
}

int CTqListenerCore::Start(void* context, const char* serviceName, int port,
                           TqConnectionCallback acceptCallback,
                           TqConnectionCallback shutdownCallback,
                           TqCommandCallback commandCallback) {
    m_serviceName = TqCopyText(serviceName);
    m_port = port;
    m_acceptCallback = acceptCallback;
    m_shutdownCallback = shutdownCallback;
    m_commandCallback = commandCallback;
    m_context = context;
    m_listenSocket.Initialize();
    int error = m_listenSocket.CreateListeningSocket(m_serviceName, m_port);
    if (error != 0) return error;
    error = StartAcceptor();
    // A listener whose first acceptor could not start stays idle.
    if (error != 0) m_listenSocket.ForceCloseDownSocket();
    return error;
}

void CTqListenerCore::Stop() {
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    m_stopping = true;
    while (m_connections != nullptr) {
        auto* record = static_cast<CTqConnectionRecord*>(m_connections);
        record->ForceClose();
        UnlinkLocked(record);
    }
    m_listenSocket.ForceCloseDownSocket();
    std::this_thread::sleep_for(kStopPause);
    // Detached records start no callback; wait for those already running.
    while (m_runningCallbacks > 0) m_callbacksDone.wait(m_lock);
}

int CTqListenerCore::ListeningPort() {
    return m_listenSocket.GetLocalPort();
}

int CTqListenerCore::StartAcceptor() {
    auto* record = new (std::nothrow) CTqConnectionRecord(this, m_owner, m_context);
    if (record == nullptr) return ENOMEM;
    if (!AddConnection(record)) {
        record->Release();
        return ECANCELED;
    }
    // The thread takes over the record's first reference.
    int error = TqStartDetachedThread(ConnectionThread, record, kTqConnectionStackBytes);
    if (error != 0) {
        RemoveConnection(record);
        record->Release();
    }
    return error;
}

CBasicSocket* CTqListenerCore::AcceptClient(CTqConnectionRecord* record) {
    if (!IsAttached(record)) return nullptr;
    CBasicSocket* socket = m_listenSocket.AcceptConnection();
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    record->m_clientSocket = socket;
    return socket;
}

bool CTqListenerCore::AddConnection(CTqConnectionRecord* record) {
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    if (m_stopping) return false;
    record->m_next = m_connections;
    m_connections = record;
    return true;
}

void CTqListenerCore::RemoveConnection(CTqConnectionRecord* record) {
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    UnlinkLocked(record);
}

void CTqListenerCore::UnlinkLocked(CTqConnectionRecord* record) {
    CTqConnection** link = &m_connections;
    while (*link != nullptr && *link != record) link = &(*link)->m_next;
    if (*link != nullptr) *link = record->m_next;
    record->m_next = nullptr;
    record->m_listener = nullptr;
}

bool CTqListenerCore::IsAttached(CTqConnectionRecord* record) {
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    return record->m_listener != nullptr;
}

bool CTqListenerCore::BeginCallback(CTqConnectionRecord* record) {
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    if (record->m_listener == nullptr) return false;
    ++m_runningCallbacks;
    return true;
}

void CTqListenerCore::EndCallback() {
    CTqLockGuard<CTqRecursiveMutex> hold(m_lock);
    if (--m_runningCallbacks == 0) m_callbacksDone.notify_all();
}
