#include "listener/event_connection.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <new>

#include "listener/event_engine.h"
#include "listener/listener_core.h"
#include "listener/request.h"
#include "listener/worker_pool.h"
#include "net/poll_events.h"
#include "net/socket_internal.h"
#include "net/tls_config.h"

namespace {

// Reads of one connection per report, so that one busy client does not
// keep its loop from the others.
constexpr int kReadsPerReport = 4;

}  // namespace

CTqEventConnection::CTqEventConnection(CTqEventEngine* engine, CTqLoopSide* side,
                                       CTqConnectionRef record)
    : m_engine(engine),
      m_side(side),
      m_record(std::move(record)),
      m_socket(m_record->m_clientSocket),
      m_watch(OnReady, this),
      m_assembler(m_record->Budget()) {
    for (CTaskOf* task : {&m_beginTask, &m_greetedTask, &m_resumeTask, &m_deleteTask}) {
        task->connection = this;
    }
    m_beginTask.run = BeginOnLoop;
    m_greetedTask.run = Greeted;
    m_resumeTask.run = ResumeWhenRoom;
    m_deleteTask.run = DeleteOnLoop;
}

void CTqEventConnection::Begin() {
    // The loop closes the connection, and no thread may wait there for its
    // peer: no lingering.
    TqBeginConnection(m_record.Get(), m_socket, false, &m_end);
    m_side->loop->Post(&m_beginTask);
}

void CTqEventConnection::BeginOnLoop(CTqEventLoop::CTask* task) {
    CTqEventConnection* self = ConnectionOf(task);
    self->m_next = self->m_side->connections;
    if (self->m_next != nullptr) self->m_next->m_prev = self;
    self->m_side->connections = self;
    self->m_lastFrameEnd = Clock::now();
    if (self->m_end.cause != CTqCloseCause::kNone) return self->End();
    if (self->m_watch.Start(self->m_side->loop.get(), self->m_socket, kTqReadable) != 0) {
        return self->End(CTqCloseCause::kPeerClosed);
    }
    if (self->m_engine->Core()->Tls() != nullptr) return self->BeginHandshake();
    self->m_reading = true;
}

void CTqEventConnection::BeginHandshake() {
    if (TqBeginTls(m_socket, *m_engine->Core()->Tls(),
                   m_engine->Core()->Settings().SendTimeoutMs()) != 0) {
        TqTlsFailed(&m_end);
        return End();
    }
    m_tls = true;
    m_state = State::kHandshaking;
    m_handshaking = true;
    ++m_side->handshaking;
    m_handshakeStart = Clock::now();
}

void CTqEventConnection::StepHandshake() {
    m_handshakeHeard = true;
    unsigned waitFor = 0;
    int error = TqStepTls(m_socket, &waitFor);
    if (error == EAGAIN) {
        if (m_watch.Change(waitFor) != 0) End(CTqCloseCause::kPeerClosed);
        return;
    }
    m_handshaking = false;
    --m_side->handshaking;
    if (error != 0) {
        TqTlsFailed(&m_end);
        return End();
    }
    if (!TqTakeTlsPeer(m_record.Get(), m_socket, &m_end)) return End();
    m_state = State::kGreeting;
    m_reading = true;
    // The hello may have come with the handshake's last flight.
    Read(false);
}

void CTqEventConnection::OnReady(void* connection, unsigned events) {
    auto* self = static_cast<CTqEventConnection*>(connection);
    if (self->m_state == State::kEnded) return;
    if (self->m_state == State::kHandshaking) return self->StepHandshake();
    if (self->m_reading) return self->Read(true);
    // Not reading, it is told only that its peer has gone.
    if (events & kTqHangup) self->End(CTqCloseCause::kPeerClosed);
}

