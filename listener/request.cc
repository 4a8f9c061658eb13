/*
 * Serves one client command on behalf of the connection that sent it, from parsed message to
 * response. ServeRequest picks the message apart, pays for a private copy of the header out of the
 * listener's budget, fills that copy in, runs the host's command callback and passes its result to
 * SendResponse. The CTqRequest owns the message throughout, and its lifetime marks the command as
 * in service on the connection.
 */
#include "listener/request.h"

#include <cerrno>
#include <cstring>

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

// A copy of the command's header when that is an array, else an empty object.
std::unique_ptr<CTqData> CopyHeader(data_any* command) {
    auto header = std::make_unique<CTqData>();
    CTqDataAccess::Adopt(*header, VxTaskCopyData(TqArrayPart(command, 1)));
    return header;
}

// Writes elements 3 to 6 of the copy, so the callback sees the listener's values there whatever
// the client sent. Index 6 comes first, so the array needs its full length from the first write.
void FillHeader(CTqData* header, CTqConnectionRecord* connection, int replyNumber) {
    header->AddDataToArray(kHeaderClientNumber, connection->m_clientNumber);
    header->AddDataToArray(kHeaderReplyNumber, replyNumber);
    header->AddDataToArray(kHeaderPeerAddress, connection->m_peerAddress);
    header->AddDataToArray(kHeaderClientName, connection->m_clientName);
}

const char* SendFailure(int error) {
    switch (error) {
        case ESHUTDOWN:
            return "connection closed";
        case ETIMEDOUT:
            return "send time-out; connection closed";
        default:
            return std::strerror(error);
    }
}

}  // namespace

// Takes over value, and counts as one command in service until the destructor runs.
CTqRequest::CTqRequest(CTqConnectionRef record, data_any* value, CTqBudgetHold held)
    : connection(std::move(record)), held(std::move(held)) {
    CTqDataAccess::Adopt(message, value);
    connection->BeginService();
}

// The members are destroyed after this body, so the connection reference is still held during the
// call.
CTqRequest::~CTqRequest() {
    connection->EndService();
}

// Message element 1 is the reply tag, with the reply number at its index 1. Element 2 is the
// command: code, header, data. The request is owned here, so each return path ends its service.
void ServeRequest(std::unique_ptr<CTqRequest> request) {
    CTqConnectionRecord* connection = request->connection.Get();
    CTqListenerCore* core = connection->Core();
    CTqRunningCallback running(core, connection);
    if (!running.IsRunning()) return;
    // The request owns every part; the lent views below never release them.
    // A command that is not an array reads as empty, so its parts are absent.
    data_any* command = TqArrayPart(request->message.GetOrnDataPtr(), 2);
    CTqLentData replyTag(TqArrayPart(request->message.GetOrnDataPtr(), 1));
    CTqLentData commandData(TqAnyPart(command, 2));
    int commandCode = TqIntPart(command, 0);
    int replyNumber = TqIntPart(replyTag.Get()->GetOrnDataPtr(), 1);

    std::int64_t headerBytes = FilledHeaderBytes(TqArrayPart(command, 1), connection);
    // Charged before the copy is made, so a header that does not fit the budget is never
    // duplicated.
    if (!core->Budget()->TryTake(headerBytes)) {
        core->Log(tqLogWarning,
                  "connection %llu: command with reply number %d dropped: memory budget "
                  "exhausted; connection closed",
                  static_cast<unsigned long long>(connection->Id()), replyNumber);
        connection->CloseFor(CTqCloseCause::kMemoryBudget);
        return;
    }
    // Declared before header and so destroyed after it: the hold outlasts the copy it pays for.
    CTqBudgetHold headerHeld(core->Budget(), headerBytes);
    std::unique_ptr<CTqData> header = CopyHeader(command);
    FillHeader(header.get(), connection, replyNumber);

    int outValue = 0;
    std::unique_ptr<CTqData> result(core->CommandCallback()(
        connection, commandCode, commandData.Get(), header.get(), &outValue));
    // Ended before sending, so Stop waits for the host's callback but not for a client that is
    // slow to read.
    running.End();
    SendResponse(connection, replyTag.Get(), result.get());
}

void SendResponse(CTqConnectionRecord* connection, CTqData* replyTag, CTqData* result) {
    CBasicSocket* socket = connection->m_clientSocket;
    // Stands when the socket is absent or closed, so a response that was never tried is logged as
    // "connection closed".
    int error = ESHUTDOWN;
    if (socket != nullptr && TqSocketIsOpen(socket)) {
        data_any* response = VxNewArray(3);
        data_any** slots = VxAsArray(response)->slots;
        slots[0] = VxImmediate(kTqResponseCode);
        // The tag and result still belong to the caller, so only the array block is freed below;
        // releasing the whole tree would free them twice.
        slots[1] = replyTag->GetOrnDataPtr();
        slots[2] = result != nullptr ? result->GetOrnDataPtr() : nullptr;
        error = TqSendValue(socket, response, kTqResponseCode, connection->Core()->Budget());
        VxFreeBlock(response);  // its slots were only lent
    }
    if (error != 0) {
        connection->Core()->Log(tqLogWarning,
                                "connection %llu: response with reply number %d dropped: %s",
                                static_cast<unsigned long long>(connection->Id()),
                                TqIntPart(replyTag->GetOrnDataPtr(), 1), SendFailure(error));
    }
}
