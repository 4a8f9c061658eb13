// The settings of one listener that a host may change while it runs (see
// CTqListener's setters for what each means). Each is one atomic word, read
// where it applies, so every getter and setter is thread safe and takes no
// lock.
#ifndef TARQUEN_LISTENER_LISTENER_SETTINGS_H
#define TARQUEN_LISTENER_LISTENER_SETTINGS_H

#include <algorithm>
#include <atomic>

#include "tarquen/tq_listener.h"
#include "wire/limits.h"

class CTqListenerSettings {
  public:
    static constexpr int kDefaultMaxCommandsInService = 64;
    static constexpr int kDefaultSendTimeoutMs = 30 * 1000;
    static constexpr long long kDefaultMemoryBudgetBytes = 1LL << 30;
    static constexpr long long kDefaultMaxQueuedOutputBytes = 64LL << 20;

    int MaxPayloadBytes() const { return m_maxPayloadBytes.load(std::memory_order_relaxed); }
    void SetMaxPayloadBytes(int bytes) { SetPositive(m_maxPayloadBytes, bytes); }

    int MaxCommandsInService() const {
        return m_maxCommandsInService.load(std::memory_order_relaxed);
    }
    void SetMaxCommandsInService(int commands) { SetPositive(m_maxCommandsInService, commands); }

    // What a connection may have queued before its requests are no longer
    // read; 0 (the default) is the larger of 64 MiB and twice the frame
    // limit, room for a response at the limit beside another.
    long long MaxQueuedOutputBytes() const {
        long long bytes = m_maxQueuedOutputBytes.load(std::memory_order_relaxed);
        return bytes > 0 ? bytes : std::max(kDefaultMaxQueuedOutputBytes, 2LL * MaxPayloadBytes());
    }
    void SetMaxQueuedOutputBytes(long long bytes) {
        if (bytes > 0) m_maxQueuedOutputBytes.store(bytes, std::memory_order_relaxed);
    }

    int SendTimeoutMs() const { return m_sendTimeoutMs.load(std::memory_order_relaxed); }
    void SetSendTimeoutMs(int milliseconds) { SetNotNegative(m_sendTimeoutMs, milliseconds); }
    int IdleTimeoutMs() const { return m_idleTimeoutMs.load(std::memory_order_relaxed); }
    void SetIdleTimeoutMs(int milliseconds) { SetNotNegative(m_idleTimeoutMs, milliseconds); }
    int FrameTimeoutMs() const { return m_frameTimeoutMs.load(std::memory_order_relaxed); }
    void SetFrameTimeoutMs(int milliseconds) { SetNotNegative(m_frameTimeoutMs, milliseconds); }

    // The most workers the listener's commands may hold at once; 0 (the
    // default) is the pool's default share.
    int MaxWorkers() const { return m_maxWorkers.load(std::memory_order_relaxed); }
    void SetMaxWorkers(int workers) { SetPositive(m_maxWorkers, workers); }

    // With the event engine: whether the loop that read a request runs its
    // command callback (CTqListener::SetInlineCommands).
    bool InlineCommands() const { return m_inlineCommands.load(std::memory_order_relaxed); }
    void SetInlineCommands(bool inlineCommands) {
        m_inlineCommands.store(inlineCommands, std::memory_order_relaxed);
    }

    TqLogCallback LogHook() const { return m_logHook.load(std::memory_order_acquire); }
    void SetLogHook(TqLogCallback hook) { m_logHook.store(hook, std::memory_order_release); }

    // The codec's limits for the next read.
    VxLimits Limits() const {
        VxLimits limits;
        limits.maxPayloadBytes = MaxPayloadBytes();
        return limits;
    }

  private:
    static void SetPositive(std::atomic<int>& setting, int value) {
        if (value > 0) setting.store(value, std::memory_order_relaxed);
    }
    static void SetNotNegative(std::atomic<int>& setting, int value) {
        if (value >= 0) setting.store(value, std::memory_order_relaxed);
    }

    std::atomic<int> m_maxPayloadBytes{VxLimits().maxPayloadBytes};
    std::atomic<int> m_maxCommandsInService{kDefaultMaxCommandsInService};
    std::atomic<long long> m_maxQueuedOutputBytes{0};
    std::atomic<int> m_sendTimeoutMs{kDefaultSendTimeoutMs};
    std::atomic<int> m_idleTimeoutMs{0};
    std::atomic<int> m_frameTimeoutMs{0};
    std::atomic<int> m_maxWorkers{0};
    std::atomic<bool> m_inlineCommands{false};
    std::atomic<TqLogCallback> m_logHook{nullptr};
};

#endif
