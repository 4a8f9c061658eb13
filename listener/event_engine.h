// The event engine: a listener's connections served by a few event loops
// instead of a thread each. Sockets do not wait: the loops read frames as
// their bytes come and hand each request to the worker pool (or, with
// inline commands, run the command callback themselves); answers go out as
// in the thread engine, through each socket's output queue. The accept and
// shutdown callbacks run on workers, the accept callback before any request
// of its connection is read, the shutdown callback once after its last
// message. The same limits, budgets, bounds, time-outs and log lines hold as
// in the thread engine.
//
// Threads: the loops' (one per CPU by default), and the workers. Every
// connection belongs to one loop for its life; the first loop also accepts.
// Lifetime: the listener's core makes the engine at Startup and destroys it
// in its Stop, after every record has been force-closed and detached and no
// callback runs; the loops then close what they still hold, and end.
#ifndef TARQUEN_LISTENER_EVENT_ENGINE_H
#define TARQUEN_LISTENER_EVENT_ENGINE_H

#include <atomic>
#include <chrono>
#include <memory>
#include <vector>

#include "net/event_loop.h"
#include "net/socket_watch.h"

class CTqListenerCore;
class CTqEventConnection;

class CTqEventEngine;

// One loop and what it serves.
struct CTqLoopSide {
    struct CCloseAll : CTqEventLoop::CTask {
        CTqLoopSide* side;
    };

    CTqEventEngine* engine = nullptr;
    bool accepts = false;  // the loop that watches the listening socket
    std::unique_ptr<CTqEventLoop> loop;
    CTqEventConnection* connections = nullptr;  // the loop's alone
    int pausedForOutput = 0;                    // of those, waiting for their output to drain
    int handshaking = 0;                        // of those, in their TLS handshake
    std::unique_ptr<char[]> scratch;            // where its reads go first
    CCloseAll closeAll;                         // the last task, as the engine goes
};

class CTqEventEngine {
  public:
    // Starts loops (0: one per CPU this process may use) that serve core's
    // listening socket. Null, with *error the errno value, when a loop
    // cannot be made (nothing is left running then).
    static std::unique_ptr<CTqEventEngine> Start(CTqListenerCore* core, int loops, int* error);
    // REQUIRES: every record detached and no callback running.
    ~CTqEventEngine();
    CTqEventEngine(const CTqEventEngine&) = delete;
    CTqEventEngine& operator=(const CTqEventEngine&) = delete;

    CTqListenerCore* Core() const { return m_core; }

    // Around a job of the engine's own on a worker (a hello, an end): false
    // once the engine is going, and no job may start then. Thread safe.
    bool BeginJob();
    void EndJob();
    // The loops' read buffer.
    static constexpr int kScratchBytes = 64 * 1024;

  private:
    explicit CTqEventEngine(CTqListenerCore* core);
    static void OnAcceptable(void* engine, unsigned events);
    static void OnTick(void* side);
    static void CloseAll(CTqEventLoop::CTask* task);
    void AcceptWaiting();
    void Admit(CBasicSocket* socket);

    CTqListenerCore* const m_core;
    std::vector<std::unique_ptr<CTqLoopSide>> m_sides;
    std::size_t m_nextSide = 0;  // the accepting loop's
    CTqSocketWatch m_listenWatch;
    // After an accept error other than a full descriptor table, accepting
    // rests until then (the accepting loop's).
    std::chrono::steady_clock::time_point m_acceptAgainAt;
    bool m_acceptResting = false;
    // Jobs under way (counted from BeginJob), and whether the engine goes.
    std::atomic<int> m_jobs{0};
    std::atomic<bool> m_closing{false};
};

#endif
