#include "listener/worker_pool.h"

#include <sched.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <limits>
#include <new>
#include <thread>
#include <utility>

#include "base/auto_reset_event.h"
#include "base/cpu_relax.h"
#include "base/mutex.h"
#include "base/spinning_mutex.h"
#include "base/thread_start.h"
#include "listener/listener_core.h"
#include "listener/thread_stack.h"
#include "value/allocator.h"

namespace {

using Clock = std::chrono::steady_clock;

// How long a searching worker looks at the queue before it sleeps: past a
// client's round trip on loopback; 20 or 100 us measured no different.
constexpr Clock::duration kSearchTime = std::chrono::microseconds(50);
// Looks at the postings between two readings of the clock.
constexpr int kLooksPerClockReading = 64;
// A takeable request that has waited this long gets a worker woken for it
// beyond the awake limit: the awake ones may have lost their processors, or
// be blocked in callbacks. The watcher looks as often.
constexpr Clock::duration kLongestWait = std::chrono::milliseconds(1);
constexpr std::chrono::milliseconds kWatchInterval =
    std::chrono::duration_cast<std::chrono::milliseconds>(kLongestWait);
// A sleeping worker that got nothing to do for this long leaves, while more
// than kTqWorkerFloor workers exist, so a burst's threads do not stay.
constexpr std::chrono::milliseconds kIdleRetirement = std::chrono::seconds(5);

// Spins instead of sleeping: held for a few hundred cycles at every hand-off,
// it gave 10% more commands per second on the event engine than CTqMutex.
constinit CTqSpinningMutex g_workerPoolLock;

struct CTqCommandWorker {
    // The request it serves; only the worker itself reads and writes it.
    std::unique_ptr<CTqRequest> m_request;
    CTqCommandWorker* m_nextSleeper TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
    bool m_asleep TQ_GUARDED_BY(g_workerPoolLock) = false;  // on g_sleepers
    // Signals that posters have decided on and not yet sent; the worker
    // does not retire (and is not deleted) before they are sent.
    int m_signalsComing TQ_GUARDED_BY(g_workerPoolLock) = 0;
    CTqAutoResetEvent m_wakeEvent;
};

// Every worker is serving a request (busy), searching the queue, or asleep
// on this last-in first-out list, so the most recently active one is reused
// first. Workers woken or being made count as searching.
CTqCommandWorker* g_sleepers TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
int g_sleeperCount TQ_GUARDED_BY(g_workerPoolLock) = 0;
// The sleeper that wakes every kLongestWait to look at the queue, while
// takeable requests wait for busy workers to finish with none searching, so
// that busy workers blocked in callbacks hold none up for longer; or null.
CTqCommandWorker* g_watcher TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
int g_searching TQ_GUARDED_BY(g_workerPoolLock) = 0;
int g_workerCount TQ_GUARDED_BY(g_workerPoolLock) = 0;
std::atomic<int> g_maxWorkers{kTqDefaultMaxWorkers};

// Listeners with requests waiting for a worker, linked through nextWaiting.
// A request's ticket is the clock's count when it came, made strictly
// increasing: it orders every listener's waiting requests and tells how
// long the oldest has waited.
CTqWorkerShare* g_waitingShares TQ_GUARDED_BY(g_workerPoolLock) = nullptr;
std::uint64_t g_lastTicket TQ_GUARDED_BY(g_workerPoolLock) = 0;
int g_queued TQ_GUARDED_BY(g_workerPoolLock) = 0;

// Counts the times takeable requests were posted; searching workers watch
// it without the lock and take the lock only when it has moved.
std::atomic<std::uint64_t> g_postings{0};
// A value g_postings never has: the searcher looks at the queue at once.
constexpr std::uint64_t kLookAtOnce = std::numeric_limits<std::uint64_t>::max();

// The processors this process may run on, as at its first request.
int UsableCpus() {
    static const int cpus = [] {
        cpu_set_t set;
        if (sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
            return CPU_COUNT(&set);
        }
        return int(std::max(1u, std::thread::hardware_concurrency()));
    }();
    return cpus;
}

Clock::rep Now() {
    return Clock::now().time_since_epoch().count();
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

// Puts request at the end of its listener's queue; limit is the listener's
// share and now the clock's count, both read before the lock was taken.
void EnqueueLocked(std::unique_ptr<CTqRequest> request, int limit, Clock::rep now)
    TQ_REQUIRES(g_workerPoolLock) {
    CTqWorkerShare& share = ShareOf(*request);
    share.limit = limit;
    CTqRequest* waiting = request.release();
    g_lastTicket = std::max(g_lastTicket + 1, std::uint64_t(now));
    waiting->ticket = g_lastTicket;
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

// The link to the listener whose oldest waiting request a worker may take
// (its listener is below its share) and came first; null when there is none.
CTqWorkerShare** OldestTakeableLocked() TQ_REQUIRES(g_workerPoolLock) {
    CTqWorkerShare** oldest = nullptr;
    for (CTqWorkerShare** link = &g_waitingShares; *link != nullptr; link = &(*link)->nextWaiting) {
        CTqWorkerShare* share = *link;
        if (share->busy >= share->limit) continue;
        if (oldest == nullptr || share->head->ticket < (*oldest)->head->ticket) oldest = link;
    }
    return oldest;
}

// The oldest takeable request, which then counts the worker that takes it
// in its listener's share; null when there is none.
std::unique_ptr<CTqRequest> DequeueLocked() TQ_REQUIRES(g_workerPoolLock) {
    CTqWorkerShare** oldest = OldestTakeableLocked();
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

// What a thread does once it has let go of the pool lock, so that takeable
// requests are seen to: signal a sleeper (woken to search, or made the
// watcher), or make a worker.
struct CTqWakeUp {
    CTqCommandWorker* sleeper = nullptr;
    bool create = false;
};

// Takes worker, asleep, off the sleepers; it is no longer the watcher.
void UnlinkSleeperLocked(CTqCommandWorker* worker) TQ_REQUIRES(g_workerPoolLock) {
    CTqCommandWorker** link = &g_sleepers;
    while (*link != worker) link = &(*link)->m_nextSleeper;
    *link = worker->m_nextSleeper;
    worker->m_nextSleeper = nullptr;
    worker->m_asleep = false;
    --g_sleeperCount;
    if (g_watcher == worker) g_watcher = nullptr;
}

// How many waiting requests workers may take now: of each listener, as
// many as its share has room for.
int TakeableCountLocked() TQ_REQUIRES(g_workerPoolLock) {
    int takeable = 0;
    for (CTqWorkerShare* share = g_waitingShares; share != nullptr; share = share->nextWaiting) {
        takeable += std::max(0, std::min(share->limit - share->busy, share->waitingCount));
    }
    return takeable;
}

bool OldestTakeableWaitedLongLocked() TQ_REQUIRES(g_workerPoolLock) {
    CTqWorkerShare** oldest = OldestTakeableLocked();
    return Now() - Clock::rep((*oldest)->head->ticket) >= kLongestWait.count();
}

// Workers awake (busy or searching) beyond which no more is woken while one
// searches: one processor fewer than usable, which the threads that read
// the requests need; measured 5% more commands per second than all of them.
int AwakeLimit() {
    return std::max(1, UsableCpus() - 1);
}

// Called, under the lock, after anything that may leave takeable requests
// waiting. It tells the searching workers; when fewer search than requests
// may be taken, one more becomes a searcher: the last sleeper, or a new
// worker below the cap. Once AwakeLimit workers are awake, none is woken to
// search, since the busy ones take the requests as they finish, unless the
// oldest takeable request has waited kLongestWait; with none searching, the
// last sleeper becomes the watcher instead, which makes that check, or with
// none asleep a new worker is made to search.
//
// The invariant, true whenever the lock is free: while a takeable request
// waits, a worker is searching (and takes it before it may sleep, since a
// searcher sleeps only after finding nothing takeable under the lock), or a
// watcher looks at the queue every kLongestWait and becomes a searcher once
// the oldest has waited that long (it stops watching only when nothing is
// takeable), or no worker sleeps and none can be made, so every worker is
// busy and takes the oldest takeable request when it finishes, before it
// may search or sleep. A worker that takes a request posts again, so the
// next takeable one is seen to as well. Hence no request waits longer than
// kLongestWait while a worker could take it.
CTqWakeUp PostLocked() TQ_REQUIRES(g_workerPoolLock) {
    if (g_queued == 0) return {};
    const int takeable = TakeableCountLocked();
    if (takeable == 0) return {};
    if (g_searching > 0) g_postings.fetch_add(1, std::memory_order_relaxed);
    if (g_searching >= takeable) return {};
    const int awake = g_workerCount - g_sleeperCount;
    if (awake >= AwakeLimit() && !OldestTakeableWaitedLongLocked()) {
        if (g_searching > 0 || g_watcher != nullptr) return {};
        if (g_sleepers != nullptr) {
            g_watcher = g_sleepers;  // stays asleep; the signal makes it watch
            ++g_watcher->m_signalsComing;
            return {g_watcher, false};
        }
    }
    CTqWakeUp wake;
    if (g_sleepers != nullptr) {
        wake.sleeper = g_sleepers;
        UnlinkSleeperLocked(wake.sleeper);
        ++wake.sleeper->m_signalsComing;
    } else if (g_workerCount < g_maxWorkers.load(std::memory_order_relaxed)) {
        ++g_workerCount;
        wake.create = true;
    } else {
        return {};
    }
    ++g_searching;
    return wake;
}

// Takes the oldest takeable request into worker->m_request; a searcher then
// no longer counts as searching. When more stay waiting, posts them.
bool TakeLocked(CTqCommandWorker* worker, bool searching, CTqWakeUp* wake)
    TQ_REQUIRES(g_workerPoolLock) {
    worker->m_request = DequeueLocked();
    if (!worker->m_request) return false;
    if (searching) --g_searching;
    *wake = PostLocked();
    return true;
}

void PushSleeperLocked(CTqCommandWorker* worker) TQ_REQUIRES(g_workerPoolLock) {
    worker->m_nextSleeper = g_sleepers;
    worker->m_asleep = true;
    g_sleepers = worker;
    ++g_sleeperCount;
}

// Searchers beyond half the busy workers (at least one) would only burn
// processors that the busy ones need.
bool MaySearchLocked() TQ_REQUIRES(g_workerPoolLock) {
    const int busy = g_workerCount - g_searching - g_sleeperCount - 1;
    return g_searching < std::max(1, busy / 2);
}

void* CommandWorkerThread(void* argument);

// Starts worker's thread, counted already as searching; false (the worker
// released) when it cannot be started.
bool StartSearchingWorker() {
    auto* worker = new (std::nothrow) CTqCommandWorker();
    if (worker == nullptr) return false;
    if (TqStartDetachedThread(CommandWorkerThread, worker, kTqThreadStackBytes) != 0) {
        delete worker;
        return false;
    }
    return true;
}

// Serves request, taken from the queue and counted in its share, on this
// thread; then gives its place in the share back and posts what waits.
CTqWakeUp ServeHere(std::unique_ptr<CTqRequest> request) {
    CTqRef<CTqListenerCore> core = CTqRef<CTqListenerCore>::Share(CoreOf(*request));
    CTqWorkerShare* share = &ShareOf(*request);
    ServeRequest(std::move(request));
    CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
    --share->busy;
    return PostLocked();
}

// Sends sleeper the signal a poster decided on under the lock.
void SignalSleeper(CTqCommandWorker* sleeper) {
    sleeper->m_wakeEvent.Signal();
    CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
    --sleeper->m_signalsComing;
}

// Carries out wake. When the worker to make cannot be made, it posts again
// to a sleeper, if one went to sleep meanwhile; when no worker exists, this
// thread serves the waiting requests instead, so none is lost. Otherwise
// every worker is busy or searching, which keeps the invariant.
void Perform(CTqWakeUp wake) {
    for (;;) {
        if (wake.sleeper != nullptr) return SignalSleeper(wake.sleeper);
        if (!wake.create || StartSearchingWorker()) return;
        std::unique_ptr<CTqRequest> request;
        {
            CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
            --g_workerCount;
            --g_searching;
            if (g_sleepers != nullptr) {
                wake = PostLocked();
                continue;
            }
            if (g_workerCount == 0) request = DequeueLocked();
        }
        if (!request) return;
        wake = ServeHere(std::move(request));
    }
}

enum class CTqNextStep { kServe, kSearch, kSleep };

// After a request of the share finished (which no longer counts its worker):
// the oldest takeable request goes to worker->m_request (kServe); else the
// worker searches, when fewer search than MaySearchLocked allows (kSearch,
// *seen the postings it has seen), or goes to sleep (kSleep).
CTqNextStep TakeNextOrGoIdle(CTqCommandWorker* worker, CTqWorkerShare* finished,
                             std::uint64_t* seen, CTqWakeUp* wake) {
    CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
    --finished->busy;
    if (TakeLocked(worker, false, wake)) return CTqNextStep::kServe;
    if (MaySearchLocked()) {
        ++g_searching;
        *seen = g_postings.load(std::memory_order_relaxed);
        return CTqNextStep::kSearch;
    }
    PushSleeperLocked(worker);
    return CTqNextStep::kSleep;
}

// A searching worker watches the postings for kSearchTime, looking at the
// queue only when they have moved since it last looked (seen): a request it
// finds so costs neither a system call nor a wake-up. True when it has
// taken a request; false once it has gone to the sleepers. REQUIRES: the
// worker is counted in g_searching.
bool SearchForRequest(CTqCommandWorker* worker, std::uint64_t seen, CTqWakeUp* wake) {
    const Clock::rep until = Now() + kSearchTime.count();
    for (;;) {
        for (int look = 0; look < kLooksPerClockReading; ++look) {
            if (g_postings.load(std::memory_order_relaxed) != seen) break;
            TqCpuRelax();
        }
        const bool timeUp = Now() >= until;
        if (!timeUp && g_postings.load(std::memory_order_relaxed) == seen) continue;
        CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
        if (TakeLocked(worker, true, wake)) return true;
        seen = g_postings.load(std::memory_order_relaxed);
        if (!timeUp) continue;
        --g_searching;
        PushSleeperLocked(worker);
        return false;
    }
}

enum class CTqAfterWait { kSearch, kWatch, kSleep, kRetire };

// What a sleeper does when its wait ends (timedOut: no signal came). Taken
// off the sleepers by a poster, it searches (kSearch) once the signal has
// come; the watcher looks at the queue: it searches when the oldest takeable
// request has waited kLongestWait, stops watching when none is takeable, and
// else watches on (kWatch); another sleeper whose long wait timed out retires
// while more than the floor exist (kRetire), or sleeps on (kSleep).
CTqAfterWait AfterWait(CTqCommandWorker* worker, bool timedOut) {
    CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
    if (!worker->m_asleep) return timedOut ? CTqAfterWait::kSleep : CTqAfterWait::kSearch;
    if (g_watcher == worker) {
        if (TakeableCountLocked() == 0) {
            g_watcher = nullptr;
            return CTqAfterWait::kSleep;
        }
        if (!timedOut || !OldestTakeableWaitedLongLocked()) return CTqAfterWait::kWatch;
        UnlinkSleeperLocked(worker);
        ++g_searching;
        return CTqAfterWait::kSearch;
    }
    if (!timedOut || g_workerCount <= kTqWorkerFloor || worker->m_signalsComing > 0) {
        return CTqAfterWait::kSleep;
    }
    UnlinkSleeperLocked(worker);
    --g_workerCount;
    return CTqAfterWait::kRetire;
}

// Sleeps until woken to search (true: the worker counts as searching), or
// until it has retired for want of work (false: its thread ends).
bool SleepUntilWoken(CTqCommandWorker* worker) {
    VxTrimWhenIdle();
    std::chrono::milliseconds wait = kIdleRetirement;
    for (;;) {
        const bool timedOut = !worker->m_wakeEvent.WaitFor(wait);
        switch (AfterWait(worker, timedOut)) {
            case CTqAfterWait::kSearch:
                return true;
            case CTqAfterWait::kRetire:
                return false;
            case CTqAfterWait::kWatch:
                wait = kWatchInterval;
                break;
            case CTqAfterWait::kSleep:
                wait = kIdleRetirement;
                break;
        }
    }
}

// Searches, and sleeps between searches, until worker has a request (true)
// or has retired (false). REQUIRES: the worker is searching (step kSearch,
// having seen the postings seen) or among the sleepers (kSleep).
bool FindRequest(CTqCommandWorker* worker, CTqNextStep step, std::uint64_t seen) {
    for (;;) {
        if (step == CTqNextStep::kSearch) {
            CTqWakeUp wake;
            if (SearchForRequest(worker, seen, &wake)) {
                Perform(wake);
                return true;
            }
        }
        if (!SleepUntilWoken(worker)) return false;
        step = CTqNextStep::kSearch;
        seen = kLookAtOnce;
    }
}

// A worker begins as a searcher (it was made for a takeable request).
void* CommandWorkerThread(void* argument) {
    auto* worker = static_cast<CTqCommandWorker*>(argument);
    CTqNextStep step = CTqNextStep::kSearch;
    std::uint64_t seen = kLookAtOnce;
    while (step == CTqNextStep::kServe || FindRequest(worker, step, seen)) {
        // The request may hold the last reference to its listener's core,
        // whose share counts this worker until the pool has taken it back.
        CTqRef<CTqListenerCore> core = CTqRef<CTqListenerCore>::Share(CoreOf(*worker->m_request));
        CTqWorkerShare* share = &ShareOf(*worker->m_request);
        ServeRequest(std::move(worker->m_request));
        CTqWakeUp wake;
        step = TakeNextOrGoIdle(worker, share, &seen, &wake);
        core = CTqRef<CTqListenerCore>();
        Perform(wake);
    }
    delete worker;
    VxTrimWhenIdle();
    return nullptr;
}

}  // namespace

void DispatchRequest(std::unique_ptr<CTqRequest> request) {
    const int limit = ShareLimit(CoreOf(*request));
    const Clock::rep now = Now();
    CTqWakeUp wake;
    {
        CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
        EnqueueLocked(std::move(request), limit, now);
        wake = PostLocked();
    }
    Perform(wake);
}

void SetMaxWorkers(int workers) {
    if (workers <= 0) return;
    CTqWakeUp wake;
    {
        CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
        g_maxWorkers.store(workers, std::memory_order_relaxed);
        wake = PostLocked();  // a higher cap may let waiting requests have a worker
    }
    Perform(wake);
}

int DefaultWorkerShare() {
    return std::max(1, g_maxWorkers.load(std::memory_order_relaxed) / 2);
}

TqWorkerCounts GetWorkerCounts() {
    CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
    return {g_workerCount, g_searching + g_sleeperCount, g_queued};
}

TqShareCounts GetShareCounts(CTqListenerCore* core) {
    CTqLockGuard<CTqSpinningMutex> hold(g_workerPoolLock);
    const CTqWorkerShare& commands = core->WorkerShare();
    const CTqWorkerShare& jobs = core->JobShare();
    return {commands.busy + jobs.busy, commands.waitingCount + jobs.waitingCount};
}
