// The process-wide pool of command workers, shared by every listener. It
// grows by one worker whenever a request finds none idle and never shrinks;
// idle workers wait on a last-in first-out list, so the most recently active
// one is reused first. Workers live for the life of the process.
#ifndef TARQUEN_LISTENER_WORKER_POOL_H
#define TARQUEN_LISTENER_WORKER_POOL_H

#include <memory>

#include "listener/connection.h"
#include "tarquen/tq_data.h"

// Hands request for connection to an idle worker, or to a new one when none
// is idle, and returns without waiting for it to be served. When no worker
// can be made, the request is served on the calling thread instead, so none
// is lost. The worker holds the request and the reference on connection
// until it has been served. Thread safe.
void DispatchRequest(CTqConnectionRef connection, std::unique_ptr<CTqData> request);

struct TqWorkerCounts {
    int workers;  // every worker made so far
    int idle;     // those on the idle list now
};

// A snapshot of the pool, for tests and measurements. Thread safe.
TqWorkerCounts GetWorkerCounts();

#endif
