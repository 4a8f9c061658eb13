#include "listener/worker_pool.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <new>
#include <utility>

#include "base/auto_reset_event.h"
#include "base/cpu_relax.h"
#include "base/mutex.h"
#include "base/thread_start.h"
#include "listener/listener_core.h"
#include "listener/thread_stack.h"
#include "value/allocator.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a worker that finds nothing to do spins before it sleeps.
constexpr Clock::duration kSpinTime = std::chrono::microseconds(50);
// A spinning worker that has not looked at its event for this long has lost
// its processor; a request handed to it would wait until it gets one back.
constexpr Clock::duration kSpinnerStale = std::chrono::microseconds(10);
// Looks at its event between two readings of the clock.
constexpr int kLooksPerClockReading = 64;
// A sleeping worker that got nothing to do for this long leaves, while more
// than kTqWorkerFloor workers exist, so a burst's threads do not stay.
constexpr std::chrono::milliseconds kIdleRetirement = std::chrono::seconds(5);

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

// Listeners with requests waiting for a worker, linked through nextWaiting,
// and the tickets that order every listener's waiting requests.
CTqWorkerShare* g_waitingShares TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
std::uint64_t g_lastTicket TQ_GUARDED_BY(g_workerPoolLock) = 0;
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

CTqListenerCore* CoreOf(const CTqRequest& request) {
    return request.connection->Core();
}

// Commands take workers from their listener's share; the engine's own jobs
// (connection callbacks) from a second share of the same size, so that
// neither kind holds the other up.
CTqWorkerShare& ShareOf(const CTqRequest& request) {
    CTqListenerCore* core = CoreOf(request);
    return request.job != nullptr ? core->JobShare() : core->WorkerShare();
}

int ShareLimit(CTqListenerCore* core) {
    int workers = core->Settings().MaxWorkers();
    return workers > 0 ? workers : DefaultWorkerShare();
}

bool BelowShareLocked(const CTqRequest& request) TQ_REQUIRES(g_workerPoolLock) {
    return ShareOf(request).busy < ShareLimit(CoreOf(request));
}

void EnqueueLocked(std::unique_ptr<CTqRequest> request) TQ_REQUIRES(g_workerPoolLock) {
    CTqWorkerShare& share = ShareOf(*request);
    CTqRequest* waiting = request.release();
    waiting->ticket = ++g_lastTicket;
    if (share.tail != nullptr) {
        share.tail->nextQueued = waiting;
    } else {
        share.head = waiting;
    }
    share.tail = waiting;
    if (!share.waiting) {
        share.waiting = true;
        share.nextWaiting = g_waitingShares;
        g_waitingShares = &share;
    }
    ++share.waitingCount;
    ++g_queued;
}

// The oldest waiting request of a listener below its share, which then
// counts the worker that takes it; null when there is none.
std::unique_ptr<CTqRequest> DequeueLocked() TQ_REQUIRES(g_workerPoolLock) {
    CTqWorkerShare** oldest = nullptr;
    for (CTqWorkerShare** link = &g_waitingShares; *link != nullptr; link = &(*link)->nextWaiting) {
        CTqWorkerShare* share = *link;
        if (!BelowShareLocked(*share->head)) continue;
        if (oldest == nullptr || share->head->ticket < (*oldest)->head->ticket) oldest = link;
    }
    if (oldest == nullptr) return nullptr;
    CTqWorkerShare* share = *oldest;
    CTqRequest* waiting = share->head;
    share->head = waiting->nextQueued;
    if (share->head == nullptr) {
        share->tail = nullptr;
        share->waiting = false;
        *oldest = share->nextWaiting;
        share->nextWaiting = nullptr;
    }
    waiting->nextQueued = nullptr;
    --g_queued;
    --share->waitingCount;
    ++share->busy;
    return std::unique_ptr<CTqRequest>(waiting);
}

enum class CTqNextStep { kServe, kSpin, kSleep };

// After a request of the share finished (which no longer counts its worker):
// the oldest waiting request that may have a worker goes to worker->m_request
// (kServe); else the worker is idle, the spinning one when there is none
// (kSpin), or on the idle list (kSleep).
CTqNextStep TakeWaitingOrGoIdle(CTqCommandWorker* worker, CTqWorkerShare* finished) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    --finished->busy;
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

