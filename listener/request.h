// Serving one request: the command header filled in, the host's command
// callback, and the response.
#ifndef TARQUEN_LISTENER_REQUEST_H
#define TARQUEN_LISTENER_REQUEST_H

#include <memory>

#include "listener/connection.h"
#include "tarquen/tq_data.h"

// The message code of every response, and the first element of its array.
constexpr int kTqResponseCode = 87;

// Serves request for connection: unless the record has been detached from
// its listener (the request is then dropped without a callback or a
// response), calls the command callback with the command code, the command
// data and a copy of the header whose elements 6, 4, 3 and 5 are set to the
// client number, the reply tag's element 1, the peer address and the client
// name, then sends the response. Parts of the wrong kind read as absent (see
// message_parts.h). Releases the request and the reference on connection
// when it returns. Thread safe; holds no lock across the callback.
void ServeRequest(CTqConnectionRef connection, std::unique_ptr<CTqData> request);

// Sends [87, copy of replyTag, copy of result] with message code 87 on the
// connection's socket; a closed socket drops it, and send errors are not
// reported. result may be null (element 2 is then empty). Blocks while the
// peer does not read. REQUIRES: the caller holds a reference on connection.
void SendResponse(CTqConnectionRecord* connection, CTqData* replyTag, CTqData* result);

#endif
