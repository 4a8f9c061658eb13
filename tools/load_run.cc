#include "load_run.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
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
    std::atomic<std::int64_t> tickets;     // requests left to send (count mode)
    std::atomic<std::int64_t> answers{0};  // every answer, for progress
    std::atomic<int> opened{0};            // connection threads whose connect and hello ended
    std::atomic<int> finished{0};          // connection threads done

    bool CountsAt(Clock::time_point t) const {
        return options.requests > 0 || (t >= measureStart && t < measureEnd);
    }
};

struct ConnectionOutcome {
    int openError = 0;  // errno value of a failed connect
    CLatencyHistogram latency;
    std::int64_t counted = 0;
    Clock::time_point lastAnswer;
    std::string failure;  // why the connection ended before the run did
};

class CLoadLoop {
  public:
    CLoadLoop(int number, CTqClientConnection& connection, SharedRun& shared,
              ConnectionOutcome& outcome)
        : m_number(number),
          m_connection(connection),
          m_shared(shared),
          m_outcome(outcome),
          m_payload(MakePayload(shared.options.payloadBytes)) {}

    void Run() {
        m_shared.go.wait(false, std::memory_order_acquire);
        Refill();
        CTqData answer;
        while (!m_outstanding.empty()) {
            if (!m_connection.Receive(&answer)) {
                if (!m_shared.stop.load()) {
                    Fail("the server closed connection " + std::to_string(m_number) +
                         " before its answer came; a request above the server's frame limit "
                         "(see --max-payload) or a frame that it found malformed are the likely "
                         "causes; check the server's log");
                }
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
            Fail("connection " + std::to_string(m_number) +
                 " got an answer that matched no request in flight; check that --port reaches "
                 "a listener");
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

    void Fail(std::string reason) { m_outcome.failure = std::move(reason); }

    int m_number;
    CTqClientConnection& m_connection;
    SharedRun& m_shared;
    ConnectionOutcome& m_outcome;
    CTqData m_payload;
    CTqData m_header;
    std::vector<Outstanding> m_outstanding;
    int m_nextSequence = 1;
};

// The life of one connection thread: connect and say hello, then, once every
// connection is open, the load.
void RunConnection(int number, CTqClientConnection& connection, SharedRun& shared,
                   ConnectionOutcome& outcome) {
    const LoadOptions& o = shared.options;
    outcome.openError = connection.Open(o.host, o.service, o.port, number, kClientName);
    shared.opened.fetch_add(1, std::memory_order_release);
    if (outcome.openError == 0) CLoadLoop(number, connection, shared, outcome).Run();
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

// Waits until every started thread has connected and said hello, or failed to.
void WaitForConnections(SharedRun& shared, int threads, CProgressLine* progress) {
    while (shared.opened.load(std::memory_order_acquire) < threads) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (progress != nullptr && progress->Due()) {
            progress->Show("tqbench: connecting, " + std::to_string(shared.opened.load()) + " of " +
                           std::to_string(shared.options.connections) + " open");
        }
    }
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

// The reason of the lowest-numbered connection that could not be opened, or
// "" when all were.
std::string OpenFailure(const LoadOptions& o, const std::vector<ConnectionOutcome>& outcomes) {
    for (std::size_t i = 0; i < outcomes.size(); ++i) {
        if (outcomes[i].openError == 0) continue;
        return "cannot open connection " + std::to_string(i + 1) + " to " + o.host + " port " +
               std::to_string(o.port) + ": " + std::strerror(outcomes[i].openError) +
               "; start the server or check --host and --port";
    }
    return {};
}

void Collect(const LoadOptions& o, Clock::time_point start, Clock::time_point end,
             Clock::time_point measureStart, Clock::time_point measureEnd,
             std::vector<ConnectionOutcome>& outcomes, LoadResult* result) {
    Clock::time_point lastAnswer = start;
    for (ConnectionOutcome& outcome : outcomes) {
        if (!outcome.failure.empty() && result->errors++ == 0) result->firstError = outcome.failure;
        result->latency.Merge(outcome.latency);
        result->requests += outcome.counted;
        if (outcome.counted > 0) lastAnswer = std::max(lastAnswer, outcome.lastAnswer);
    }
    // A run that ended early (a stall, every connection failed) was measured
    // only until it ended.
    Clock::time_point measured = std::clamp(end, measureStart, measureEnd);
    result->seconds =
        std::chrono::duration<double>(o.requests > 0 ? lastAnswer - start : measured - measureStart)
            .count();
}

}  // namespace

bool RunLoad(const LoadOptions& o, CProgressLine* progress, LoadResult* result,
             std::string* error) {
    std::vector<std::unique_ptr<CTqClientConnection>> connections;
    for (int i = 0; i < o.connections; ++i) {
        connections.push_back(std::make_unique<CTqClientConnection>());
    }
    SharedRun shared(o);
    std::vector<ConnectionOutcome> outcomes(connections.size());
    std::vector<std::thread> threads;
    Clock::time_point connectStart = Clock::now();
    bool started = true;
    for (std::size_t i = 0; i < connections.size() && started; ++i) {
        try {
            threads.emplace_back(
                [&, i] { RunConnection(int(i) + 1, *connections[i], shared, outcomes[i]); });
        } catch (const std::system_error&) {
            started = false;
        }
    }
    int running = int(threads.size());
    // Every thread is past its connect, so the sockets may be closed from here.
    WaitForConnections(shared, running, progress);
    Clock::time_point start = Clock::now();
    result->connectSeconds = std::chrono::duration<double>(start - connectStart).count();
    bool opened = started && OpenFailure(o, outcomes).empty();

    shared.measureStart = o.requests > 0 ? start : start + DurationOf(o.warmupSeconds);
    shared.measureEnd = shared.measureStart + DurationOf(o.seconds);
    if (!opened) shared.stop.store(true);
    shared.go.store(true, std::memory_order_release);
    shared.go.notify_all();

    result->stalled = opened && !Supervise(shared, running, progress);
    Clock::time_point end = Clock::now();
    // Closing the sockets wakes every thread still waiting for an answer.
    shared.stop.store(true);
    for (auto& connection : connections) connection->Abort();
    for (std::thread& thread : threads) thread.join();

    if (!started) {
        *error = "cannot start a thread for every connection; use fewer --connections";
        return false;
    }
    if (!opened) {
        *error = OpenFailure(o, outcomes);
        return false;
    }
    Collect(o, start, end, shared.measureStart, shared.measureEnd, outcomes, result);
    return true;
}
