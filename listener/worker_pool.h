// The process-wide pool of command workers, shared by every listener. Below
// its cap it grows by one worker whenever a request finds none idle; at the
// cap, requests wait in the order they came for the next worker that
// finishes. It never shrinks. A worker that finds nothing to do spins for
// 50 us before it sleeps, when no other worker spins, and is handed the next
// request first, without a wake-up; the others sleep on a last-in first-out
// idle list, so the most recently active one is reused first. Workers live
// for the life of the process, each with a stack of kTqThreadStackBytes.
//
// Locks: one pool lock, a leaf, over the spinning worker, the idle list, the
// count of workers and the queue of waiting requests; held only to take or
// put, never with another lock, never while a request is served or a worker
// spins.
#ifndef TARQUEN_LISTENER_WORKER_POOL_H
#define TARQUEN_LISTENER_WORKER_POOL_H

#include <memory>

#include "listener/request.h"

// The cap when no host sets one.
constexpr int kTqDefaultMaxWorkers = 1024;

// Hands request to an idle worker, to a new one when none is idle and the
// cap allows, or else to the queue that workers take from as they finish;
// returns without waiting for it to be served. When no worker exists and none
// can be made, the request is served on the calling thread instead, so none
// is lost. Thread safe.
void DispatchRequest(std::unique_ptr<CTqRequest> request);

// Sets the cap on workers (values below 1 are ignored). Workers beyond a new,
// lower cap stay. Thread safe.
void SetMaxWorkers(int workers);

struct TqWorkerCounts {
    int workers;  // every worker made so far
    int idle;     // those idle now, spinning or on the idle list
    int queued;   // requests waiting for a worker
};

// A snapshot of the pool, for tests and measurements. Thread safe.
TqWorkerCounts GetWorkerCounts();

#endif