void CTqEventConnection::Read(bool reported) {
    char* scratch = m_side->scratch.get();
    bool received = false;
    for (int reads = 0; reads < kReadsPerReport && m_reading; ++reads) {
        int size = TqReceiveNow(m_socket, scratch, CTqEventEngine::kScratchBytes);
        if (size > 0) {
            received = true;
            m_recordBegun = false;
            Parse(scratch, size);
            if (size == CTqEventEngine::kScratchBytes) continue;
            // What a TLS session holds already is read on, without counting:
            // it is bounded by what the session took in one receive.
            if (!m_tls || !m_reading || AwaitInput()) return;
            --reads;
            continue;
        }
        int code = size == 0 ? ESHUTDOWN : m_socket->GetLastError();
        if (code == EAGAIN || code == EWOULDBLOCK) {
            if (m_tls && AwaitInput() && reported && !received) RecordBegun();
            return;
        }
        if (code == EINTR) continue;
        return End(TqCloseCauseOfRead(code));
    }
}

void CTqEventConnection::RecordBegun() {
    // Bytes came that gave no input yet: part of a TLS record, which counts
    // as a frame begun for the frame time-out, as on the thread engine.
    if (m_recordBegun || m_assembler.InFrame()) return;
    m_recordBegun = true;
    m_frameStart = Clock::now();
}

bool CTqEventConnection::AwaitInput() {
    const unsigned readiness = m_tls ? TqReadReadiness(m_socket) : kTqReadable;
    if (readiness == 0) return false;
    const bool wantsWrite = (readiness & kTqWritable) != 0;
    if (wantsWrite != m_readWantsWrite) {
        m_readWantsWrite = wantsWrite;
        if (m_watch.Change(readiness) != 0) End(CTqCloseCause::kPeerClosed);
    }
    return true;
}

void CTqEventConnection::Parse(char* bytes, int size) {
    while (size > 0 && m_state != State::kEnded) {
        if (!MayTakeFrames()) {
            if (!Keep(bytes, size)) End(CTqCloseCause::kOutOfMemory);
            return;
        }
        const bool began = m_assembler.InFrame() || m_recordBegun;
        CTqFrameAssembler::COutcome outcome;
        CTqFrameAssembler::Result result = m_assembler.Take(&bytes, &size, Policy(), &outcome);
        if (!began) m_frameStart = Clock::now();
        if (result == CTqFrameAssembler::Result::kFailed) {
            return End(
                TqCauseOfFailedRead(m_record.Get(), outcome.error, outcome.announced, &m_end));
        }
        if (result == CTqFrameAssembler::Result::kFrame) TakeFrame(outcome);
    }
}

void CTqEventConnection::TakeFrame(const CTqFrameAssembler::COutcome& outcome) {
    m_lastFrameEnd = Clock::now();
    const std::int64_t frameBytes = kTqFramePrefixBytes + outcome.announced;
    if (outcome.value == nullptr) return End(CTqCloseCause::kEmptyMessage);
    CTqConnectionRecord* record = m_record.Get();
    if (m_state == State::kGreeting) {
        // The hello and the accept callback go to a worker; nothing more is
        // read until it is done.
        record->Traffic().Received(frameBytes);
        CTqBudgetHold held(record->Budget(), outcome.heldBytes);
        if (!m_engine->BeginJob()) {
            VxTaskFreeData(outcome.value);
            return End(CTqCloseCause::kForceClosed);
        }
        auto* job = new (std::nothrow) CTqRequest(CTqConnectionRef::Share(record), outcome.value,
                                                  std::move(held), HelloJob, this);
        if (job == nullptr) {
            VxTaskFreeData(outcome.value);
            m_engine->EndJob();
            return End(CTqCloseCause::kOutOfMemory);
        }
        m_state = State::kAccepting;
        PauseReading();
        return DispatchRequest(std::unique_ptr<CTqRequest>(job));
    }
    std::unique_ptr<CTqRequest> request =
        TqRequestRead(record, outcome.value, outcome.heldBytes, frameBytes, &m_end);
    if (!request) return End();
    ++m_end.commands;
    record->Traffic().Read();
    if (m_engine->Core()->Settings().InlineCommands()) {
        ServeRequest(std::move(request));
    } else {
        DispatchRequest(std::move(request));
    }
}

