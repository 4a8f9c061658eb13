#include "net/output_drainer.h"

#include <atomic>
#include <chrono>
#include <new>
#include <utility>

#include "base/thread_start.h"
#include "net/output_queue.h"
#include "net/socket_ops.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often watched queues are looked at for output that waited too long,
// and for drained ones to let go. A send time-out is kept to about this.
constexpr auto kSweepInterval = std::chrono::milliseconds(100);
constexpr int kReportsAtOnce = 64;
// The drainer makes no deep calls; the queues release what they send.
constexpr std::size_t kDrainerStackBytes = 256 * 1024;

constinit CTqMutex g_startLock;
std::atomic<CTqOutputDrainer*> g_drainer{nullptr};

}  // namespace

int CTqOutputDrainer::Start() {
    CTqLockGuard<CTqMutex> hold(g_startLock);
    if (g_drainer.load(std::memory_order_acquire) != nullptr) return 0;
    int poller = -1;
    int wakeUp = -1;
    int error = TqSockOpenPoller(&poller);
    if (error == 0) error = TqSockOpenWakeUp(&wakeUp);
    if (error == 0) error = TqSockWatchReadable(poller, wakeUp, nullptr);
    auto* drainer = error == 0 ? new (std::nothrow) CTqOutputDrainer(poller, wakeUp) : nullptr;
    if (error == 0 && drainer == nullptr) error = ENOMEM;
    if (error == 0) error = TqStartDetachedThread(Run, drainer, kDrainerStackBytes);
    if (error != 0) {
        delete drainer;
        if (wakeUp >= 0) TqSockClose(wakeUp);
        if (poller >= 0) TqSockClose(poller);
        return error;
    }
    // Never released: the thread runs for the life of the process.
    g_drainer.store(drainer, std::memory_order_release);
    return 0;
}

CTqOutputDrainer* CTqOutputDrainer::Running() {
    return g_drainer.load(std::memory_order_acquire);
}

CTqOutputDrainer::CTqOutputDrainer(int poller, int wakeUp) : m_poller(poller), m_wakeUp(wakeUp) {}

void CTqOutputDrainer::Adopt(CTqRef<CTqOutputQueue> queue) {
    bool first = false;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        first = m_watched == nullptr;
        queue->m_nextWatched = m_watched;
        m_watched = queue.Detach();
    }
    if (first) TqSockWakeUp(m_wakeUp);
}

void* CTqOutputDrainer::Run(void* drainer) {
    static_cast<CTqOutputDrainer*>(drainer)->Loop();
    return nullptr;
}

void CTqOutputDrainer::Loop() {
    void* reports[kReportsAtOnce];
    Clock::time_point lastSweep = Clock::now();
    for (;;) {
        int wait = IsWatching() ? int(kSweepInterval.count()) : -1;
        int count = TqSockAwaitReports(m_poller, reports, kReportsAtOnce, wait);
        for (int i = 0; i < count; ++i) {
            if (reports[i] == nullptr) {
                TqSockClearWakeUp(m_wakeUp);
            } else {
                // Every queue the poller reports is kept in m_watched until it
                // is off the poller.
                static_cast<CTqOutputQueue*>(reports[i])->Drain();
            }
        }
        if (Clock::now() - lastSweep >= kSweepInterval) {
            Sweep();
            lastSweep = Clock::now();
        }
    }
}

void CTqOutputDrainer::Sweep() {
    CTqOutputQueue* watched = nullptr;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        std::swap(watched, m_watched);
    }
    const Clock::time_point now = Clock::now();
    CTqOutputQueue* kept = nullptr;
    CTqOutputQueue* keptTail = nullptr;
    while (watched != nullptr) {
        CTqRef<CTqOutputQueue> queue = CTqRef<CTqOutputQueue>::Adopt(watched);
        watched = std::exchange(queue->m_nextWatched, nullptr);
        queue->CloseIfOverdue(now);
        if (queue->Unwatch(m_poller)) continue;  // its reference goes here
        if (keptTail == nullptr) keptTail = queue.Get();
        queue->m_nextWatched = kept;
        kept = queue.Detach();
    }
    if (kept == nullptr) return;
    CTqLockGuard<CTqMutex> hold(m_lock);
    keptTail->m_nextWatched = m_watched;
    m_watched = kept;
}

bool CTqOutputDrainer::IsWatching() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    return m_watched != nullptr;
}
