#include "net/event_loop.h"

#include <cerrno>
#include <new>
#include <utility>

#include "base/thread_start.h"
#include "net/socket_ops.h"

namespace {

constexpr int kReportsAtOnce = 64;

// The loop whose thread this is, if any.
thread_local const CTqEventLoop* t_loop = nullptr;

void ClearWakeUp(void* fd, unsigned) {
    TqSockClearWakeUp(int(reinterpret_cast<std::intptr_t>(fd)));
}

}  // namespace

CTqEventLoop* CTqEventLoop::Start(std::size_t stackBytes, std::chrono::milliseconds tickInterval,
                                  Task tick, void* context, int* error) {
    int poller = -1;
    int wakeUp = -1;
    *error = TqSockOpenPoller(&poller);
    if (*error == 0) *error = TqSockOpenWakeUp(&wakeUp);
    CTqEventLoop* loop = nullptr;
    if (*error == 0) {
        loop = new (std::nothrow) CTqEventLoop(poller, wakeUp);
        if (loop == nullptr) *error = ENOMEM;
    }
    if (*error == 0) {
        loop->m_tickInterval = tick != nullptr ? tickInterval : std::chrono::milliseconds(0);
        loop->m_tick = tick;
        loop->m_tickContext = context;
        loop->m_nextTick = std::chrono::steady_clock::now() + tickInterval;
        *error = loop->Watch(wakeUp, kTqReadable, &loop->m_wakeWatch, false);
    }
    if (*error == 0) *error = TqStartDetachedThread(Run, loop, stackBytes);
    if (*error == 0) return loop;
    if (loop != nullptr) {
        // Its thread never ran: nothing waits for it to end.
        loop->m_threadEnded.Signal();
        delete loop;
    } else {
        if (wakeUp >= 0) TqSockClose(wakeUp);
        if (poller >= 0) TqSockClose(poller);
    }
    return nullptr;
}

CTqEventLoop::CTqEventLoop(int poller, int wakeUp)
    : m_poller(poller),
      m_wakeUp(wakeUp),
      m_wakeWatch{ClearWakeUp, reinterpret_cast<void*>(std::intptr_t(wakeUp))} {}

void CTqEventLoop::End() {
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        if (m_ended) return;
        m_ending = true;
    }
    TqSockWakeUp(m_wakeUp);
    m_threadEnded.Wait();
    CTqLockGuard<CTqMutex> hold(m_lock);
    m_ended = true;
}

CTqEventLoop::~CTqEventLoop() {
    End();
    TqSockClose(m_wakeUp);
    TqSockClose(m_poller);
}

void CTqEventLoop::Post(CTask* task) {
    bool first = false;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        if (task->posted) return;
        task->posted = true;
        first = m_posted == nullptr;
        task->next = m_posted;
        m_posted = task;
    }
    if (first) TqSockWakeUp(m_wakeUp);
}

int CTqEventLoop::Watch(int fd, unsigned events, CWatch* watch, bool registered) {
    return TqSockWatchFor(m_poller, fd, watch, events, registered);
}

void CTqEventLoop::Unwatch(int fd) {
    TqSockUnwatch(m_poller, fd);
}

bool CTqEventLoop::InLoop() const {
    return t_loop == this;
}

void* CTqEventLoop::Run(void* loop) {
    static_cast<CTqEventLoop*>(loop)->Loop();
    return nullptr;
}

void CTqEventLoop::Loop() {
    t_loop = this;
    TqPollReport reports[kReportsAtOnce];
    while (RunPosted()) {
        int count = TqSockAwaitEvents(m_poller, reports, kReportsAtOnce, Wait());
        for (int i = 0; i < count; ++i) {
            auto* watch = static_cast<CWatch*>(reports[i].tag);
            watch->handler(watch->context, reports[i].events);
        }
        if (m_tickInterval.count() > 0 && std::chrono::steady_clock::now() >= m_nextTick) {
            m_nextTick = std::chrono::steady_clock::now() + m_tickInterval;
            m_tick(m_tickContext);
        }
    }
    t_loop = nullptr;
    m_threadEnded.Signal();  // the last touch of this object
}

bool CTqEventLoop::RunPosted() {
    bool ending = false;
    // An ending loop runs also what its tasks post, until nothing is left.
    while (RunPostedOnce(&ending) && ending) {
    }
    return !ending;
}

bool CTqEventLoop::RunPostedOnce(bool* ending) {
    CTask* taken = nullptr;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        taken = std::exchange(m_posted, nullptr);
        *ending = m_ending;
    }
    if (taken == nullptr) return false;
    // Still marked posted, the taken tasks are the loop's alone: put them in
    // the order they came.
    CTask* ordered = nullptr;
    while (taken != nullptr) {
        CTask* next = taken->next;
        taken->next = ordered;
        ordered = taken;
        taken = next;
    }
    while (ordered != nullptr) {
        CTask* task = ordered;
        ordered = task->next;
        {
            CTqLockGuard<CTqMutex> hold(m_lock);
            task->posted = false;  // from now on it may be posted again
            task->next = nullptr;
        }
        task->run(task);
    }
    return true;
}

int CTqEventLoop::Wait() const {
    if (m_tickInterval.count() <= 0) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
        m_nextTick - std::chrono::steady_clock::now());
    return left.count() > 0 ? int(left.count()) : 0;
}
