// One connection of the event engine, owned by its loop: its socket's
// watch, the frame being read, the bytes read but not yet taken while
// reading waits, and where it is in its life.
//
// Its life: handshaking (a TLS listener's handshake, driven by the loop
// within the TLS context's time-out) -> greeting (reading the hello) ->
// accepting (the hello and the
// accept callback on a worker; nothing more is read) -> serving (requests
// read and handed on; reading waits while the connection has its most
// commands in service or its most output queued) -> ended (the shutdown
// callback and the close on a worker, then the loop deletes it). Everything
// but the two jobs runs on the loop; the jobs touch only the fields they own
// and give the connection back to the loop by posting to it.
#ifndef TARQUEN_LISTENER_EVENT_CONNECTION_H
#define TARQUEN_LISTENER_EVENT_CONNECTION_H

#include <chrono>
#include <cstdint>

#include "framing/frame_assembler.h"
#include "listener/connection.h"
#include "listener/connection_life.h"
#include "net/event_loop.h"
#include "net/socket_watch.h"

class CTqEventEngine;
struct CTqLoopSide;

class CTqEventConnection {
  public:
    using Clock = std::chrono::steady_clock;

    // A client admitted to engine (record holds its socket and is on the
    // listener's list; its reference is handed over), to be served on side's
    // loop. Call Begin next.
    CTqEventConnection(CTqEventEngine* engine, CTqLoopSide* side, CTqConnectionRef record);
    CTqEventConnection(const CTqEventConnection&) = delete;
    CTqEventConnection& operator=(const CTqEventConnection&) = delete;

    // Sets the socket up and hands the connection to its loop, which watches
    // it and reads the hello. Any thread; once.
    void Begin();
    // On the loop, about every 100 ms: time-outs, and reading again once the
    // output queue has drained below its bound.
    void Tick(Clock::time_point now);
    // On the loop, as the engine goes: closes at once (the record is
    // detached, so no callback is made) and deletes the connection.
    void CloseNow();

    // The loop's list of its connections.
    CTqEventConnection* m_next = nullptr;
    CTqEventConnection* m_prev = nullptr;

  private:
    enum class State { kHandshaking, kGreeting, kAccepting, kServing, kEnded };

    struct CTaskOf : CTqEventLoop::CTask {
        CTqEventConnection* connection;
    };
    static CTqEventConnection* ConnectionOf(CTqEventLoop::CTask* task);
    static void OnReady(void* connection, unsigned events);
    static void BeginOnLoop(CTqEventLoop::CTask* task);
    static void Greeted(CTqEventLoop::CTask* task);
    static void ResumeWhenRoom(CTqEventLoop::CTask* task);
    static void DeleteOnLoop(CTqEventLoop::CTask* task);
    static void HelloJob(CTqRequest* request);
    static void EndJob(CTqRequest* request);

    // A TLS listener's: begins the handshake; one step of it.
    void BeginHandshake();
    void StepHandshake();
    // Ends a handshake that has passed the TLS context's time-out.
    void TickHandshake(Clock::time_point now);
    // Reads what the socket has; reported when a readiness report called.
    void Read(bool reported);
    // After a read found nothing more: watches for what the next read needs
    // (a TLS session's read may need to write first). False when input is
    // there already, which the session holds and no readiness announces.
    bool AwaitInput();
    // Starts the frame clock for part of a TLS record.
    void RecordBegun();
    // Takes frames from size bytes at bytes while it may; keeps the rest.
    void Parse(char* bytes, int size);
    void TakeFrame(const CTqFrameAssembler::COutcome& outcome);
    bool MayTakeFrames();
    void PauseReading();
    void ResumeReading();
    // Keeps size bytes at bytes, read and not taken, for when reading
    // resumes; false when memory runs out.
    bool Keep(const char* bytes, int size);
    void DropKept();
    // Ends the connection for m_end's cause (or cause when one is given).
    void End(CTqCloseCause cause = CTqCloseCause::kNone);
    void Unlink();
    TqReadPolicy Policy();

    CTqEventEngine* const m_engine;
    CTqLoopSide* const m_side;
    const CTqConnectionRef m_record;
    CBasicSocket* const m_socket;
    CTqSocketWatch m_watch;
    CTqFrameAssembler m_assembler;
    CTqConnectionEnd m_end;
    State m_state = State::kGreeting;
    bool m_reading = false;          // the socket is watched for input
    bool m_pausedForOutput = false;  // waits for its output queue to drain
    bool m_endPending = false;       // ended while its hello was on a worker
    bool m_tls = false;              // its socket speaks TLS (once its handshake began)
    bool m_handshaking = false;      // counted among its loop's handshakes
    bool m_readWantsWrite = false;   // watched for room too, for a TLS read
    bool m_handshakeHeard = false;   // the client sent something of its handshake
    bool m_recordBegun = false;      // part of a TLS record came, and not the rest
    char* m_kept = nullptr;          // read and not taken yet
    int m_keptSize = 0;
    Clock::time_point m_handshakeStart;
    Clock::time_point m_frameStart;    // when the frame being read began
    Clock::time_point m_lastFrameEnd;  // when the last frame was whole
    // The hello job's, read on the loop once Greeted runs.
    bool m_greeted = false;
    CTqCloseCause m_helloCause = CTqCloseCause::kNone;
    CTaskOf m_beginTask, m_greetedTask, m_resumeTask, m_deleteTask;
};

#endif
