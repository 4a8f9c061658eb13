#include "load_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <semaphore>
#include <system_error>
#include <thread>
#include <vector>

#include "client_connection.h"
#include "client_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kClientName[] = "tqbench";

std::int64_t Nanoseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

// The sequence of the set-up request; the measured ones count from 1.
constexpr int kSetUpSequence = 0;

// The bytes vary from one to the next, so that the compact wire form cannot
// shorten them.
CTqData MakePayload(int bytes) {
    std::string pattern(std::size_t(bytes), '\0');
    for (std::size_t i = 0; i < pattern.size(); ++i) pattern[i] = char(i * 131 + 7);
    return CTqData(bytes, pattern.data());
}

// The sequence of the reply tag in what came back: the listener's envelope
// [87, [87, tag, result], empty], or the reference echo server's copy of the
// request [0, tag, command].
bool AnswerSequence(CTqData& answer, int* sequence) {
    if (!answer.IsArray()) return false;
    std::unique_ptr<CTqData> code(answer.GetElement(0));
    std::unique_ptr<CTqData> tag;
    if (code->IsInt() && code->GetInt() == kResponseCode) {
        std::unique_ptr<CTqData> response(answer.GetElement(1));
        if (!response->IsArray()) return false;
        tag.reset(response->GetElement(1));
    } else {
        tag.reset(answer.GetElement(1));
    }
    return ReplyTagSequence(*tag, sequence);
}

// State of one run that the connection threads share with the supervisor.
// The time points are written before `go` is set and only read afterwards.
struct SharedRun {
    explicit SharedRun(const LoadOptions& o)
        : options(o),
          setUpSlots(o.connectsAtOnce > 0 ? o.connectsAtOnce : o.connections),
          tickets(o.requests) {}

    const LoadOptions& options;
    Clock::time_point measureStart;
    Clock::time_point measureEnd;
    // A connection is set up once its first request is answered, which shows
    // that the server has accepted it.
    std::counting_semaphore<> setUpSlots;
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<std::int64_t> tickets;     // requests left to send (count mode)
    std::atomic<std::int64_t> answers{0};  // every answer after the set-up, for progress
    std::atomic<int> settled{0};           // connection threads whose set-up ended, either way
    std::atomic<int> finished{0};          // connection threads done

    bool CountsAt(Clock::time_point t) const {
        return options.requests > 0 || (t >= measureStart && t < measureEnd);
    }
};

// One connection and what its thread found; the supervisor reads the findings
// after the thread has settled (or been joined). Once `connected` is set, Open
// has returned, and any thread may Abort the connection.
struct ConnectionSlot {
    CTqClientConnection connection;
    std::atomic<bool> connected{false};
    int openError = 0;               // errno value of a failed connect
    bool setUp = false;              // connected, and its first request answered
    Clock::time_point connectBegin;  // the set-up's steps, once setUp is true
    Clock::time_point helloSent;
    Clock::time_point firstAnswer;
    std::string failure;  // why the connection ended before the run did
    CLatencyHistogram latency;
    std::int64_t counted = 0;
    Clock::time_point lastAnswer;
};

class CLoadLoop {
  public:
    CLoadLoop(int number, ConnectionSlot& slot, SharedRun& shared)
        : m_number(number),
          m_slot(slot),
          m_shared(shared),
          m_payload(MakePayload(shared.options.payloadBytes)) {}

    // Connects, says hello and has one request answered, which is not
    // counted. Returns false when that failed (the reason in the slot) or the
    // run is stopping.
    bool SetUp() {
        const LoadOptions& o = m_shared.options;
        m_slot.connectBegin = Clock::now();
        m_slot.openError = m_slot.connection.Open(o.host, o.service, o.port, m_number, kClientName);
        if (m_slot.openError != 0) return false;
        m_slot.helloSent = Clock::now();
        m_slot.connected.store(true);
        if (m_shared.stop.load()) return false;
        CTqData request;
        MakeRequest(kSetUpSequence, o.commandCode, m_header, m_payload, &request);
        m_slot.connection.Send(request);
        CTqData answer;
        int sequence = 0;
        if (!Receive(&answer)) return false;
        if (!AnswerSequence(answer, &sequence) || sequence != kSetUpSequence) {
            return FailOnStrayAnswer();
        }
        m_slot.firstAnswer = Clock::now();
        return true;
    }

