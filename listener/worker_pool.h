// The process-wide pool of command workers, shared by every listener. Below
// its cap it grows by one worker whenever a request finds none idle; at the
// cap, requests wait in the order they came for the next worker that
// finishes. Each listener may hold at most its share of the workers at once
// (by default half the cap), so that one whose callbacks block leaves
// workers for the others: its requests beyond the share wait in its own
// queue, and a worker that finishes takes the oldest waiting request of a
// listener below its share, never one of a listener at its share. The event
// engine's jobs of a listener (its connection callbacks) have a share of
// their own, as large, so commands that block hold up no new connection.
//
// Every worker is busy (serving a request), searching (watching the queue for
// 50 us before it sleeps, so a request it finds costs no wake-up), or asleep
// on a last-in first-out list, so the most recently active one is reused
// first. A request that may be taken gets a searcher of its own, woken or
// made, while fewer search than requests may be taken; once as many are awake
// as the processors less one, none more is woken to search (the busy ones
// take the requests as they finish) unless the oldest such request has waited
// 1 ms, and with none searching one sleeper is the watcher, woken every 1 ms
// to make that check. A worker that finishes takes the oldest such request
// itself, or searches while fewer than half the busy ones do, or sleeps. A
// worker that sleeps 5 s with nothing to do leaves, while more than
// kTqWorkerFloor exist, and memory that a burst left free is given back to
// the system as workers go idle. Each worker has a stack of
// kTqThreadStackBytes.
//
// Locks: one pool lock, a spinning leaf, over the worker counts, the sleepers,
// every listener's share and the queues of waiting requests; held only to
// take or put, never with another lock, never while a request is served or a
// worker searches. Searchers watch a counter of postings without it.
#ifndef TARQUEN_LISTENER_WORKER_POOL_H
#define TARQUEN_LISTENER_WORKER_POOL_H

#include <memory>

#include "listener/request.h"

class CTqListenerCore;

// The cap when no host sets one.
constexpr int kTqDefaultMaxWorkers = 1024;
// Idle workers stay while no more than this many exist.
constexpr int kTqWorkerFloor = 8;

// One listener's part of the pool: the workers serving its requests now and
// its requests waiting for one. Every field is the pool's, under its lock.
// The listener's core holds it; it is on the pool's list of listeners with
// waiting requests only while it has some, which keep the core alive.
struct CTqWorkerShare {
    int busy = 0;
    int limit = 0;  // the listener's share, as when a request last came to wait
    int waitingCount = 0;
    CTqRequest* head = nullptr;  // waiting, oldest first, linked through nextQueued
    CTqRequest* tail = nullptr;
    CTqWorkerShare* nextWaiting = nullptr;
    bool waiting = false;  // on the pool's list
};

// Hands request to an idle worker, to a new one when none is idle and the
// cap allows, or else to its listener's queue that workers take from as they
// finish (also while the listener holds its share, or has requests waiting);
// returns without waiting for it to be served. When no worker exists and none
// can be made, the request is served on the calling thread instead, so none
// is lost. Thread safe.
void DispatchRequest(std::unique_ptr<CTqRequest> request);

// Sets the cap on workers (values below 1 are ignored). Workers beyond a new,
// lower cap stay. Thread safe.
void SetMaxWorkers(int workers);

// The share of a listener whose setting is 0: half the cap, at least one.
int DefaultWorkerShare();

struct TqWorkerCounts {
    int workers;  // every worker made so far
    int idle;     // those idle now, searching or asleep
    int queued;   // requests waiting for a worker
};

// A snapshot of the pool, for tests and measurements. Thread safe.
TqWorkerCounts GetWorkerCounts();

struct TqShareCounts {
    int busy;     // workers serving the listener's requests and jobs
    int waiting;  // those waiting for a worker
};

// A snapshot of core's share of the pool. Thread safe.
TqShareCounts GetShareCounts(CTqListenerCore* core);

#endif
