#include "outstanding_requests.h"

COutstandingRequests::COutstandingRequests(int capacity)
    : m_slots(std::size_t(capacity)), m_rounds(kMaxSequence / capacity) {
    m_free.reserve(m_slots.size());
    for (int slot = capacity - 1; slot >= 0; --slot) m_free.push_back(slot);
}

// Slot s in round r has sequence 1 + s + capacity * r, at most capacity *
// m_rounds <= kMaxSequence.
int COutstandingRequests::Add(Clock::time_point sent) {
    int slot = m_free.back();
    m_free.pop_back();
    Slot& s = m_slots[std::size_t(slot)];
    s.sequence = 1 + slot + int(m_slots.size()) * s.uses;
    s.uses = (s.uses + 1) % m_rounds;
    s.sent = sent;
    return s.sequence;
}

bool COutstandingRequests::Complete(int sequence, Clock::time_point* sent) {
    if (sequence < 1) return false;
    int slot = (sequence - 1) % int(m_slots.size());
    Slot& s = m_slots[std::size_t(slot)];
    if (s.sequence != sequence) return false;
    s.sequence = 0;
    m_free.push_back(slot);
    *sent = s.sent;
    return true;
}