bool CTqEventConnection::MayTakeFrames() {
    if (m_state == State::kGreeting) return true;
    if (m_state != State::kServing) return false;
    const CTqListenerSettings& settings = m_engine->Core()->Settings();
    if (TqQueuedOutputBytes(m_socket) > settings.MaxQueuedOutputBytes()) {
        if (!m_pausedForOutput) ++m_side->pausedForOutput;
        m_pausedForOutput = true;
        PauseReading();
        return false;
    }
    if (!m_record->HasServiceRoomOrPost(settings.MaxCommandsInService(), m_side->loop.get(),
                                        &m_resumeTask)) {
        PauseReading();
        return false;
    }
    return true;
}

void CTqEventConnection::PauseReading() {
    if (!m_reading) return;
    m_reading = false;
    m_readWantsWrite = false;
    m_watch.Change(0);
}

void CTqEventConnection::ResumeReading() {
    if (m_state != State::kServing) return;
    if (m_pausedForOutput) --m_side->pausedForOutput;
    m_pausedForOutput = false;
    if (m_keptSize > 0) {
        char* kept = m_kept;
        int size = m_keptSize;
        m_kept = nullptr;
        m_keptSize = 0;
        m_record->Budget()->Give(size);
        Parse(kept, size);  // what it cannot take now, it keeps again
        std::free(kept);
        if (m_keptSize > 0 || m_state != State::kServing) return;
    }
    if (m_reading || !MayTakeFrames()) return;
    m_reading = m_watch.Change(kTqReadable) == 0;
    if (!m_reading) return End(CTqCloseCause::kPeerClosed);
    // A TLS session may hold input that no readiness announces.
    if (m_tls && !AwaitInput()) Read(false);
}

bool CTqEventConnection::Keep(const char* bytes, int size) {
    auto* kept = static_cast<char*>(std::malloc(std::size_t(size)));
    if (kept == nullptr) return false;
    std::memcpy(kept, bytes, std::size_t(size));
    m_kept = kept;
    m_keptSize = size;
    m_record->Budget()->Take(size);  // held for its client, as a frame being read is
    return true;
}

void CTqEventConnection::DropKept() {
    if (m_kept == nullptr) return;
    m_record->Budget()->Give(m_keptSize);
    std::free(m_kept);
    m_kept = nullptr;
    m_keptSize = 0;
}

void CTqEventConnection::Greeted(CTqEventLoop::CTask* task) {
    CTqEventConnection* self = ConnectionOf(task);
    self->m_state = State::kServing;
    if (!self->m_greeted) return self->End(self->m_helloCause);
    if (self->m_endPending) return self->End();
    self->ResumeReading();
}

void CTqEventConnection::ResumeWhenRoom(CTqEventLoop::CTask* task) {
    ConnectionOf(task)->ResumeReading();
}

void CTqEventConnection::HelloJob(CTqRequest* request) {
    auto* self = static_cast<CTqEventConnection*>(request->jobContext);
    CTqEventEngine* engine = self->m_engine;  // self may be gone once it is posted
    CTqConnectionRecord* record = request->connection.Get();
    if (record->IsActive()) {
        self->m_greeted = TqTakeHello(record, &request->message, &self->m_helloCause);
        if (self->m_greeted) TqCallHost(record->Core()->AcceptCallback(), record);
    } else {
        self->m_helloCause = CTqCloseCause::kForceClosed;
    }
    self->m_side->loop->Post(&self->m_greetedTask);
    engine->EndJob();
}

void CTqEventConnection::End(CTqCloseCause cause) {
    if (cause != CTqCloseCause::kNone && m_end.cause == CTqCloseCause::kNone) m_end.cause = cause;
    if (m_state == State::kEnded) return;
    if (m_state == State::kAccepting) {
        // Its hello is on a worker, which gives the connection back; the
        // socket is no longer watched, or a hang-up would be reported again
        // and again meanwhile.
        m_endPending = true;
        m_watch.Stop();
        m_reading = false;
        return;
    }
    m_state = State::kEnded;
    Unlink();
    // The shutdown callback goes to a worker, as the close that follows it.
    if (m_engine->BeginJob()) {
        auto* job = new (std::nothrow) CTqRequest(CTqConnectionRef::Share(m_record.Get()), nullptr,
                                                  CTqBudgetHold(), EndJob, this);
        if (job != nullptr) return DispatchRequest(std::unique_ptr<CTqRequest>(job));
        m_engine->EndJob();
    }
    // The engine is going, or memory is out: the end happens here.
    TqEndConnection(m_record.Get(), m_socket, &m_end);
    m_record->Core()->RemoveConnection(m_record.Get());
    m_side->loop->Post(&m_deleteTask);
}

