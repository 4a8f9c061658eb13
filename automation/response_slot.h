// Where the host's answer waits for the command in its exchange: one slot
// that holds at most one answer, and the wait for it. An answer stays until
// a Take hands it out, exactly once; a newer answer replaces (and deletes)
// one not yet taken. So an answer given while no command waits is what the
// next command's wait returns at once.
//
// Thread safe. Its lock is a leaf: nothing else is locked under it.
#ifndef TARQUEN_AUTOMATION_RESPONSE_SLOT_H
#define TARQUEN_AUTOMATION_RESPONSE_SLOT_H

#include <condition_variable>
#include <cstdint>

#include "base/mutex.h"

class CTqData;

class CTqResponseSlot {
  public:
    CTqResponseSlot() = default;
    ~CTqResponseSlot();  // deletes an answer not taken

    CTqResponseSlot(const CTqResponseSlot&) = delete;
    CTqResponseSlot& operator=(const CTqResponseSlot&) = delete;

    // Stores answer (a CTqData made with its class new), which the slot
    // takes, and wakes the wait. Once the slot is closed, deletes answer
    // instead. REQUIRES: answer is not null.
    void Put(CTqData* answer) TQ_EXCLUDES(m_lock);

    // Waits until an answer is stored, the slot is closed, or milliseconds
    // have passed (kTqWaitForever: no limit), and hands out the answer (the
    // caller owns it); null when there was none or the slot is closed.
    CTqData* Take(std::uint32_t milliseconds) TQ_EXCLUDES(m_lock);

    // Releases a waiting Take and every later one at once, with null.
    void Close() TQ_EXCLUDES(m_lock);
    bool IsClosed() TQ_EXCLUDES(m_lock);

  private:
    bool Ready() const TQ_REQUIRES(m_lock) { return m_answer != nullptr || m_closed; }

    CTqMutex m_lock;
    std::condition_variable_any m_changed;
    CTqData* m_answer TQ_GUARDED_BY(m_lock) = nullptr;
    bool m_closed TQ_GUARDED_BY(m_lock) = false;
};

#endif
