// The requests in flight on one connection. Each takes a slot, and its
// sequence names the slot, so that an answer finds its request at once in
// whatever order the answers come; a slot's sequence changes every time it
// is taken, so that a second answer to one request finds nothing.
#ifndef TARQUEN_TOOLS_OUTSTANDING_REQUESTS_H
#define TARQUEN_TOOLS_OUTSTANDING_REQUESTS_H

#include <chrono>
#include <vector>

// Not thread safe: one connection's, on its event loop.
class COutstandingRequests {
  public:
    using Clock = std::chrono::steady_clock;

    // The most requests ever in flight at once. REQUIRES: 1 <= capacity <=
    // kMaxSequence.
    explicit COutstandingRequests(int capacity);

    // Sequences are integers of the value model, 1 to kMaxSequence; 0 is
    // left for the request that sets a connection up.
    static constexpr int kMaxSequence = 536870911;

    bool Empty() const { return m_free.size() == m_slots.size(); }
    bool Full() const { return m_free.empty(); }

    // Notes a request sent at sent and returns its sequence. REQUIRES: !Full().
    int Add(Clock::time_point sent);

    // Ends the request with this sequence: true, with its send time in *sent;
    // false when no request in flight has this sequence.
    bool Complete(int sequence, Clock::time_point* sent);

  private:
    struct Slot {
        int sequence = 0;  // 0 while free
        int uses = 0;      // times taken, modulo the rounds that sequences allow
        Clock::time_point sent;
    };

    std::vector<Slot> m_slots;
    std::vector<int> m_free;  // free slots, the last taken first
    int m_rounds;             // uses of a slot before its sequences repeat
};

#endif
