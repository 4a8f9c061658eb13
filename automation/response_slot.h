// Where the host's answer waits for the command in its exchange: one slot
// that holds at most one answer, and the wait for it. It takes answers only
// while an exchange is open, from Open until the Take that ends it: an
// answer stays until that Take hands it out, exactly once, and a newer one
// replaces (and deletes) one not yet taken. An answer given while no
// exchange is open (a stray or late one) is refused, so it can never reach
// another command.
//
// Thread safe. Its lock is a leaf: nothing else is locked under it. The
// handle table takes it under its own lock (object_handles.cc).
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

    // Opens an exchange: answers are taken from now until the next Take.
    void Open() TQ_EXCLUDES(m_lock);

    // Stores answer (a CTqData made with its class new), which the slot
    // takes, and wakes the wait; true. While no exchange is open, or once the
    // slot is closed, deletes answer instead and returns false. REQUIRES:
    // answer is not null.
    bool Put(CTqData* answer) TQ_EXCLUDES(m_lock);

    // Waits until an answer is stored, the slot is closed, or milliseconds
    // have passed (kTqWaitForever: no limit), ends the exchange and hands out
    // the answer (the caller owns it); null when there was none or the slot
    // is closed.
    CTqData* Take(std::uint32_t milliseconds) TQ_EXCLUDES(m_lock);

    // Releases a waiting Take and every later one at once, with null.
    void Close() TQ_EXCLUDES(m_lock);
    bool IsClosed() TQ_EXCLUDES(m_lock);

  private:
    friend struct CTqHandleTable;  // its lock is ordered before m_lock

    bool Ready() const TQ_REQUIRES(m_lock) { return m_answer != nullptr || m_closed; }

    CTqMutex m_lock;
    std::condition_variable_any m_changed;
    CTqData* m_answer TQ_GUARDED_BY(m_lock) = nullptr;
    bool m_closed TQ_GUARDED_BY(m_lock) = false;
    bool m_open TQ_GUARDED_BY(m_lock) = false;  // an exchange takes answers
};

#endif