    // Keeps the requests in flight from `go` until the run stops.
    void Run() {
        m_shared.go.wait(false, std::memory_order_acquire);
        Refill();
        CTqData answer;
        while (!m_outstanding.empty()) {
            if (!Receive(&answer) || !Complete(answer, Clock::now())) return;
            if (!m_shared.options.burst || m_outstanding.empty()) Refill();
        }
    }

  private:
    struct Outstanding {
        int sequence;
        Clock::time_point sent;
    };

    // False when the connection ended; a failure unless the run is stopping.
    bool Receive(CTqData* answer) {
        if (m_slot.connection.Receive(answer)) {
            m_answered = true;
            return true;
        }
        if (!m_shared.stop.load()) m_slot.failure = ClosedReason();
        return false;
    }

    // Every request is of one size, so a request too large for the server
    // ends a connection before its first answer, and only while the
    // server's limit is not known to hold it.
    std::string ClosedReason() const {
        const LoadOptions& o = m_shared.options;
        std::string connection = "connection " + std::to_string(m_number);
        if (m_answered || o.requestsFitFrameLimit) {
            return connection + ": the server closed the connection (stopped or restarted?)";
        }
        return "the server closed " + connection +
               " before its first answer; a request above the server's frame limit (they "
               "take up to " +
               std::to_string(o.payloadBytes + kRequestOverheadBytes) +
               " bytes; see --max-payload) or a frame that it found malformed are the likely "
               "causes; check the server's log";
    }

    bool FailOnStrayAnswer() {
        m_slot.failure = "connection " + std::to_string(m_number) +
                         " got an answer that matched no request in flight; check that --port "
                         "reaches a listener";
        return false;
    }

    bool TakeTicket() {
        if (m_shared.stop.load(std::memory_order_relaxed)) return false;
        return m_shared.options.requests == 0 || m_shared.tickets.fetch_sub(1) > 0;
    }

    void Refill() {
        while (int(m_outstanding.size()) < m_shared.options.inFlight && TakeTicket()) {
            CTqData request;
            MakeRequest(m_nextSequence, m_shared.options.commandCode, m_header, m_payload,
                        &request);
            m_outstanding.push_back({m_nextSequence++, Clock::now()});
            m_slot.connection.Send(request);
        }
    }

    bool Complete(CTqData& answer, Clock::time_point now) {
        int sequence = 0;
        auto match = m_outstanding.end();
        if (AnswerSequence(answer, &sequence)) {
            match = std::find_if(m_outstanding.begin(), m_outstanding.end(),
                                 [&](const Outstanding& o) { return o.sequence == sequence; });
        }
        if (match == m_outstanding.end()) return FailOnStrayAnswer();
        m_shared.answers.fetch_add(1, std::memory_order_relaxed);
        if (m_shared.CountsAt(now)) {
            m_slot.latency.Record(Nanoseconds(now - match->sent));
            ++m_slot.counted;
            m_slot.lastAnswer = now;
        }
        *match = m_outstanding.back();
        m_outstanding.pop_back();
        return true;
    }

    int m_number;
    ConnectionSlot& m_slot;
    SharedRun& m_shared;
    CTqData m_payload;
    CTqData m_header;
    std::vector<Outstanding> m_outstanding;
    int m_nextSequence = kSetUpSequence + 1;
    bool m_answered = false;  // an answer came on this connection
};

