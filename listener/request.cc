#include "listener/request.h"

#include <cerrno>
#include <cstring>
#include <utility>

#include "data/data_access.h"
#include "framing/framing.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"
#include "listener/tree_bytes.h"
#include "net/socket_internal.h"

namespace {

// Elements of the command header that the listener writes.
constexpr int kHeaderPeerAddress = 3;
constexpr int kHeaderReplyNumber = 4;
constexpr int kHeaderClientName = 5;
constexpr int kHeaderClientNumber = 6;
// Seven slots, as the highest index is 6. FilledHeaderBytes sizes its charge by this, so a new
// element with a higher index must raise it.
constexpr int kHeaderFilledSize = kHeaderClientNumber + 1;

// What the copy of header takes once filled in: the copy, room for seven
// slots, and the two texts the listener writes.
std::int64_t FilledHeaderBytes(data_any* header, CTqConnectionRecord* connection) {
    // strlen must not be given null, so a client without a name counts as empty text.
    const char* name = connection->m_clientName != nullptr ? connection->m_clientName : "";
    return TqTreeBytes(header) + kHeaderFilledSize * std::int64_t(sizeof(data_any*)) +
           TqStringBytes(std::int64_t(std::strlen(connection->m_peerAddress))) +
           TqStringBytes(std::int64_t(std::strlen(name)));
}

// Stores value (null: it could not be made) in slot index of *header, growing
// it as needed. False when memory ran out; nothing is lost, *header is still
// the caller's.
bool Put(data_any** header, int index, data_any* value) {
    if (value == nullptr) return false;
    data_any* written = VxTryWriteArray(*header, index, value);
    if (written == nullptr) {
        VxTaskFreeData(value);
        return false;
    }
    *header = written;
    return true;
}

// A copy of the header the client sent (an array, or empty for none) with
// elements 6, 4, 3 and 5 set to the client number, the reply number, the peer
// address and the client name. Null when memory ran out; nothing is kept then.
data_any* FilledHeader(data_any* sent, CTqConnectionRecord* connection, int replyNumber) {
    data_any* header = nullptr;
    if (sent == nullptr) {
        header = VxTryNewArray(kHeaderFilledSize);
    } else if (!VxTryTaskCopyData(sent, &header)) {
        return nullptr;
    }
    const char* name = connection->m_clientName != nullptr ? connection->m_clientName : "";
    if (header == nullptr ||
        !Put(&header, kHeaderClientNumber, VxTryFromInt(connection->m_clientNumber)) ||
        !Put(&header, kHeaderReplyNumber, VxTryFromInt(replyNumber)) ||
        !Put(&header, kHeaderPeerAddress, VxTryNewString(-1, connection->m_peerAddress)) ||
        !Put(&header, kHeaderClientName, VxTryNewString(-1, name))) {
        VxTaskFreeData(header);
        return nullptr;
    }
    return header;
}

// Drops a command that cannot be served and closes its connection, so that
// its client does not wait for an answer that will never come.
void DropCommand(CTqConnectionRecord* connection, int replyNumber, CTqCloseCause cause) {
    connection->Core()->CountDroppedCommand();
    connection->Core()->Log(TqCloseCauseLevel(cause),
                            "connection %llu: command with reply number %d dropped: %s; "
                            "connection closed",
                            static_cast<unsigned long long>(connection->Id()), replyNumber,
                            TqCloseCauseText(cause));
    connection->CloseFor(cause);
}

const char* SendFailure(int error) {
    switch (error) {
        case ESHUTDOWN:
            return "connection closed";
        case ETIMEDOUT:
            return "send time-out; connection closed";
        case ENOMEM:
            return "out of memory; connection closed";
        default:
            return std::strerror(error);
    }
}

// Sends [87, replyTag, result], encoded in place: the response array only
// lends its slots. Returns 0, ENOMEM when the frame cannot be made, or the
// send's error.
int SendEncoded(CTqConnectionRecord* connection, CBasicSocket* socket, CTqData* replyTag,
                CTqData* result) {
    data_any* response = VxTryNewArray(3);
    if (response == nullptr) return ENOMEM;
    data_any** slots = VxAsArray(response)->slots;
    slots[0] = VxImmediate(kTqResponseCode);
    slots[1] = replyTag->GetOrnDataPtr();
    slots[2] = result != nullptr ? result->GetOrnDataPtr() : nullptr;
    int frameBytes = 0;
    int error =
        TqTrySendValue(socket, response, kTqResponseCode, connection->Budget(), &frameBytes);
    VxFreeBlock(response);
    if (error == 0) connection->Traffic().Sent(frameBytes);
    return error;
}

// What became of a callback's answer (CTqRequest::deferral).
enum CTqDeferral {
    kAnsweredByResult = 0,
    kDeferredInCallback,  // DeferResponse was called; the callback still runs
    kDeferredToHost,      // the callback returned; the host owns the request
    kCompletedInCallback  // answered by Complete before the callback returned
};

// The request whose command callback runs on this thread, if any.
thread_local CTqRequest* t_inCallback = nullptr;

CTqData* CallCommandCallback(CTqRequest* request, int commandCode) {
    CTqRequest* outer = std::exchange(t_inCallback, request);
    int outValue = 0;
    CTqConnectionRecord* connection = request->connection.Get();
    CTqData* result = connection->Core()->CommandCallback()(
        connection, commandCode, request->commandData.Get(), &request->header, &outValue);
    t_inCallback = outer;
    return result;
}

}  // namespace

