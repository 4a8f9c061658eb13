#include "listener/connection.h"

#include "listener/listener_core.h"
#include "value/allocator.h"

CTqConnectionRecord::CTqConnectionRecord(CTqListenerCore* core, CTqListener* listener,
                                         void* context)
    : m_core(CTqRef<CTqListenerCore>::Share(core)) {
    m_clientSocket = nullptr;
    m_next = nullptr;
    m_listener = listener;
    m_forceClosed.store(0);
    m_clientName = nullptr;
    m_clientNumber = -1;
    m_context = context;
    m_peerAddress[0] = '\0';
}

CTqConnectionRecord::~CTqConnectionRecord() {
    // Deleting the socket object closes a socket still open; records are
    // released on connection and worker threads, never on the host's.
    delete m_clientSocket;
    VxFree(m_clientName);
}

void CTqConnectionRecord::ForceClose() {
    m_forceClosed.store(1);
    if (m_clientSocket != nullptr) m_clientSocket->ForceCloseDownSocket();
}