void CTqEventConnection::Unlink() {
    m_watch.Stop();
    m_reading = false;
    m_record->ForgetServicePost();
    if (m_pausedForOutput) --m_side->pausedForOutput;
    m_pausedForOutput = false;
    if (m_handshaking) --m_side->handshaking;
    m_handshaking = false;
    DropKept();
    if (m_prev != nullptr) {
        m_prev->m_next = m_next;
    } else if (m_side->connections == this) {
        m_side->connections = m_next;
    }
    if (m_next != nullptr) m_next->m_prev = m_prev;
    m_next = m_prev = nullptr;
}

void CTqEventConnection::EndJob(CTqRequest* request) {
    auto* self = static_cast<CTqEventConnection*>(request->jobContext);
    CTqEventEngine* engine = self->m_engine;  // self may be gone once it is posted
    CTqConnectionRecord* record = request->connection.Get();
    TqEndConnection(record, self->m_socket, &self->m_end);
    record->Core()->RemoveConnection(record);
    self->m_side->loop->Post(&self->m_deleteTask);
    engine->EndJob();
}

void CTqEventConnection::DeleteOnLoop(CTqEventLoop::CTask* task) {
    delete ConnectionOf(task);
}

void CTqEventConnection::CloseNow() {
    m_state = State::kEnded;
    Unlink();
    TqEndConnection(m_record.Get(), m_socket, &m_end);
    m_record->Core()->RemoveConnection(m_record.Get());
    // After any task posted for it before it was unlinked.
    m_side->loop->Post(&m_deleteTask);
}

void CTqEventConnection::Tick(Clock::time_point now) {
    const CTqListenerSettings& settings = m_engine->Core()->Settings();
    if (m_pausedForOutput && TqQueuedOutputBytes(m_socket) <= settings.MaxQueuedOutputBytes()) {
        ResumeReading();
    }
    if (m_handshaking) return TickHandshake(now);
    if (m_state != State::kGreeting && m_state != State::kServing) return;
    const auto frameMs = std::chrono::milliseconds(settings.FrameTimeoutMs());
    const bool inFrame = m_assembler.InFrame() || m_recordBegun;
    if (frameMs.count() > 0 && inFrame && now - m_frameStart >= frameMs) {
        return End(CTqCloseCause::kFrameTimeout);
    }
    const auto idleMs = std::chrono::milliseconds(settings.IdleTimeoutMs());
    if (idleMs.count() == 0 || inFrame) return;
    // Waiting for answers is not idleness; the time runs from the later of
    // the last frame and the last answer.
    if (now - std::max(m_lastFrameEnd, m_record->LastServiceEnd()) >= idleMs &&
        m_record->CommandsInService() == 0) {
        End(CTqCloseCause::kIdleTimeout);
    }
}

void CTqEventConnection::TickHandshake(Clock::time_point now) {
    const int limitMs = m_engine->Core()->Tls()->HandshakeTimeoutMs();
    if (limitMs == 0 || now - m_handshakeStart < std::chrono::milliseconds(limitMs)) return;
    m_end.cause = CTqCloseCause::kTlsFailed;
    std::snprintf(m_end.tlsFailure, sizeof m_end.tlsFailure, "no TLS handshake within %d ms: %s",
                  limitMs,
                  m_handshakeHeard ? "the client stopped answering" : "the client sent nothing");
    End();
}

TqReadPolicy CTqEventConnection::Policy() {
    TqReadPolicy policy;
    policy.limits = m_engine->Core()->Settings().Limits();
    policy.budget = m_record->Budget();
    return policy;
}

CTqEventConnection* CTqEventConnection::ConnectionOf(CTqEventLoop::CTask* task) {
    return static_cast<CTaskOf*>(task)->connection;
}
