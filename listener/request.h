// One request of a client, and serving it: the command header filled in, the
// host's command callback, and the response.
#ifndef TARQUEN_LISTENER_REQUEST_H
#define TARQUEN_LISTENER_REQUEST_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "base/byte_budget.h"
#include "data/data_access.h"
#include "listener/connection.h"
#include "tarquen/tq_data.h"

// The message code of every response, and the first element of its array.
constexpr int kTqResponseCode = 87;

// A message read from a connection, from the read until it has been served
// or dropped. It counts as one of the connection's commands in service
// (CTqConnectionRecord::BeginService) for its whole life, and keeps its share
// of the listener's budget. While it is served it holds the parts the command
// callback sees, at addresses that stay put, and it is the deferred response
// a callback may take (CTqListener::DeferResponse): the host then owns it
// until its Complete. Made and released on any thread; owned by one.
struct CTqRequest final : public CTqDeferredResponse {
    // Work of the engine's own for a worker, such as an accept or shutdown
    // callback: run(request) instead of a command. It does not count as a
    // command in service.
    using Job = void (*)(CTqRequest* request);

    CTqRequest(CTqConnectionRef record, data_any* value, CTqBudgetHold held);
    CTqRequest(CTqConnectionRef record, data_any* value, CTqBudgetHold held, Job job,
               void* context);
    ~CTqRequest();
    CTqRequest(const CTqRequest&) = delete;
    CTqRequest& operator=(const CTqRequest&) = delete;

    const CTqConnectionRef connection;
    const Job job = nullptr;
    void* const jobContext = nullptr;
    CTqData message;
    CTqBudgetHold held;  // what message holds of the budget
    // While it is served: parts of message, and the filled-in header copy.
    CTqLentData replyTag;
    CTqLentData commandData;
    CTqData header;
    CTqBudgetHold headerHeld;
    // Whether the callback deferred the answer, and what became of it.
    std::atomic<int> deferral{0};
    // The worker pool's, while it waits for a worker: its place in the queue
    // of its listener, and in the order of every listener's waiting requests.
    CTqRequest* nextQueued = nullptr;
    std::uint64_t ticket = 0;
};

// Serves request: a job runs instead (see CTqRequest::Job). Unless its
// record has been detached from its listener (the request is then dropped
// without a callback or a response), calls the
// command callback with the command code, the command data and a copy of the
// header whose elements 6, 4, 3 and 5 are set to the client number, the reply
// tag's element 1, the peer address and the client name, then sends the
// response. Parts of the wrong kind read as absent (see message_parts.h). A
// header copy that the listener's budget or memory cannot hold drops the
// command, logged, and closes the connection instead (exhausted memory never
// ends the process here). Releases the request when it returns. Thread safe;
// holds no lock across the callback.
void ServeRequest(std::unique_ptr<CTqRequest> request);

// Sends [87, replyTag, result] with message code 87 on the connection's
// socket, encoding the two in place (they are only read) and charging the
// frame to the listener's budget while it is sent. A closed socket drops it;
// so does a failed send, which is logged (a send time-out has closed the
// connection then), and a frame that memory cannot hold, which is logged and
// closes the connection. result may be null (element 2 is then empty). Never
// waits for the peer: what the socket cannot take at once is queued, and
// stays charged to the budget until it has gone out. REQUIRES: the caller
// holds a reference on connection.
void SendResponse(CTqConnectionRecord* connection, CTqData* replyTag, CTqData* result);

#endif
