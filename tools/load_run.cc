#include "load_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "client_connection.h"
#include "client_messages.h"

namespace {

using Clock = std::chrono::steady_clock;

const char kClientName[] = "tqbench";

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
    explicit SharedRun(const LoadOptions& o) : options(o), tickets(o.requests) {}

    const LoadOptions& options;
    Clock::time_point measureStart;
    Clock::time_point measureEnd;
    std::atomic<bool> go{false};
    std::atomic<bool> stop{false};
    std::atomic<bool> failed{false};
    std::atomic<std::int64_t> tickets;     // requests left to send (count mode)
    std::atomic<std::int64_t> answers{0};  // every answer, for progress
    std::atomic<int> finished{0};          // connection threads done

    bool CountsAt(Clock::time_point t) const {
        return options.requests > 0 || (t >= measureStart && t < measureEnd);
    }
};

struct ConnectionOutcome {
    CLatencyHistogram latency;
    std::int64_t counted = 0;
    Clock::time_point lastAnswer;
    std::string failure;
};

class CLoadLoop {
  public:
    CLoadLoop(CTqClientConnection& connection, SharedRun& shared, ConnectionOutcome& outcome)
        : m_connection(connection),
          m_shared(shared),
          m_outcome(outcome),
          m_payload(MakePayload(shared.options.payloadBytes)) {}

    void Run() {
        m_shared.go.wait(false, std::memory_order_acquire);
        Refill();
        CTqData answer;
        while (!m_outstanding.empty()) {
            if (!m_connection.Receive(&answer)) {
                if (!m_shared.stop.load()) Fail("a connection ended before its answer came");
                return;
            }
            if (!Complete(answer, Clock::now())) return;
            if (!m_shared.options.burst || m_outstanding.empty()) Refill();
        }
    }

  private:
    struct Outstanding {
        int sequence;
        Clock::time_point sent;
    };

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
            m_connection.Send(request);
        }
    }

    bool Complete(CTqData& answer, Clock::time_point now) {
        int sequence = 0;
        auto match = m_outstanding.end();
        if (AnswerSequence(answer, &sequence)) {
            match = std::find_if(m_outstanding.begin(), m_outstanding.end(),
                                 [&](const Outstanding& o) { return o.sequence == sequence; });
        }
        if (match == m_outstanding.end()) {
            Fail("an answer matched no request in flight");
            return false;
        }
        m_shared.answers.fetch_add(1, std::memory_order_relaxed);
        if (m_shared.CountsAt(now)) {
            m_outcome.latency.Record(
                std::chrono::duration_cast<std::chrono::nanoseconds>(now - match->sent).count());
            ++m_outcome.counted;
            m_outcome.lastAnswer = now;
        }
        *match = m_outstanding.back();
        m_outstanding.pop_back();
        return true;
    }

    void Fail(const char* reason) {
        m_outcome.failure = reason;
        m_shared.failed.store(true);
    }

    CTqClientConnection& m_connection;
    SharedRun& m_shared;
    ConnectionOutcome& m_outcome;
    CTqData m_payload;
    CTqData m_header;
    std::vector<Outstanding> m_outstanding;
    int m_nextSequence = 1;
};

bool OpenConnections(const LoadOptions& o,
                     std::vector<std::unique_ptr<CTqClientConnection>>* connections,
                     std::string* error) {
    for (int i = 0; i < o.connections; ++i) {
        auto connection = std::make_unique<CTqClientConnection>();
        if (int failure = connection->Open(o.host, o.service, o.port, i + 1, kClientName)) {
            *error = "cannot open connection " + std::to_string(i + 1) + " to " + o.host +
                     " port " + std::to_string(o.port) + ": " + std::strerror(failure) +
                     "; start the server or check --host and --port";
            return false;
        }
        connections->push_back(std::move(connection));
    }
    return true;
}

// Waits until the run is over: its time is up, every connection is done, one
// failed, or no answer came for the time-out. Returns false on a stall.
bool Supervise(SharedRun& shared) {
    const LoadOptions& o = shared.options;
    auto timeout = std::chrono::duration<double>(o.timeoutSeconds);
    std::int64_t answersSeen = -1;
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(10);
        if (o.requests == 0) wake = std::min(wake, shared.measureEnd);
        std::this_thread::sleep_until(wake);
        Clock::time_point now = Clock::now();
        if (shared.finished.load() == o.connections || shared.failed.load()) return true;
        if (o.requests == 0 && now >= shared.measureEnd) return true;
        std::int64_t answers = shared.answers.load(std::memory_order_relaxed);
        if (answers != answersSeen) {
            answersSeen = answers;
            lastProgress = now;
        } else if (now - lastProgress > timeout) {
            return false;
        }
    }
}

}  // namespace

bool RunLoad(const LoadOptions& o, LoadResult* result, std::string* error) {
    std::vector<std::unique_ptr<CTqClientConnection>> connections;
    if (!OpenConnections(o, &connections, error)) return false;

    SharedRun shared(o);
    std::vector<ConnectionOutcome> outcomes(connections.size());
    std::vector<std::thread> threads;
    bool started = true;
    for (std::size_t i = 0; i < connections.size() && started; ++i) {
        try {
            threads.emplace_back([&, i] {
                CLoadLoop(*connections[i], shared, outcomes[i]).Run();
                shared.finished.fetch_add(1);
            });
        } catch (const std::system_error&) {
            started = false;
        }
    }

    Clock::time_point start = Clock::now();
    shared.measureStart = o.requests > 0
                              ? start
                              : start + std::chrono::duration_cast<Clock::duration>(
                                            std::chrono::duration<double>(o.warmupSeconds));
    shared.measureEnd = shared.measureStart + std::chrono::duration_cast<Clock::duration>(
                                                  std::chrono::duration<double>(o.seconds));
    if (!started) shared.stop.store(true);
    shared.go.store(true, std::memory_order_release);
    shared.go.notify_all();

    bool progressed = started && Supervise(shared);
    // Closing the sockets wakes every thread still waiting for an answer.
    shared.stop.store(true);
    for (auto& connection : connections) connection->Abort();
    for (std::thread& thread : threads) thread.join();

    if (!started) {
        *error = "cannot start a thread for every connection; use fewer --connections";
        return false;
    }
    if (!progressed) {
        *error = "no answer came for " + std::to_string(int(o.timeoutSeconds)) +
                 " s; check that the server is serving, or raise --timeout";
        return false;
    }
    Clock::time_point lastAnswer = start;
    for (ConnectionOutcome& outcome : outcomes) {
        if (!outcome.failure.empty()) {
            *error = outcome.failure + "; check the server";
            return false;
        }
        result->latency.Merge(outcome.latency);
        result->requests += outcome.counted;
        if (outcome.counted > 0) lastAnswer = std::max(lastAnswer, outcome.lastAnswer);
    }
    result->seconds =
        o.requests > 0 ? std::chrono::duration<double>(lastAnswer - start).count() : o.seconds;
    return true;
}
