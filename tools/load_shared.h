// What tqbench's event loops share with the supervisor (the main thread)
// during one run: the options and the server's address, the request frame,
// the measured window, the flags that start and stop the loops, the tickets
// that bound set-ups in progress and the requests of a --requests run, and
// the counts of connections that have settled or finished.
#ifndef TARQUEN_TOOLS_LOAD_SHARED_H
#define TARQUEN_TOOLS_LOAD_SHARED_H

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <vector>

#include "load_run.h"
#include "request_frames.h"

// Thread safe, but for the measured window: the supervisor writes it before
// it sets go, and the loops read it only after go.
class CLoadShared {
  public:
    using Clock = std::chrono::steady_clock;

    // Makes a wake-up for each of loops event loops. REQUIRES: options
    // outlives this object.
    CLoadShared(const LoadOptions& options, const sockaddr_in& server, int loops);
    ~CLoadShared();  // closes the wake-ups
    CLoadShared(const CLoadShared&) = delete;
    CLoadShared& operator=(const CLoadShared&) = delete;

    const LoadOptions& options;
    const sockaddr_in server;
    const CRequestFrame request;
    Clock::time_point measureStart;
    Clock::time_point measureEnd;
    std::atomic<bool> go{false};    // the set-up is over: load, or stop
    std::atomic<bool> stop{false};  // set before go when the run ends
    std::atomic<int> settled{0};    // connections whose set-up ended, either way
    std::atomic<int> finished{0};   // connections done in the run, or failed

    // False when the wake-ups could not be made (out of descriptors).
    bool Ready() const;

    // A descriptor that becomes readable when loop is woken; the loop reads
    // it to clear it.
    int WakeFd(int loop) const { return m_wakeFds[std::size_t(loop)]; }

    // A set-up may start: false when connectsAtOnce are in progress.
    bool TakeSetUpTicket();
    // A set-up has ended; wakes every loop, since any may be waiting.
    void ReturnSetUpTicket();

    // Another request may be sent: false once a --requests run has sent its
    // requests, or the run is stopping.
    bool TakeRequestTicket();

    // An answer at time t counts: every one of a --requests run, else those
    // within the measured window.
    bool CountsAt(Clock::time_point t) const {
        return options.requests > 0 || (t >= measureStart && t < measureEnd);
    }

    // Lets the loops load (go), or end the run (stop), and wakes them.
    void Go();
    void Stop();

  private:
    void WakeAll() const;

    std::atomic<int> m_setUpTickets;
    std::atomic<std::int64_t> m_requestTickets;
    std::vector<int> m_wakeFds;
};

#endif
