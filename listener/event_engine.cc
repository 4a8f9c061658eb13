#include "listener/event_engine.h"

#include <sched.h>

#include <cerrno>
#include <cstring>
#include <new>
#include <thread>

#include "listener/connection.h"
#include "listener/event_connection.h"
#include "listener/listener_core.h"
#include "listener/thread_stack.h"
#include "net/poll_events.h"
#include "net/socket_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// How often each loop looks at its connections' time-outs.
constexpr auto kTickInterval = std::chrono::milliseconds(100);
// How long accepting rests after a failed accept, and how many connections
// one report of the listening socket accepts.
constexpr auto kAcceptRest = std::chrono::milliseconds(100);
constexpr int kAcceptsPerReport = 64;

int LoopsToStart(int asked) {
    if (asked > 0) return asked;
    cpu_set_t cpus;
    if (sched_getaffinity(0, sizeof cpus, &cpus) == 0 && CPU_COUNT(&cpus) > 0) {
        return CPU_COUNT(&cpus);
    }
    return int(std::max(1u, std::thread::hardware_concurrency()));
}

}  // namespace

std::unique_ptr<CTqEventEngine> CTqEventEngine::Start(CTqListenerCore* core, int loops,
                                                      int* error) {
    std::unique_ptr<CTqEventEngine> engine(new (std::nothrow) CTqEventEngine(core));
    *error = engine ? 0 : ENOMEM;
    for (int i = 0; *error == 0 && i < LoopsToStart(loops); ++i) {
        auto side = std::unique_ptr<CTqLoopSide>(new (std::nothrow) CTqLoopSide());
        if (side) side->scratch.reset(new (std::nothrow) char[kScratchBytes]);
        if (!side || !side->scratch) {
            *error = ENOMEM;
            break;
        }
        side->engine = engine.get();
        side->accepts = engine->m_sides.empty();
        side->closeAll.run = CloseAll;
        side->closeAll.side = side.get();
        // Loops run inline command callbacks, so their stacks are a worker's.
        side->loop.reset(
            CTqEventLoop::Start(kTqThreadStackBytes, kTickInterval, OnTick, side.get(), error));
        if (*error == 0) engine->m_sides.push_back(std::move(side));
    }
    if (*error == 0) {
        *error = engine->m_listenWatch.Start(engine->m_sides.front()->loop.get(),
                                             &core->ListenSocket(), kTqReadable);
    }
    if (*error != 0) engine.reset();
    return engine;
}

CTqEventEngine::CTqEventEngine(CTqListenerCore* core)
    : m_core(core), m_listenWatch(OnAcceptable, this) {}

CTqEventEngine::~CTqEventEngine() {
    // No job starts from now on, and those under way end (they are short:
    // a callback they run counts as running, which the listener's
    // destruction waited for); then each loop closes what it holds and ends.
    m_closing.store(true);
    while (m_jobs.load() > 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto& side : m_sides) {
        side->loop->Post(&side->closeAll);
        side->loop->End();
    }
}

bool CTqEventEngine::BeginJob() {
    m_jobs.fetch_add(1);
    if (!m_closing.load()) return true;
    m_jobs.fetch_sub(1);
    return false;
}

void CTqEventEngine::EndJob() {
    m_jobs.fetch_sub(1);
}

void CTqEventEngine::OnAcceptable(void* engine, unsigned) {
    static_cast<CTqEventEngine*>(engine)->AcceptWaiting();
}

void CTqEventEngine::AcceptWaiting() {
    CBasicSocket& listening = m_core->ListenSocket();
    for (int accepted = 0; accepted < kAcceptsPerReport; ++accepted) {
        int error = 0;
        CBasicSocket* socket = m_core->Accept(&error);
        if (socket != nullptr) {
            Admit(socket);
            continue;
        }
        if (!TqSocketIsOpen(&listening)) {
            // The listener stops: a closed socket would be reported again and again.
            m_listenWatch.Stop();
            return;
        }
        if (error == EAGAIN || error == EWOULDBLOCK) return;
        if ((error == EMFILE || error == ENFILE) && m_core->ShedWaitingClient()) {
            m_core->Log(tqLogError, "accept failed: %s; one waiting connection shed",
                        std::strerror(error));
            continue;
        }
        // Accepting rests a moment, so that an error that lasts does not keep
        // the loop busy; its tick resumes it.
        m_core->Log(tqLogError, "accept failed: %s; accepting again in %d ms", std::strerror(error),
                    int(kAcceptRest.count()));
        m_listenWatch.Change(0);
        m_acceptResting = true;
        m_acceptAgainAt = Clock::now() + kAcceptRest;
        return;
    }
}

void CTqEventEngine::Admit(CBasicSocket* socket) {
    CTqConnectionRecord* record = m_core->AdmitClient(socket);
    if (record == nullptr) return;  // stopping, or no memory: the socket is closed
    CTqLoopSide* side = m_sides[m_nextSide++ % m_sides.size()].get();
    auto* connection =
        new (std::nothrow) CTqEventConnection(this, side, CTqConnectionRef::Adopt(record));
    if (connection == nullptr) {
        m_core->Log(tqLogError, "connection %llu shed: out of memory",
                    static_cast<unsigned long long>(record->Id()));
        m_core->ShedClient(record);
        m_core->RemoveConnection(record);
        record->Release();
        return;
    }
    connection->Begin();
}

void CTqEventEngine::OnTick(void* context) {
    auto* side = static_cast<CTqLoopSide*>(context);
    CTqEventEngine* engine = side->engine;
    const Clock::time_point now = Clock::now();
    if (side->accepts && engine->m_acceptResting && now >= engine->m_acceptAgainAt) {
        engine->m_acceptResting = false;
        engine->m_listenWatch.Change(kTqReadable);
    }
    const CTqListenerSettings& settings = engine->m_core->Settings();
    if (side->pausedForOutput == 0 && side->handshaking == 0 && settings.IdleTimeoutMs() == 0 &&
        settings.FrameTimeoutMs() == 0) {
        return;
    }
    for (CTqEventConnection* connection = side->connections; connection != nullptr;) {
        CTqEventConnection* next = connection->m_next;  // it may end, and leave the list
        connection->Tick(now);
        connection = next;
    }
}

void CTqEventEngine::CloseAll(CTqEventLoop::CTask* task) {
    CTqLoopSide* side = static_cast<CTqLoopSide::CCloseAll*>(task)->side;
    if (side->accepts) side->engine->m_listenWatch.Stop();
    while (side->connections != nullptr) side->connections->CloseNow();
}