// Takes worker off the idle list and out of the count when it is still on
// the list (no request was handed to it) and more than the floor exist.
bool RetireIfIdle(CTqCommandWorker* worker) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    if (g_workerCount <= kTqWorkerFloor) return false;
    for (CTqCommandWorker** link = &g_idleWorkers; *link != nullptr; link = &(*link)->m_nextIdle) {
        if (*link != worker) continue;
        *link = worker->m_nextIdle;
        worker->m_nextIdle = nullptr;
        --g_workerCount;
        return true;
    }
    return false;
}

// Sleeps until a request is handed over (true), or until the worker has
// retired for want of work (false: its thread ends).
bool SleepForRequest(CTqCommandWorker* worker) {
    VxTrimWhenIdle();
    while (!worker->m_wakeEvent.WaitFor(kIdleRetirement)) {
        if (RetireIfIdle(worker)) return false;
    }
    return true;
}

void* CommandWorkerThread(void* argument) {
    auto* worker = static_cast<CTqCommandWorker*>(argument);
    worker->m_wakeEvent.Wait();
    for (;;) {
        // The request may hold the last reference to its listener's core,
        // whose share counts this worker until the pool has taken it back.
        CTqRef<CTqListenerCore> core = CTqRef<CTqListenerCore>::Share(CoreOf(*worker->m_request));
        CTqWorkerShare* share = &ShareOf(*worker->m_request);
        ServeRequest(std::move(worker->m_request));
        CTqNextStep next = TakeWaitingOrGoIdle(worker, share);
        core = CTqRef<CTqListenerCore>();
        if (next == CTqNextStep::kServe) continue;
        if (next == CTqNextStep::kSpin && SpinForRequest(worker)) continue;
        if (!SleepForRequest(worker)) break;
    }
    delete worker;
    VxTrimWhenIdle();
    return nullptr;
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

// Finds a worker for request when its listener is below its share and has
// none waiting: an idle one, or a new one below the cap (true in *create,
// the worker counted but not yet made); the listener then counts it.
// Otherwise the request waits in its listener's queue and the result is
// null with *create false.
CTqCommandWorker* TakeWorkerOrQueue(std::unique_ptr<CTqRequest>& request, bool* create) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    *create = false;
    CTqWorkerShare& share = ShareOf(*request);
    if (share.head == nullptr && BelowShareLocked(*request)) {
        CTqCommandWorker* idle = PopIdleWorkerLocked();
        if (idle == nullptr && g_workerCount < g_maxWorkers.load(std::memory_order_relaxed)) {
            ++g_workerCount;
            *create = true;
        }
        if (idle != nullptr || *create) {
            ++share.busy;
            return idle;
        }
    }
    EnqueueLocked(std::move(request));
    return nullptr;
}

// After a worker could not be made: an idle worker that turned up meanwhile,
// or the queue when some worker exists to take from it; null (request kept,
// not counted) when there is no worker at all.
CTqCommandWorker* RecoverFromFailedWorker(std::unique_ptr<CTqRequest>& request) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    --g_workerCount;
    if (CTqCommandWorker* idle = PopIdleWorkerLocked()) return idle;
    --ShareOf(*request).busy;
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

int DefaultWorkerShare() {
    return std::max(1, g_maxWorkers.load(std::memory_order_relaxed) / 2);
}

TqWorkerCounts GetWorkerCounts() {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    int idle = g_spinningWorker != nullptr ? 1 : 0;
    for (CTqCommandWorker* worker = g_idleWorkers; worker != nullptr; worker = worker->m_nextIdle) {
        ++idle;
    }
    return {g_workerCount, idle, g_queued};
}

TqShareCounts GetShareCounts(CTqListenerCore* core) {
    CTqLockGuard<CTqMutex> hold(g_workerPoolLock);
    const CTqWorkerShare& commands = core->WorkerShare();
    const CTqWorkerShare& jobs = core->JobShare();
    return {commands.busy + jobs.busy, commands.waitingCount + jobs.waitingCount};
}
