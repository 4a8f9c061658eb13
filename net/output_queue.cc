#include "net/output_queue.h"

#include <cerrno>
#include <new>
#include <utility>

#include "net/output_drainer.h"
#include "net/socket_ops.h"

struct CTqOutputQueue::CChunk {
    void* bytes;
    int size;
    int sent;  // the bytes of it that went out already
    TqReleaseBytes release;
    CTqBudgetHold hold;
    Clock::time_point queuedAt;
    CChunk* next = nullptr;

    ~CChunk() { release(bytes); }
};

CTqOutputQueue::CTqOutputQueue(CTqSocketRef handle, int sendTimeoutMs)
    : m_sendTimeoutMs(sendTimeoutMs), m_handle(std::move(handle)) {}

CTqOutputQueue::~CTqOutputQueue() {
    CTqLockGuard<CTqMutex> guard(m_lock);
    DropChunksLocked();
    // Whoever lets the last reference go must not wait for a peer.
    if (m_handle) TqSockStopLingering(m_handle->Fd());
}

int CTqOutputQueue::Send(void* bytes, int size, TqReleaseBytes release, CTqBudgetHold hold) {
    CTqLockGuard<CTqMutex> guard(m_lock);
    if (m_error != 0) {
        release(bytes);
        return m_error;
    }
    int sent = 0;
    if (m_head == nullptr) {
        int error = 0;
        sent = SendNowLocked(static_cast<const char*>(bytes), size, &error);
        if (sent < 0) {
            CloseLocked(error, true);
            release(bytes);
            return error;
        }
        if (sent == size) {
            release(bytes);
            return 0;
        }
    }
    if (!Append(bytes, size, sent, release, std::move(hold))) {
        // Part of the frame went out: the stream cannot go on without the rest.
        if (sent > 0) CloseLocked(ENOMEM, true);
        release(bytes);
        return ENOMEM;
    }
    if (!m_pending) WatchLocked();
    return m_error;
}

int CTqOutputQueue::SendNowLocked(const char* bytes, int size, int* error) {
    int sent = 0;
    while (sent < size) {
        int result = TqSockSendNow(m_handle->Fd(), bytes + sent, size - sent);
        if (result > 0) {
            sent += result;
        } else if (result < 0 && errno == EINTR) {
            continue;
        } else if (result < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            break;
        } else {
            *error = result == 0 ? ESHUTDOWN : errno;
            return -1;
        }
    }
    return sent;
}

bool CTqOutputQueue::Append(void* bytes, int size, int sent, TqReleaseBytes release,
                            CTqBudgetHold hold) {
    auto* chunk =
        new (std::nothrow) CChunk{bytes, size, sent, release, std::move(hold), Clock::now()};
    if (chunk == nullptr) return false;
    if (m_tail != nullptr) {
        m_tail->next = chunk;
    } else {
        m_head = chunk;
    }
    m_tail = chunk;
    m_queued += size - sent;
    return true;
}

void CTqOutputQueue::WatchLocked() {
    CTqOutputDrainer* drainer = CTqOutputDrainer::Running();
    // Adopted before it is registered: every report the poller gives for the
    // queue then finds it alive.
    if (drainer == nullptr) {
        CloseLocked(ENOTCONN, true);
        return;
    }
    if (!m_watched) drainer->Adopt(CTqRef<CTqOutputQueue>::Share(this));
    m_watched = true;
    int error = TqSockWatchWritableOnce(drainer->Poller(), m_handle->Fd(), this, m_registered);
    if (error != 0) {
        CloseLocked(error, true);
        return;
    }
    m_registered = true;
    m_pending = true;
}

std::int64_t CTqOutputQueue::QueuedBytes() {
    CTqLockGuard<CTqMutex> guard(m_lock);
    return m_queued;
}

bool CTqOutputQueue::AwaitAtMost(std::int64_t bytes) {
    CTqLockGuard<CTqMutex> guard(m_lock);
    ++m_waiters;
    while (m_error == 0 && m_queued > bytes) m_drained.wait(m_lock);
    --m_waiters;
    return m_error == 0;
}

bool CTqOutputQueue::TimedOut() {
    CTqLockGuard<CTqMutex> guard(m_lock);
    return m_error == ETIMEDOUT;
}

std::int64_t CTqOutputQueue::DroppedBytes() {
    CTqLockGuard<CTqMutex> guard(m_lock);
    return m_dropped;
}

void CTqOutputQueue::Shut() {
    CTqSocketRef handle;
    {
        CTqLockGuard<CTqMutex> guard(m_lock);
        if (m_error == 0) m_error = ESHUTDOWN;
        if (m_registered) TqSockUnwatch(CTqOutputDrainer::Running()->Poller(), m_handle->Fd());
        m_registered = false;
        m_pending = false;
        DropChunksLocked();
        std::swap(handle, m_handle);
    }
    m_drained.notify_all();
    // The socket's owner closes: the descriptor goes with its last reference,
    // possibly this one, on the owner's thread as before.
}

bool CTqOutputQueue::Drain() {
    CTqLockGuard<CTqMutex> guard(m_lock);
    if (m_error != 0 || !m_pending) return false;
    while (m_head != nullptr) {
        int error = 0;
        int left = m_head->size - m_head->sent;
        int sent =
            SendNowLocked(static_cast<const char*>(m_head->bytes) + m_head->sent, left, &error);
        if (sent < 0) {
            CloseLocked(error, true);
            return false;
        }
        m_head->sent += sent;
        m_queued -= sent;
        if (sent < left) break;
        CChunk* done = std::exchange(m_head, m_head->next);
        if (m_head == nullptr) m_tail = nullptr;
        delete done;
    }
    if (m_waiters > 0) m_drained.notify_all();
    if (m_head == nullptr) {
        m_pending = false;
        return false;
    }
    int error =
        TqSockWatchWritableOnce(CTqOutputDrainer::Running()->Poller(), m_handle->Fd(), this, true);
    if (error != 0) CloseLocked(error, true);
    return error == 0;
}

bool CTqOutputQueue::Unwatch(int poller) {
    CTqLockGuard<CTqMutex> guard(m_lock);
    if (m_pending) return false;
    if (m_registered) TqSockUnwatch(poller, m_handle->Fd());
    m_registered = false;
    m_watched = false;
    return true;
}

void CTqOutputQueue::CloseIfOverdue(Clock::time_point now) {
    CTqLockGuard<CTqMutex> guard(m_lock);
    if (m_sendTimeoutMs <= 0 || m_head == nullptr) return;
    if (now - m_head->queuedAt < std::chrono::milliseconds(m_sendTimeoutMs)) return;
    CloseLocked(ETIMEDOUT, true);
}

void CTqOutputQueue::CloseLocked(int error, bool abort) {
    if (m_error != 0) return;
    m_error = error;
    if (m_handle) {
        if (abort) TqSockStopLingering(m_handle->Fd());
        TqSockShutdown(m_handle->Fd());
        if (m_registered) TqSockUnwatch(CTqOutputDrainer::Running()->Poller(), m_handle->Fd());
    }
    m_registered = false;
    m_pending = false;
    DropChunksLocked();
    m_drained.notify_all();
}

void CTqOutputQueue::DropChunksLocked() {
    m_dropped += m_queued;
    m_queued = 0;
    while (m_head != nullptr) delete std::exchange(m_head, m_head->next);
    m_tail = nullptr;
}