// The life of one connection thread: its set-up, in turn with the others,
// then the load from `go` on.
void RunConnection(int number, ConnectionSlot& slot, SharedRun& shared) {
    CLoadLoop loop(number, slot, shared);
    shared.setUpSlots.acquire();
    slot.setUp = !shared.stop.load() && loop.SetUp();
    shared.setUpSlots.release();
    shared.settled.fetch_add(1, std::memory_order_release);
    if (slot.setUp) loop.Run();
    shared.finished.fetch_add(1);
}

Clock::duration DurationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string Formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// Starts a thread for every slot; false when one could not be started (the
// threads started so far run).
bool StartThreads(SharedRun& shared, std::vector<std::unique_ptr<ConnectionSlot>>& slots,
                  std::vector<std::thread>* threads) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        try {
            threads->emplace_back(
                [&shared, &slot = *slots[i], i] { RunConnection(int(i) + 1, slot, shared); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

// Waits until every started thread has set its connection up or failed to.
// Returns false when no set-up ended for the time-out.
bool WaitForSetUps(SharedRun& shared, int threads, CProgressLine* progress) {
    auto timeout = std::chrono::duration<double>(shared.options.timeoutSeconds);
    int seen = -1;
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        int settled = shared.settled.load(std::memory_order_acquire);
        if (settled == threads) return true;
        Clock::time_point now = Clock::now();
        if (settled != seen) {
            seen = settled;
            lastProgress = now;
        } else if (now - lastProgress > timeout) {
            return false;
        }
        if (progress != nullptr && progress->Due()) {
            progress->Show("tqbench: setting up connections, " + std::to_string(settled) + " of " +
                           std::to_string(shared.options.connections) + " ready");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The reason of the lowest-numbered connection whose set-up failed, or ""
// when all were set up.
std::string SetUpFailure(const LoadOptions& o,
                         const std::vector<std::unique_ptr<ConnectionSlot>>& slots) {
    for (std::size_t i = 0; i < slots.size(); ++i) {
        const ConnectionSlot& slot = *slots[i];
        if (slot.setUp) continue;
        if (slot.openError == 0) return slot.failure;
        return "cannot open connection " + std::to_string(i + 1) + " to " + o.host + " port " +
               std::to_string(o.port) + ": " + std::strerror(slot.openError) +
               "; start the server or check --host and --port";
    }
    return {};
}

void ShowRunProgress(SharedRun& shared, Clock::time_point now, CProgressLine& progress) {
    const LoadOptions& o = shared.options;
    std::string answers = std::to_string(shared.answers.load(std::memory_order_relaxed));
    if (o.requests > 0) {
        progress.Show("tqbench: " + answers + " of " + std::to_string(o.requests) + " answered");
        return;
    }
    double elapsed = std::chrono::duration<double>(now - shared.measureStart).count();
    std::string phase = elapsed < 0
                            ? Formatted("warming up, %.0f s left", -elapsed)
                            : Formatted("%.0f s", elapsed) + " of " + Formatted("%g s", o.seconds);
    progress.Show("tqbench: " + phase + ", " + answers + " answers");
}

// Waits until the run is over: its time is up, every connection is done, or
// no answer came for the time-out. Returns false on a stall.
bool Supervise(SharedRun& shared, int threads, CProgressLine* progress) {
    const LoadOptions& o = shared.options;
    auto timeout = std::chrono::duration<double>(o.timeoutSeconds);
    std::int64_t answersSeen = -1;
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(10);
        if (o.requests == 0) wake = std::min(wake, shared.measureEnd);
        std::this_thread::sleep_until(wake);
        Clock::time_point now = Clock::now();
        if (shared.finished.load() == threads) return true;
        if (o.requests == 0 && now >= shared.measureEnd) return true;
        if (progress != nullptr && progress->Due()) ShowRunProgress(shared, now, *progress);
        std::int64_t answers = shared.answers.load(std::memory_order_relaxed);
        if (answers != answersSeen) {
            answersSeen = answers;
            lastProgress = now;
        } else if (now - lastProgress > timeout) {
            return false;
        }
    }
}

// Ends the run: wakes the threads waiting for `go`, closes the connected
// sockets, which wakes every thread waiting for an answer, and joins them all
// (a thread still connecting ends its connect first).
void StopAll(SharedRun& shared, std::vector<std::unique_ptr<ConnectionSlot>>& slots,
             std::vector<std::thread>& threads) {
    shared.stop.store(true);
    shared.go.store(true, std::memory_order_release);
    shared.go.notify_all();
    for (auto& slot : slots) {
        if (slot->connected.load()) slot->connection.Abort();
    }
    for (std::thread& thread : threads) thread.join();
}

// The set-up figures of the connections that were set up, timed from start.
void CollectSetUps(Clock::time_point start,
                   const std::vector<std::unique_ptr<ConnectionSlot>>& slots, LoadResult* result) {
    Clock::time_point lastHello = start;
    for (const auto& slot : slots) {
        if (!slot->setUp) continue;
        result->connectLatency.Record(Nanoseconds(slot->helloSent - slot->connectBegin));
        result->setUpLatency.Record(Nanoseconds(slot->firstAnswer - slot->connectBegin));
        lastHello = std::max(lastHello, slot->helloSent);
    }
    result->helloSeconds = std::chrono::duration<double>(lastHello - start).count();
}

void Collect(const LoadOptions& o, const SharedRun& shared, Clock::time_point start,
             Clock::time_point end, const std::vector<std::unique_ptr<ConnectionSlot>>& slots,
             LoadResult* result) {
    Clock::time_point lastAnswer = start;
    for (const auto& slot : slots) {
        if (!slot->failure.empty() && result->errors++ == 0) result->firstError = slot->failure;
        result->latency.Merge(slot->latency);
        result->requests += slot->counted;
        if (slot->counted > 0) lastAnswer = std::max(lastAnswer, slot->lastAnswer);
    }
    // A run that ended early (a stall, every connection failed) was measured
    // only until it ended.
    Clock::time_point measured = std::clamp(end, shared.measureStart, shared.measureEnd);
    result->seconds = std::chrono::duration<double>(o.requests > 0 ? lastAnswer - start
                                                                   : measured - shared.measureStart)
                          .count();
}

}  // namespace

bool RunLoad(const LoadOptions& o, CProgressLine* progress, LoadResult* result,
             std::string* error) {
    SharedRun shared(o);
    std::vector<std::unique_ptr<ConnectionSlot>> slots;
    for (int i = 0; i < o.connections; ++i) slots.push_back(std::make_unique<ConnectionSlot>());
    std::vector<std::thread> threads;
    Clock::time_point connectStart = Clock::now();
    bool started = StartThreads(shared, slots, &threads);
    bool setUp = WaitForSetUps(shared, int(threads.size()), progress);
    Clock::time_point start = Clock::now();
    result->connectSeconds = std::chrono::duration<double>(start - connectStart).count();
    CollectSetUps(connectStart, slots, result);

    std::string failure;
    if (!started) {
        failure = "cannot start a thread for every connection; use fewer --connections";
    } else if (!setUp) {
        failure = "no answer came for " + Formatted("%g s", o.timeoutSeconds) +
                  " while the connections were set up (" + std::to_string(shared.settled.load()) +
                  " of " + std::to_string(o.connections) +
                  " ready); check that the server is serving, or raise --timeout";
    } else {
        failure = SetUpFailure(o, slots);
    }
    if (!failure.empty()) {
        StopAll(shared, slots, threads);
        *error = failure;
        return false;
    }

    shared.measureStart = o.requests > 0 ? start : start + DurationOf(o.warmupSeconds);
    shared.measureEnd = shared.measureStart + DurationOf(o.seconds);
    shared.go.store(true, std::memory_order_release);
    shared.go.notify_all();
    result->stalled = !Supervise(shared, int(threads.size()), progress);
    Clock::time_point end = Clock::now();
    StopAll(shared, slots, threads);
    Collect(o, shared, start, end, slots, result);
    return true;
}
