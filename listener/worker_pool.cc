#include "listener/worker_pool.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "base/auto_reset_event.h"
#include "base/cpu_relax.h"
#include "base/mutex.h"
#include "base/thread_start.h"
#include "listener/thread_stack.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker that finds nothing to do spins before it sleeps.
constexpr Clock::duration kSpinTime = std::chrono::microseconds(50);
// A spinning worker that has not looked at its event for this long has lost
// its processor; a request handed to it would wait until it gets one back.
constexpr Clock::duration kSpinnerStale = std::chrono::microseconds(10);
// Looks at its event between two readings of the clock.
constexpr int kLooksPerClockReading = 64;

constinit CTqMutex g_workerPoolLock;

struct CTqCommandWorker {
    // Written by the dispatching thread before it signals m_wakeEvent, or by
    // the worker itself when it takes a waiting request.
    std::unique_ptr<CTqRequest> m_request;
    CTqCommandWorker* m_nextIdle TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
    CTqAutoResetEvent m_wakeEvent;
    // While it spins: when it last read the clock.
    std::atomic<Clock::rep> m_spunAt{0};
};

CTqCommandWorker* g_idleWorkers TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
// The one idle worker that spins instead of sleeping, or null; it is handed
// the next request before those on the idle list, without a wake-up.
CTqCommandWorker* g_spinningWorker TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
int g_workerCount TQ_GUARDED_BY(g_workerPoolLock) = 0;
std::atomic<int> g_maxWorkers{kTqDefaultMaxWorkers};

// Requests waiting for a worker, oldest first, linked through nextQueued.
CTqRequest* g_queueHead TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
CTqRequest* g_queueTail TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
int g_queued TQ_GUARDED_BY(g_workerPoolLock) = 0;

Clock::rep Now() {
    return Clock::now().time_since_epoch().count();
}

bool IsSpinning(const CTqCommandWorker* worker) {
    return Now() - worker->m_spunAt.load(std::memory_order_relaxed) < kSpinnerStale.count();
}

CTqCommandWorker* PopIdleWorkerLocked() TQ_REQUIRES(g_workerPoolLock) {
    if (g_spinningWorker != nullptr && IsSpinning(g_spinningWorker)) {
        return std::exchange(g_spinningWorker, nullptr);
    }
    CTqCommandWorker* worker = g_idleWorkers;
    if (worker != nullptr) {
        g_idleWorkers = worker->m_nextIdle;
        worker->m_nextIdle = nullptr;
    }
    return worker;
}

void PushIdleWorkerLocked(CTqCommandWorker* worker) TQ_REQUIRES(g_workerPoolLock) {
    worker->m_nextIdle = g_idleWorkers;
    g_idleWorkers = worker;
}

void EnqueueLocked(std::unique_ptr<CTqRequest> request) TQ_REQUIRES(g_workerPoolLock) {
    CTqRequest* waiting = request.release();
    if (g_queueTail != nullptr) {
        g_queueTail->nextQueued = waiting;
    } else {
        g_queueHead = waiting;
    }
    g_queueTail = waiting;
    ++g_queued;
}

std::unique_ptr<CTqRequest> DequeueLocked() TQ_REQUIRES(g_workerPoolLock) {
    CTqRequest* waiting = g_queueHead;
    if (waiting == nullptr) return nullptr;
    g_queueHead = waiting->nextQueued;
    if (g_queueHead == nullptr) g_queueTail = nullptr;
    waiting->nextQueued = nullptr;
    --g_queued;
    return std::unique_ptr<CTqRequest>(waiting);
}

enum class CTqNextStep { kServe, kSpin, kSleep };

// After a request: the oldest waiting one goes to worker->m_request (kServe);
// else the worker is idle, the spinning one when there is none (kSpin), or
// on the idle list (kSleep).
CTqNextStep TakeWaitingOrGoIdle(CTqCommandWorker* worker) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    worker->m_request = DequeueLocked();
    if (worker->m_request) return CTqNextStep::kServe;
    if (g_spinningWorker == nullptr) {
        worker->m_spunAt.store(Now(), std::memory_order_relaxed);
        g_spinningWorker = worker;
        return CTqNextStep::kSpin;
    }
    PushIdleWorkerLocked(worker);
    return CTqNextStep::kSleep;
}

