// What one connection has moved, counted where it happens without a lock
// and without a line shared between connections: its reader counts what it
// reads, its senders what they send. The listener sums the connections that
// live and those that have gone when it is asked (CTqListener::GetMetrics).
#ifndef TARQUEN_LISTENER_TRAFFIC_H
#define TARQUEN_LISTENER_TRAFFIC_H

#include <atomic>

struct CTqTraffic {
    // By the connection's reader alone: a relaxed load and store, no
    // read-modify-write.
    void Received(long long frameBytes) {
        m_bytesReceived.store(m_bytesReceived.load(std::memory_order_relaxed) + frameBytes,
                              std::memory_order_relaxed);
    }
    void Read() {
        m_commands.store(m_commands.load(std::memory_order_relaxed) + 1, std::memory_order_relaxed);
    }
    // By any thread that sends on the connection.
    void Sent(long long frameBytes) {
        m_bytesSent.fetch_add(frameBytes, std::memory_order_relaxed);
    }

    // Adds what other counted (when other is gone). Thread safe.
    void Add(const CTqTraffic& other) {
        m_bytesReceived.fetch_add(other.BytesReceived(), std::memory_order_relaxed);
        m_commands.fetch_add(other.Commands(), std::memory_order_relaxed);
        m_bytesSent.fetch_add(other.BytesSent(), std::memory_order_relaxed);
    }

    long long BytesReceived() const { return m_bytesReceived.load(std::memory_order_relaxed); }
    long long Commands() const { return m_commands.load(std::memory_order_relaxed); }
    long long BytesSent() const { return m_bytesSent.load(std::memory_order_relaxed); }

  private:
    std::atomic<long long> m_bytesReceived{0};
    std::atomic<long long> m_commands{0};
    std::atomic<long long> m_bytesSent{0};
};

#endif
