#include "load_run.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <system_error>
#include <thread>
#include <vector>

#include "load_loop.h"
#include "load_shared.h"
#include "load_socket.h"

namespace {

using Clock = std::chrono::steady_clock;

using Loops = std::vector<std::unique_ptr<CLoadLoop>>;

std::int64_t Nanoseconds(Clock::duration duration) {
    return std::chrono::duration_cast<std::chrono::nanoseconds>(duration).count();
}

Clock::duration DurationOf(double seconds) {
    return std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(seconds));
}

std::string Formatted(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

std::string OpenFailure(const LoadOptions& o, int number, int error) {
    return "cannot open connection " + std::to_string(number) + " to " + o.host + " port " +
           std::to_string(o.port) + ": " + std::strerror(error) +
           "; start the server or check --host and --port";
}

// Connections are dealt round-robin: connection n (from 1) goes to loop
// (n - 1) % loops, as its (n - 1) / loops-th.
Loops MakeLoops(CLoadShared& shared, int loopCount) {
    Loops loops;
    for (int i = 0; i < loopCount; ++i) {
        std::vector<int> numbers;
        for (int n = i + 1; n <= shared.options.connections; n += loopCount) numbers.push_back(n);
        loops.push_back(std::make_unique<CLoadLoop>(shared, i, numbers));
    }
    return loops;
}

const CLoadConnection& ConnectionNumbered(const Loops& loops, int number) {
    std::size_t index = std::size_t(number - 1);
    return loops[index % loops.size()]->Connection(index / loops.size());
}

// Starts a thread for every loop; false when a loop could not be made or its
// thread started (the threads started so far run).
bool StartThreads(const CLoadShared& shared, const Loops& loops,
                  std::vector<std::thread>* threads) {
    if (!shared.Ready()) return false;
    for (const auto& loop : loops) {
        if (!loop->Ready()) return false;
        try {
            threads->emplace_back([&loop = *loop] { loop.Run(); });
        } catch (const std::system_error&) {
            return false;
        }
    }
    return true;
}

// Waits until every connection has been set up or failed to. Returns false
// when no set-up ended for the time-out.
bool WaitForSetUps(const CLoadShared& shared, CProgressLine* progress) {
    const LoadOptions& o = shared.options;
    auto timeout = std::chrono::duration<double>(o.timeoutSeconds);
    int seen = -1;
    Clock::time_point lastProgress = Clock::now();
    for (;;) {
        int settled = shared.settled.load(std::memory_order_acquire);
        if (settled == o.connections) return true;
        Clock::time_point now = Clock::now();
        if (settled != seen) {
            seen = settled;
            lastProgress = now;
        } else if (now - lastProgress > timeout) {
            return false;
        }
        if (progress != nullptr && progress->Due()) {
            progress->Show("tqbench: setting up connections, " + std::to_string(settled) + " of " +
                           std::to_string(o.connections) + " ready");
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
}

// The reason of the lowest-numbered connection whose set-up failed, or ""
// when all were set up.
std::string SetUpFailure(const LoadOptions& o, const Loops& loops) {
    for (int number = 1; number <= o.connections; ++number) {
        const CLoadConnection& c = ConnectionNumbered(loops, number);
        if (c.setUp) continue;
        return c.openError == 0 ? c.failure : OpenFailure(o, number, c.openError);
    }
    return {};
}

std::int64_t AnswersSoFar(const Loops& loops) {
    std::int64_t answers = 0;
    for (const auto& loop : loops) answers += loop->Answers();
    return answers;
}

void ShowRunProgress(const CLoadShared& shared, std::int64_t answersSoFar, Clock::time_point now,
                     CProgressLine& progress) {
    const LoadOptions& o = shared.options;
    std::string answers = std::to_string(answersSoFar);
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
// no answer came for the time-out; the CPU meter runs over the measured
// window, or as much of it as there was. Returns false on a stall.
bool Supervise(const CLoadShared& shared, const Loops& loops, CGeneratorCpuMeter& cpu,
               CProgressLine* progress) {
    const LoadOptions& o = shared.options;
    auto timeout = std::chrono::duration<double>(o.timeoutSeconds);
    std::int64_t answersSeen = -1;
    Clock::time_point lastProgress = Clock::now();
    bool stalled = false;
    for (;;) {
        Clock::time_point wake = Clock::now() + std::chrono::milliseconds(10);
        if (!cpu.Started()) wake = std::min(wake, shared.measureStart);
        if (o.requests == 0) wake = std::min(wake, shared.measureEnd);
        std::this_thread::sleep_until(wake);
        Clock::time_point now = Clock::now();
        if (!cpu.Started() && now >= shared.measureStart) cpu.Start();
        if (shared.finished.load() == o.connections) break;
        if (o.requests == 0 && now >= shared.measureEnd) break;
        std::int64_t answers = AnswersSoFar(loops);
        if (progress != nullptr && progress->Due()) {
            ShowRunProgress(shared, answers, now, *progress);
        }
        if (answers != answersSeen) {
            answersSeen = answers;
            lastProgress = now;
        } else if (now - lastProgress > timeout) {
            stalled = true;
            break;
        }
    }
    if (cpu.Started()) cpu.Stop();
    return !stalled;
}

// Ends the run: stops and wakes the loops, and joins them.
void StopAll(CLoadShared& shared, std::vector<std::thread>& threads) {
    shared.Stop();
    for (std::thread& thread : threads) thread.join();
}

// The set-up figures of the connections that were set up, timed from start.
void CollectSetUps(Clock::time_point start, const Loops& loops, LoadResult* result) {
    Clock::time_point lastHello = start;
    for (const auto& loop : loops) {
        for (std::size_t i = 0; i < loop->ConnectionCount(); ++i) {
            const CLoadConnection& c = loop->Connection(i);
            if (!c.setUp) continue;
            result->connectLatency.Record(Nanoseconds(c.helloSent - c.connectBegin));
            result->setUpLatency.Record(Nanoseconds(c.firstAnswer - c.connectBegin));
            lastHello = std::max(lastHello, c.helloSent);
        }
    }
    result->helloSeconds = std::chrono::duration<double>(lastHello - start).count();
}

void Collect(const CLoadShared& shared, Clock::time_point start, Clock::time_point end,
             const Loops& loops, LoadResult* result) {
    const LoadOptions& o = shared.options;
    for (int number = 1; number <= o.connections; ++number) {
        const std::string& failure = ConnectionNumbered(loops, number).failure;
        if (!failure.empty() && result->errors++ == 0) result->firstError = failure;
    }
    Clock::time_point lastAnswer = start;
    for (const auto& loop : loops) {
        result->latency.Merge(loop->Latency());
        result->requests += loop->Counted();
        if (loop->Counted() > 0) lastAnswer = std::max(lastAnswer, loop->LastAnswer());
    }
    // A run that ended early (a stall, every connection failed) was measured
    // only until it ended.
    Clock::time_point measured = std::clamp(end, shared.measureStart, shared.measureEnd);
    result->seconds = std::chrono::duration<double>(o.requests > 0 ? lastAnswer - start
                                                                   : measured - shared.measureStart)
                          .count();
}

// Every loop has begun, since all its connections have settled.
std::vector<pid_t> LoopThreadIds(const Loops& loops) {
    std::vector<pid_t> ids;
    for (const auto& loop : loops) ids.push_back(loop->ThreadId());
    return ids;
}

}  // namespace

int DefaultLoops(int connections) {
    return std::min(connections, CpusAvailable());
}

bool RunLoad(const LoadOptions& options, CProgressLine* progress, LoadResult* result,
             std::string* error) {
    sockaddr_in server{};
    if (int failure = ResolveServer(options.host, options.service, options.port, &server)) {
        *error = OpenFailure(options, 1, failure);
        return false;
    }
    int loopCount =
        std::clamp(options.loops > 0 ? options.loops : DefaultLoops(options.connections), 1,
                   options.connections);
    result->loops = loopCount;
    CLoadShared shared(options, server, loopCount);
    Loops loops = MakeLoops(shared, loopCount);
    std::vector<std::thread> threads;
    Clock::time_point connectStart = Clock::now();
    bool started = StartThreads(shared, loops, &threads);
    bool setUp = started && WaitForSetUps(shared, progress);
    Clock::time_point start = Clock::now();
    result->connectSeconds = std::chrono::duration<double>(start - connectStart).count();

    std::string failure;
    if (!started) {
        failure = "cannot start " + std::to_string(loopCount) +
                  " event loops (out of threads or descriptors); use fewer --loops";
    } else if (!setUp) {
        failure = "no answer came for " + Formatted("%g s", options.timeoutSeconds) +
                  " while the connections were set up (" + std::to_string(shared.settled.load()) +
                  " of " + std::to_string(options.connections) +
                  " ready); check that the server is serving, or raise --timeout";
    } else {
        failure = SetUpFailure(options, loops);
    }
    if (!failure.empty()) {
        StopAll(shared, threads);
        CollectSetUps(connectStart, loops, result);
        *error = failure;
        return false;
    }
    CollectSetUps(connectStart, loops, result);

    shared.measureStart = options.requests > 0 ? start : start + DurationOf(options.warmupSeconds);
    shared.measureEnd = shared.measureStart + DurationOf(options.seconds);
    CGeneratorCpuMeter cpu(LoopThreadIds(loops));
    shared.Go();
    result->stalled = !Supervise(shared, loops, cpu, progress);
    Clock::time_point end = Clock::now();
    StopAll(shared, threads);
    Collect(shared, start, end, loops, result);
    result->cpu = cpu.Figures();
    return true;
}
