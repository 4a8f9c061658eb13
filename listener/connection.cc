#include "listener/connection.h"

#include <utility>

#include "listener/listener_core.h"
#include "value/allocator.h"

CTqConnectionRecord::CTqConnectionRecord(CTqListenerCore* core, CTqListener* listener,
                                         void* context)
    : m_core(CTqRef<CTqListenerCore>::Share(core)),
      m_budget(core->ConnectionShare(), core->Budget()) {
    m_clientSocket = nullptr;
    m_next = nullptr;
    m_listener = listener;
    m_forceClosed.store(0);
    m_clientName = nullptr;
    m_clientNumber = -1;
    m_context = context;
    m_peerAddress[0] = '\0';
    core->AddLive(this);
}

CTqConnectionRecord::~CTqConnectionRecord() {
    m_core->RemoveLive(this);
    // Deleting the socket object closes a socket still open; records are
    // released on connection and worker threads, never on the host's.
    delete m_clientSocket;
    VxFree(m_clientName);
}

void CTqConnectionRecord::BeginService() {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    ++m_inService;
}

void CTqConnectionRecord::EndService() {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    --m_inService;
    m_lastServiceEnd = Clock::now();
    if (m_awaitingRoom) m_serviceEnded.notify_all();
    if (m_postLoop != nullptr && m_inService < m_postBound) {
        std::exchange(m_postLoop, nullptr)->Post(m_postTask);
    }
}

int CTqConnectionRecord::CommandsInService() {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    return m_inService;
}

CTqConnectionRecord::Clock::time_point CTqConnectionRecord::LastServiceEnd() {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    return m_lastServiceEnd;
}

bool CTqConnectionRecord::AwaitServiceRoom(int bound) {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    // Tells EndService that a notify is needed. With bound 2 and 2 in service, the next EndService
    // leaves 1 and the wait ends.
    m_awaitingRoom = true;
    while (m_inService >= bound && IsActive()) m_serviceEnded.wait(m_serviceLock);
    m_awaitingRoom = false;
    return IsActive();
}

bool CTqConnectionRecord::HasServiceRoomOrPost(int bound, CTqEventLoop* loop,
                                               CTqEventLoop::CTask* task) {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    if (m_inService < bound) return true;
    m_postBound = bound;
    m_postLoop = loop;
    m_postTask = task;
    return false;
}

void CTqConnectionRecord::ForgetServicePost() {
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    m_postLoop = nullptr;
}

void CTqConnectionRecord::CloseFor(CTqCloseCause cause) {
    CTqCloseCause none = CTqCloseCause::kNone;
    // Succeeds only while the cause is kNone; set before the socket closes, so the thread that
    // this wakes finds it.
    m_closedFor.compare_exchange_strong(none, cause);
    if (m_clientSocket != nullptr) m_clientSocket->ForceCloseDownSocket();
}

void CTqConnectionRecord::ForceClose() {
    m_forceClosed.store(1);
    if (m_clientSocket != nullptr) m_clientSocket->ForceCloseDownSocket();
    // Locking after the flag is set keeps the notify from falling between a waiter's check of
    // IsActive and its wait, where it would be lost.
    CTqLockGuard<CTqMutex> hold(m_serviceLock);
    m_serviceEnded.notify_all();
}