// Takes over value, and counts as one command in service until the destructor runs.
CTqRequest::CTqRequest(CTqConnectionRef record, data_any* value, CTqBudgetHold held)
    : connection(std::move(record)), held(std::move(held)) {
    CTqDataAccess::Adopt(message, value);
    connection->BeginService();
}

CTqRequest::CTqRequest(CTqConnectionRef record, data_any* value, CTqBudgetHold held, Job job,
                       void* context)
    : connection(std::move(record)), job(job), jobContext(context), held(std::move(held)) {
    CTqDataAccess::Adopt(message, value);
}

CTqRequest::~CTqRequest() {
    if (job == nullptr) connection->EndService();
}

void ServeRequest(std::unique_ptr<CTqRequest> request) {
    if (request->job != nullptr) {
        request->job(request.get());
        return;
    }
    CTqConnectionRecord* connection = request->connection.Get();
    CTqListenerCore* core = connection->Core();
    CTqRunningCallback running(core, connection);
    if (!running.IsRunning()) return;
    // The request owns every part; the lent views never release them. A
    // command that is not an array reads as empty, so its parts are absent.
    data_any* command = TqArrayPart(request->message.GetOrnDataPtr(), 2);
    request->replyTag.Show(TqArrayPart(request->message.GetOrnDataPtr(), 1));
    request->commandData.Show(TqAnyPart(command, 2));
    int commandCode = TqIntPart(command, 0);
    int replyNumber = TqIntPart(request->replyTag.Get()->GetOrnDataPtr(), 1);

    std::int64_t headerBytes = FilledHeaderBytes(TqArrayPart(command, 1), connection);
    if (!connection->Budget()->TryTake(headerBytes)) {
        DropCommand(connection, replyNumber, CTqCloseCause::kMemoryBudget);
        return;
    }
    request->headerHeld = CTqBudgetHold(connection->Budget(), headerBytes);
    data_any* filled = FilledHeader(TqArrayPart(command, 1), connection, replyNumber);
    if (filled == nullptr) {
        DropCommand(connection, replyNumber, CTqCloseCause::kOutOfMemory);
        return;
    }
    CTqDataAccess::Adopt(request->header, filled);

    std::unique_ptr<CTqData> result(CallCommandCallback(request.get(), commandCode));
    running.End();
    if (request->deferral.load(std::memory_order_relaxed) == kAnsweredByResult) {
        SendResponse(connection, request->replyTag.Get(), result.get());
        return;
    }
    // Deferred: the host owns the request from now on, unless its Complete
    // came first and has answered already.
    int expected = kDeferredInCallback;
    if (request->deferral.compare_exchange_strong(expected, kDeferredToHost,
                                                  std::memory_order_acq_rel)) {
        request.release();
    }
}

CTqDeferredResponse* CTqListener::DeferResponse() {
    CTqRequest* request = t_inCallback;
    if (request == nullptr || request->deferral.load(std::memory_order_relaxed) != 0) {
        return nullptr;
    }
    request->deferral.store(kDeferredInCallback, std::memory_order_relaxed);
    return request;
}

void CTqDeferredResponse::Complete(CTqData* result) {
    auto* request = static_cast<CTqRequest*>(this);
    std::unique_ptr<CTqData> answer(result);
    SendResponse(request->connection.Get(), request->replyTag.Get(), answer.get());
    // Before its callback returned, the worker releases it when it does.
    int expected = kDeferredInCallback;
    if (!request->deferral.compare_exchange_strong(expected, kCompletedInCallback,
                                                   std::memory_order_acq_rel)) {
        delete request;
    }
}

void SendResponse(CTqConnectionRecord* connection, CTqData* replyTag, CTqData* result) {
    CBasicSocket* socket = connection->m_clientSocket;
    int error = ESHUTDOWN;
    if (socket != nullptr && TqSocketIsOpen(socket)) {
        error = SendEncoded(connection, socket, replyTag, result);
    }
    if (error != 0) {
        connection->Core()->CountDroppedResponse();
        connection->Core()->Log(error == ENOMEM ? tqLogError : tqLogWarning,
                                "connection %llu: response with reply number %d dropped: %s",
                                static_cast<unsigned long long>(connection->Id()),
                                TqIntPart(replyTag->GetOrnDataPtr(), 1), SendFailure(error));
    }
    // Its client would wait for the answer for ever.
    if (error == ENOMEM) connection->CloseFor(CTqCloseCause::kOutOfMemory);
}