// The spinning worker looks at its event for kSpinTime: a request handed to
// it meanwhile costs neither a system call nor a wake-up. True when it has
// its request, handed or waiting; false once it has gone on the idle list,
// or was handed a request as its time ran out, and must wait on its event.
bool SpinForRequest(CTqCommandWorker* worker) {
    const Clock::rep until = Now() + kSpinTime.count();
    for (;;) {
        for (int look = 0; look < kLooksPerClockReading; ++look) {
            if (worker->m_wakeEvent.TryWait()) return true;
            TqCpuRelax();
        }
        const Clock::rep now = Now();
        if (now >= until) break;
        worker->m_spunAt.store(now, std::memory_order_relaxed);
    }
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    if (g_spinningWorker != worker) return false;
    g_spinningWorker = nullptr;
    // Passed over while it had lost its processor, it may find requests
    // that waited at the cap meanwhile.
    worker->m_request = DequeueLocked();
    if (worker->m_request) return true;
    PushIdleWorkerLocked(worker);
    return false;
}

void* CommandWorkerThread(void* argument) {
    auto* worker = static_cast<CTqCommandWorker*>(argument);
    worker->m_wakeEvent.Wait();
    for (;;) {
        ServeRequest(std::move(worker->m_request));
        CTqNextStep next = TakeWaitingOrGoIdle(worker);
        if (next == CTqNextStep::kServe) continue;
        if (next == CTqNextStep::kSleep || !SpinForRequest(worker)) worker->m_wakeEvent.Wait();
    }
}

// A new busy worker whose thread waits for its first request, or null when
// the worker or its thread cannot be made. The caller has counted it.
CTqCommandWorker* CreateWorker() {
    auto* worker = new (std::nothrow) CTqCommandWorker();
    if (worker == nullptr) return nullptr;
    if (TqStartDetachedThread(CommandWorkerThread, worker, kTqThreadStackBytes) != 0) {
        delete worker;
        return nullptr;
    }
    return worker;
}

// Finds a worker for request: an idle one, or a new one below the cap (true
// in *create, the worker counted but not yet made). Otherwise the request
// waits in the queue and the result is null with *create false.
CTqCommandWorker* TakeWorkerOrQueue(std::unique_ptr<CTqRequest>& request, bool* create) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    *create = false;
    if (CTqCommandWorker* idle = PopIdleWorkerLocked()) return idle;
    if (g_workerCount < g_maxWorkers.load(std::memory_order_relaxed)) {
        ++g_workerCount;
        *create = true;
        return nullptr;
    }
    EnqueueLocked(std::move(request));
    return nullptr;
}

// After a worker could not be made: an idle worker that turned up meanwhile,
// or the queue when some worker exists to take from it; null (request kept)
// when there is no worker at all.
CTqCommandWorker* RecoverFromFailedWorker(std::unique_ptr<CTqRequest>& request) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    --g_workerCount;
    if (CTqCommandWorker* idle = PopIdleWorkerLocked()) return idle;
    if (g_workerCount > 0) EnqueueLocked(std::move(request));
    return nullptr;
}

}  // namespace

void DispatchRequest(std::unique_ptr<CTqRequest> request) {
    bool create = false;
    CTqCommandWorker* worker = TakeWorkerOrQueue(request, &create);
    if (create) {
        worker = CreateWorker();
        if (worker == nullptr) worker = RecoverFromFailedWorker(request);
    }
    if (worker != nullptr) {
        worker->m_request = std::move(request);
        worker->m_wakeEvent.Signal();
    } else if (request) {
        ServeRequest(std::move(request));
    }
}

void SetMaxWorkers(int workers) {
    if (workers > 0) g_maxWorkers.store(workers, std::memory_order_relaxed);
}

TqWorkerCounts GetWorkerCounts() {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    int idle = g_spinningWorker != nullptr ? 1 : 0;
    for (CTqCommandWorker* worker = g_idleWorkers; worker != nullptr; worker = worker->m_nextIdle) {
        ++idle;
    }
    return {g_workerCount, idle, g_queued};
}
