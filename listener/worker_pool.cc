#include "listener/worker_pool.h"

#include <new>
#include <utility>

#include "base/auto_reset_event.h"
#include "base/mutex.h"
#include "base/thread_start.h"
#include "listener/request.h"

namespace {

// A leaf lock: held only to pop, push and count, never with another lock.
constinit CTqMutex g_workerPoolLock;

struct CTqCommandWorker {
    // Written by the dispatching thread before it signals m_wakeEvent, read
    // and cleared by the worker after its wait returns.
    CTqConnectionRef m_connection;
    std::unique_ptr<CTqData> m_request;
    CTqCommandWorker* m_nextIdle TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
    CTqAutoResetEvent m_wakeEvent;
};

CTqCommandWorker* g_idleWorkers TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
int g_workerCount TQ_GUARDED_BY(g_workerPoolLock) = 0;

CTqCommandWorker* PopIdleWorker() {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    CTqCommandWorker* worker = g_idleWorkers;
    if (worker != nullptr) {
        g_idleWorkers = worker->m_nextIdle;
        worker->m_nextIdle = nullptr;
    }
    return worker;
}

void PushIdleWorker(CTqCommandWorker* worker) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    worker->m_nextIdle = g_idleWorkers;
    g_idleWorkers = worker;
}

// Waits for one request, serves it, and goes back on the idle list.
void ProcessRequest(CTqCommandWorker* worker) {
    worker->m_wakeEvent.Wait();
    ServeRequest(std::move(worker->m_connection), std::move(worker->m_request));
    PushIdleWorker(worker);
}

void* CommandWorkerThread(void* argument) {
    auto* worker = static_cast<CTqCommandWorker*>(argument);
    for (;;) ProcessRequest(worker);
}

// A new busy worker whose thread waits for its first request, or null when
// the worker or its thread cannot be made.
CTqCommandWorker* CreateWorker() {
    auto* worker = new (std::nothrow) CTqCommandWorker();
    if (worker == nullptr) return nullptr;
    if (TqStartDetachedThread(CommandWorkerThread, worker, 0) != 0) {
        delete worker;
        return nullptr;
    }
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    ++g_workerCount;
    return worker;
}

}  // namespace

void DispatchRequest(CTqConnectionRef connection, std::unique_ptr<CTqData> request) {
    CTqCommandWorker* worker = PopIdleWorker();
    if (worker == nullptr) worker = CreateWorker();
    if (worker == nullptr) {
        ServeRequest(std::move(connection), std::move(request));
        return;
    }
    worker->m_connection = std::move(connection);
    worker->m_request = std::move(request);
    worker->m_wakeEvent.Signal();
}

TqWorkerCounts GetWorkerCounts() {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    int idle = 0;
    for (CTqCommandWorker* worker = g_idleWorkers; worker != nullptr; worker = worker->m_nextIdle) {
        ++idle;
    }
    return {g_workerCount, idle};
}
