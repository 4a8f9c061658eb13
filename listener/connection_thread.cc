#include "listener/connection_thread.h"

#include <sys/socket.h>

#include <cstdio>

#include "listener/connection.h"
#include "listener/heap_text.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"
#include "listener/worker_pool.h"
#include "framing/framing.h"

namespace {

// Unsent data is waited for up to this long when the connection closes.
constexpr int kLingerSeconds = 60;

void CallHost(TqConnectionCallback callback, CTqConnectionRecord* record) {
    CTqRunningCallback running(record->Core(), record);
    if (running.IsRunning()) callback(record);
}

void SetLinger(CBasicSocket* socket) {
    linger option{1, kLingerSeconds};
    socket->SetSockOpt(SO_LINGER, reinterpret_cast<const char*>(&option), int(sizeof option),
                       SOL_SOCKET);
}

// The hello is [client number, client name]; see message_parts.h for parts
// of the wrong kind.
void TakeHello(CTqConnectionRecord* record, CTqData* hello) {
    data_any* message = hello->GetOrnDataPtr();
    record->m_clientNumber = TqIntPart(message, 0);
    record->m_clientName = TqCopyText(TqTextPart(message, 1));
}

void ServeClient(CTqConnectionRecord* record, CBasicSocket* socket) {
    CTqListenerCore* core = record->Core();
    SetLinger(socket);
    std::snprintf(record->m_peerAddress, sizeof record->m_peerAddress, "%s",
                  socket->GetPeerAddress());
    CTqData* data = new CTqData();
    TqReadSomeData(data, socket, core->Limits());
    if (!data->IsEmpty()) {
        TakeHello(record, data);
        CallHost(core->AcceptCallback(), record);
        for (;;) {
            TqReadSomeData(data, socket, core->Limits());
            if (data->IsEmpty()) break;
            DispatchRequest(record, data);
            data = new CTqData();
        }
    }
    if (record->IsActive()) CallHost(core->ShutdownCallback(), record);
    delete data;
    socket->CloseDownSocket();
}

void Serve(CTqConnectionRecord* record) {
    CTqListenerCore* core = record->Core();
    CBasicSocket* socket = core->AcceptClient(record);
    if (socket == nullptr) return;
    if (!record->IsActive()) {
        socket->CloseDownSocket();
        return;
    }
    // The next acceptor; when it cannot start, this client is still served.
    if (core->IsAttached(record)) core->StartAcceptor();
    ServeClient(record, socket);
}

}  // namespace

void* ConnectionThread(void* argument) {
    auto* record = static_cast<CTqConnectionRecord*>(argument);
    Serve(record);
    record->Core()->RemoveConnection(record);
    record->Release();
    return nullptr;
}
