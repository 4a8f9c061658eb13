// Test access to the listener's internals: its list of records, its budget
// and the process-wide worker pool.
#ifndef TARQUEN_TESTS_LISTENER_LISTENER_TEST_HELPER_H
#define TARQUEN_TESTS_LISTENER_LISTENER_TEST_HELPER_H

#include <cstdint>

#include "base/thread_start.h"
#include "listener/connection.h"
#include "listener/worker_pool.h"
#include "tarquen/tq_listener.h"

struct RecordCounts {
    int records;          // on the listener's list
    int waitingInAccept;  // of those, records without a client socket
    int clients;          // of those, records that hold a client
};

class CTqListenerTestHelper {
  public:
    static RecordCounts Records(CTqListener& listener);
    static TqWorkerCounts Workers() { return GetWorkerCounts(); }
    // While error is not 0, no connection or worker thread can be started.
    static void FailThreadStarts(int error) { TqFailThreadStarts(error); }
    // What the listener holds of its memory budget now.
    static std::int64_t BudgetHeld(CTqListener& listener);
    // Detaches the record of the client with this number from its listener,
    // as the listener's destruction does, but leaves its connection open.
    // Returns a reference to the record; an empty one when there is none.
    static CTqConnectionRef Detach(CTqListener& listener, int clientNumber);
    // From now on the listener force-closes and detaches each record the
    // moment its accept returns a client, before the record holds the client:
    // the destruction arriving just then. REQUIRES: before Startup.
    static void ForceCloseAsAcceptReturns(CTqListener& listener);
    // From now on the listener's next count accepts fail with error before
    // they reach the listening socket. REQUIRES: before Startup.
    static void FailAccepts(CTqListener& listener, int error, int count);
};

#endif
