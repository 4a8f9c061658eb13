// One event loop of tqbench: a thread with an epoll set of its own and the
// connections dealt to it, which no other thread touches while it runs. It
// sets them up (connectsAtOnce at a time, counted over every loop), waits for
// the go, then keeps inFlight requests in flight on each, matching every
// answer to its request by the reply tag, until the run stops.
#ifndef TARQUEN_TOOLS_LOAD_LOOP_H
#define TARQUEN_TOOLS_LOAD_LOOP_H

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "latency_histogram.h"
#include "load_connection.h"
#include "load_shared.h"

class CLoadLoop {
  public:
    using Clock = std::chrono::steady_clock;

    // The loop with this index takes the connections with these numbers.
    // REQUIRES: shared outlives the loop.
    CLoadLoop(CLoadShared& shared, int index, const std::vector<int>& connectionNumbers);
    ~CLoadLoop();  // closes its epoll set and its connections
    CLoadLoop(const CLoadLoop&) = delete;
    CLoadLoop& operator=(const CLoadLoop&) = delete;

    // False when its epoll set could not be made.
    bool Ready() const { return m_epoll >= 0; }

    // The thread's work, until the run stops (shared.stop); a loop whose
    // connections are all done waits for that too.
    void Run();

    // Answers after the set-up so far. Thread safe.
    std::int64_t Answers() const { return m_answers.load(std::memory_order_relaxed); }

    // The id of the thread that runs the loop, once Run has begun; 0 before.
    // Thread safe.
    pid_t ThreadId() const { return m_threadId.load(); }

    // Read once the thread has been joined; a connection's set-up findings
    // once it has settled.
    std::size_t ConnectionCount() const { return m_entries.size(); }
    const CLoadConnection& Connection(std::size_t i) const { return *m_entries[i].connection; }
    const CLatencyHistogram& Latency() const { return m_latency; }
    std::int64_t Counted() const { return m_counted; }
    Clock::time_point LastAnswer() const { return m_lastAnswer; }

  private:
    enum class Phase { kWaiting, kConnecting, kSettingUp, kSetUp, kLoading, kEnded };
    struct Entry {
        std::unique_ptr<CLoadConnection> connection;
        Phase phase = Phase::kWaiting;
        std::uint32_t watched = 0;  // the epoll events asked for
        bool inEpoll = false;
    };
    enum class Next { kNone, kAnswer, kFailed };
    using Handler = void (CLoadLoop::*)(Entry&, std::uint32_t);

    bool Stopping() const { return m_shared.stop.load(std::memory_order_relaxed); }
    void HandleEvents(Handler handler);

    void SetUp();
    void StartConnects();
    void OnSetUpEvent(Entry& e, std::uint32_t events);
    void OnConnected(Entry& e);
    void OnSetUpAnswer(Entry& e);
    void Settle();

    void StartLoad();
    void OnLoadEvent(Entry& e, std::uint32_t events);
    bool TakeAnswers(Entry& e, Clock::time_point now);
    void Refill(Entry& e);

    ssize_t Receive(Entry& e);
    Next NextAnswer(Entry& e, int* sequence);
    bool Flush(Entry& e);
    void Watch(Entry& e, std::uint32_t events);
    void Unwatch(Entry& e);
    void Fail(Entry& e, const std::string& reason);
    void End(Entry& e);

    CLoadShared& m_shared;
    const int m_wakeFd;
    int m_epoll;
    std::vector<Entry> m_entries;
    std::size_t m_nextToConnect = 0;
    std::size_t m_unsettled;
    CLatencyHistogram m_latency;
    std::int64_t m_counted = 0;
    Clock::time_point m_lastAnswer;
    std::atomic<std::int64_t> m_answers{0};
    std::atomic<pid_t> m_threadId{0};
};

#endif
