#include "listener/request.h"

#include "data/data_access.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"

namespace {

// Elements of the command header that the listener writes.
constexpr int kHeaderPeerAddress = 3;
constexpr int kHeaderReplyNumber = 4;
constexpr int kHeaderClientName = 5;
constexpr int kHeaderClientNumber = 6;

// A copy of the command's header when that is an array, else an empty object.
std::unique_ptr<CTqData> CopyHeader(data_any* command) {
    auto header = std::make_unique<CTqData>();
    CTqDataAccess::Adopt(*header, VxTaskCopyData(TqArrayPart(command, 1)));
    return header;
}

void FillHeader(CTqData* header, CTqConnectionRecord* connection, int replyNumber) {
    header->AddDataToArray(kHeaderClientNumber, connection->m_clientNumber);
    header->AddDataToArray(kHeaderReplyNumber, replyNumber);
    header->AddDataToArray(kHeaderPeerAddress, connection->m_peerAddress);
    header->AddDataToArray(kHeaderClientName, connection->m_clientName);
}

}  // namespace

void ServeRequest(CTqConnectionRef connection, std::unique_ptr<CTqData> request) {
    CTqRunningCallback running(connection->Core(), connection.Get());
    if (!running.IsRunning()) return;
    // The request owns every part; the lent views below never release them.
    // A command that is not an array reads as empty, so its parts are absent.
    data_any* command = TqArrayPart(request->GetOrnDataPtr(), 2);
    CTqLentData replyTag(TqArrayPart(request->GetOrnDataPtr(), 1));
    CTqLentData commandData(TqAnyPart(command, 2));
    int commandCode = TqIntPart(command, 0);
    std::unique_ptr<CTqData> header = CopyHeader(command);
    FillHeader(header.get(), connection.Get(), TqIntPart(replyTag.Get()->GetOrnDataPtr(), 1));

    int outValue = 0;
    std::unique_ptr<CTqData> result(connection->Core()->CommandCallback()(
        connection.Get(), commandCode, commandData.Get(), header.get(), &outValue));
    running.End();
    SendResponse(connection.Get(), replyTag.Get(), result.get());
}

void SendResponse(CTqConnectionRecord* connection, CTqData* replyTag, CTqData* result) {
    CTqData response;
    response.MakeArray(3);
    response.AddDataToArray(0, kTqResponseCode);
    response.AddDataToArray(1, replyTag);
    response.AddDataToArray(2, result);
    if (connection->m_clientSocket != nullptr) {
        response.SendData(connection->m_clientSocket, kTqResponseCode);
    }
}
