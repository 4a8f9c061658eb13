#include "listener/connection_thread.h"

#include <sys/socket.h>

#include <cstdio>
#include <memory>

#include "data/data_access.h"
#include "framing/framing.h"
#include "listener/connection.h"
#include "listener/heap_text.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"
#include "listener/worker_pool.h"
#include "net/socket_internal.h"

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

// The next message as a heap object, empty when the connection is over.
std::unique_ptr<CTqData> ReadRequest(CTqConnectionRecord* record, CBasicSocket* socket) {
    auto message = std::make_unique<CTqData>();
    int error = 0;
    CTqDataAccess::Adopt(*message, TqReadDelivered(socket, &error, record->Core()->Limits()));
    return message;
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
                  TqSocketPeerAddress(socket));
    std::unique_ptr<CTqData> hello = ReadRequest(record, socket);
    if (!hello->IsEmpty()) {
        TakeHello(record, hello.get());
        CallHost(core->AcceptCallback(), record);
        for (;;) {
            std::unique_ptr<CTqData> request = ReadRequest(record, socket);
            if (request->IsEmpty()) break;
            DispatchRequest(CTqConnectionRef::Share(record), std::move(request));
        }
    }
    if (record->IsActive()) CallHost(core->ShutdownCallback(), record);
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
    CTqConnectionRef record = CTqConnectionRef::Adopt(static_cast<CTqConnectionRecord*>(argument));
    Serve(record.Get());
    record->Core()->RemoveConnection(record.Get());
    return nullptr;
}
