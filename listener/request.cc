#include "listener/request.h"

#include "listener/connection.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"

namespace {

// Elements of the command header that the listener writes.
constexpr int kHeaderPeerAddress = 3;
constexpr int kHeaderReplyNumber = 4;
constexpr int kHeaderClientName = 5;
constexpr int kHeaderClientNumber = 6;

// An object lent element index of parent when that is an array, else an
// empty object. Either way released with ReleaseElementRef.
CTqData* LendArrayPart(CTqData* parent, int index) {
    return TqArrayPart(parent->GetOrnDataPtr(), index) != nullptr ? parent->GetElementRef(index)
                                                                  : new CTqData();
}

// A copy of the command's header when that is an array, else an empty object.
CTqData* CopyHeader(CTqData* command) {
    CTqData* header = new CTqData();
    header->Adopt(VxTaskCopyData(TqArrayPart(command->GetOrnDataPtr(), 1)));
    return header;
}

void FillHeader(CTqData* header, CTqConnectionRecord* connection, int replyNumber) {
    header->AddDataToArray(kHeaderClientNumber, connection->m_clientNumber);
    header->AddDataToArray(kHeaderReplyNumber, replyNumber);
    header->AddDataToArray(kHeaderPeerAddress, connection->m_peerAddress);
    header->AddDataToArray(kHeaderClientName, connection->m_clientName);
}

}  // namespace

void ServeRequest(CTqConnectionRecord* connection, CTqData* request) {
    CTqRunningCallback running(connection->Core(), connection);
    if (!running.IsRunning()) {
        delete request;
        return;
    }
    CTqData* replyTag = LendArrayPart(request, 1);
    CTqData* command = LendArrayPart(request, 2);
    // A command that is not an array is empty here, so its parts read as absent.
    CTqData* commandData = command->GetElementRef(2);
    int commandCode = TqIntPart(command->GetOrnDataPtr(), 0);
    CTqData* header = CopyHeader(command);
    FillHeader(header, connection, TqIntPart(replyTag->GetOrnDataPtr(), 1));

    int outValue = 0;
    CTqData* result = connection->Core()->CommandCallback()(connection, commandCode, commandData,
                                                            header, &outValue);
    running.End();
    SendResponse(connection, replyTag, result);

    request->ReleaseElementRef(commandData);
    request->ReleaseElementRef(command);
    request->ReleaseElementRef(replyTag);
    delete request;
    delete header;
    delete result;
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
