// A budget of bytes that many threads draw from at once: what a server may
// hold for its clients' messages in all, or one client's share of that. A
// share has a parent: what it takes, it takes from the parent too. When the
// parent is short, its shortage handler may make room (by closing whoever
// holds the most), and the share then takes what it asked for all the same,
// the parent going over its limit for as long as that room takes to come
// free. Taking and giving back are single atomic operations per level;
// nothing waits.
#ifndef TARQUEN_BASE_BYTE_BUDGET_H
#define TARQUEN_BASE_BYTE_BUDGET_H

#include <atomic>
#include <cstdint>
#include <utility>

class CTqByteBudget {
  public:
    // Asked when a share's take finds the parent short: true lets the share
    // take bytes over the parent's limit; false refuses the take.
    using ShortageHandler = bool (*)(void* context, CTqByteBudget* share, std::int64_t bytes);

    explicit CTqByteBudget(std::int64_t limit, CTqByteBudget* parent = nullptr)
        : m_limit(limit), m_parent(parent) {}
    CTqByteBudget(const CTqByteBudget&) = delete;
    CTqByteBudget& operator=(const CTqByteBudget&) = delete;

    // Takes bytes when what is held then stays within the limit (and, for a
    // share, within the parent's or the room its handler made); returns
    // false and takes nothing otherwise. REQUIRES: bytes >= 0. Thread safe.
    bool TryTake(std::int64_t bytes) {
        if (!TryTakeOwn(bytes)) return false;
        if (m_parent == nullptr || m_parent->TryTakeOwn(bytes)) return true;
        if (m_parent->MayOverdraw(this, bytes)) {
            m_parent->Take(bytes);
            return true;
        }
        m_held.fetch_sub(bytes, std::memory_order_relaxed);
        return false;
    }
    // Takes bytes whatever the limit: for memory that is already in use and
    // must count against what others may take. Thread safe.
    void Take(std::int64_t bytes) {
        m_held.fetch_add(bytes, std::memory_order_relaxed);
        if (m_parent != nullptr) m_parent->Take(bytes);
    }
    // Gives back bytes taken before. Thread safe.
    void Give(std::int64_t bytes) {
        m_held.fetch_sub(bytes, std::memory_order_relaxed);
        if (m_parent != nullptr) m_parent->Give(bytes);
    }

    // A new limit holds for the takes that follow; what is held stays. Thread safe.
    void SetLimit(std::int64_t limit) { m_limit.store(limit, std::memory_order_relaxed); }
    std::int64_t Limit() const { return m_limit.load(std::memory_order_relaxed); }
    std::int64_t Held() const { return m_held.load(std::memory_order_relaxed); }

    // The handler this budget asks when one of its shares finds it short.
    // REQUIRES: set before any share takes from it.
    void SetShortageHandler(ShortageHandler handler, void* context) {
        m_shortageHandler = handler;
        m_shortageContext = context;
    }

  private:
    bool TryTakeOwn(std::int64_t bytes) {
        std::int64_t limit = m_limit.load(std::memory_order_relaxed);
        std::int64_t held = m_held.load(std::memory_order_relaxed);
        do {
            if (bytes > limit - held) return false;
        } while (!m_held.compare_exchange_weak(held, held + bytes, std::memory_order_relaxed));
        return true;
    }
    bool MayOverdraw(CTqByteBudget* share, std::int64_t bytes) {
        return m_shortageHandler != nullptr && m_shortageHandler(m_shortageContext, share, bytes);
    }

    std::atomic<std::int64_t> m_limit;
    std::atomic<std::int64_t> m_held{0};
    CTqByteBudget* const m_parent;
    ShortageHandler m_shortageHandler = nullptr;
    void* m_shortageContext = nullptr;
};

// Bytes taken from a budget, given back when the hold goes (or is moved on).
class CTqBudgetHold {
  public:
    CTqBudgetHold() = default;
    // Takes over bytes already taken from budget (null budget: holds nothing).
    CTqBudgetHold(CTqByteBudget* budget, std::int64_t bytes)
        : m_budget(budget), m_bytes(budget != nullptr ? bytes : 0) {}
    CTqBudgetHold(CTqBudgetHold&& other) noexcept
        : m_budget(std::exchange(other.m_budget, nullptr)),
          m_bytes(std::exchange(other.m_bytes, 0)) {}
    CTqBudgetHold& operator=(CTqBudgetHold&& other) noexcept {
        std::swap(m_budget, other.m_budget);
        std::swap(m_bytes, other.m_bytes);
        return *this;
    }
    CTqBudgetHold(const CTqBudgetHold&) = delete;
    CTqBudgetHold& operator=(const CTqBudgetHold&) = delete;
    ~CTqBudgetHold() {
        if (m_budget != nullptr) m_budget->Give(m_bytes);
    }

    std::int64_t Bytes() const { return m_bytes; }

  private:
    CTqByteBudget* m_budget = nullptr;
    std::int64_t m_bytes = 0;
};

#endif
