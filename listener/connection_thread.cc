#include "listener/connection_thread.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>

#include "framing/framing.h"
#include "listener/connection.h"
#include "listener/connection_life.h"
#include "listener/listener_core.h"
#include "listener/request.h"
#include "listener/worker_pool.h"
#include "net/socket_internal.h"

namespace {

using Clock = std::chrono::steady_clock;

// Connections shed for want of a thread are logged at most this often.
constexpr auto kShedReportInterval = std::chrono::seconds(1);

// Milliseconds from now until idle after since; 0 once passed.
int IdleLeft(Clock::time_point since, int idleMs) {
    auto passed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - since);
    return passed.count() >= idleMs ? 0 : idleMs - int(passed.count());
}

// Waits until the client begins its next frame; false, with the idle
// time-out as *cause, when it sent nothing for the idle time while none of
// its commands was in service. A closed connection returns true: the read
// tells what happened. Waits nothing when no time-out is set, or when the
// read-ahead holds bytes of the frame.
bool AwaitNextFrame(CTqConnectionRecord* record, CBasicSocket* socket, const TqReadAhead& ahead,
                    CTqCloseCause* cause) {
    const CTqListenerSettings& settings = record->Core()->Settings();
    const int idleMs = settings.IdleTimeoutMs();
    if ((idleMs == 0 && settings.FrameTimeoutMs() == 0) || ahead.Buffered() > 0) return true;
    const Clock::time_point start = Clock::now();
    for (;;) {
        int wait = -1;
        if (idleMs > 0) {
            // Waiting for answers is not idleness; the time runs from the later
            // of the last frame and the last answer.
            wait = IdleLeft(std::max(start, record->LastServiceEnd()), idleMs);
            if (wait == 0 && record->CommandsInService() == 0) {
                *cause = CTqCloseCause::kIdleTimeout;
                return false;
            }
            if (wait == 0) wait = idleMs;
        }
        if (TqAwaitReadable(socket, wait) != ETIMEDOUT) return true;
    }
}

// The client's next message as a request, or null with end->cause set when
// the connection is over.
std::unique_ptr<CTqRequest> ReadRequest(CTqConnectionRecord* record, CBasicSocket* socket,
                                        TqReadAhead* ahead, CTqConnectionEnd* end) {
    if (!AwaitNextFrame(record, socket, *ahead, &end->cause)) return nullptr;
    CTqListenerCore* core = record->Core();
    TqReadPolicy policy;
    policy.limits = core->Settings().Limits();
    policy.budget = record->Budget();
    policy.frameMilliseconds = core->Settings().FrameTimeoutMs();
    policy.readAhead = ahead;
    int error = 0;
    std::int64_t held = 0;
    std::int64_t announced = 0;
    data_any* message = TqReadDeliveredWithin(socket, policy, &error, &held, &announced);
    if (message == nullptr) {
        end->cause = TqCloseCauseOfRead(error);
        if (error == EMSGSIZE) end->refusedFrameBytes = announced;
        return nullptr;
    }
    return TqRequestRead(record, message, held, kTqFramePrefixBytes + announced, end);
}

// Reads requests and hands them to the workers until the connection ends.
// Reading pauses while the connection has its most commands in service, or
// more output queued than it may, so TCP holds that client back alone.
void ReadRequests(CTqConnectionRecord* record, CBasicSocket* socket, TqReadAhead* ahead,
                  CTqConnectionEnd* end) {
    const CTqListenerSettings& settings = record->Core()->Settings();
    while (record->AwaitServiceRoom(settings.MaxCommandsInService())) {
        if (!TqAwaitQueuedOutputAtMost(socket, settings.MaxQueuedOutputBytes())) {
            end->cause = CTqCloseCause::kPeerClosed;  // unless a time-out or the listener closed it
            return;
        }
        std::unique_ptr<CTqRequest> request = ReadRequest(record, socket, ahead, end);
        if (!request) return;
        ++end->commands;
        record->Traffic().Read();
        DispatchRequest(std::move(request));
    }
}

void ServeClient(CTqConnectionRecord* record, CBasicSocket* socket) {
    CTqConnectionEnd end;
    // The connection's own thread closes it, and may wait for its peer then.
    if (TqBeginConnection(record, socket, true, &end)) {
        TqReadAhead ahead;
        std::unique_ptr<CTqRequest> hello = ReadRequest(record, socket, &ahead, &end);
        bool greeted = hello && TqTakeHello(record, &hello->message, &end.cause);
        hello.reset();
        if (greeted) {
            TqCallHost(record->Core()->AcceptCallback(), record);
            ReadRequests(record, socket, &ahead, &end);
        }
    }
    TqEndConnection(record, socket, &end);
}

// Connections shed for want of a thread, logged once a second at most, so a
// burst past what the process can hold does not flood the log.
class CShedReport {
  public:
    void Shed(CTqListenerCore* core, int error) {
        ++m_shed;
        const Clock::time_point now = Clock::now();
        if (now < m_nextLine) return;
        core->Log(tqLogError, "cannot start a connection thread: %s; %d connection%s shed",
                  std::strerror(error), m_shed, m_shed == 1 ? "" : "s");
        m_shed = 0;
        m_nextLine = now + kShedReportInterval;
    }

  private:
    int m_shed = 0;
    Clock::time_point m_nextLine;
};

// Accepts clients until one can be served: one whose next acceptor could be
// started, so that accepting goes on. A client for whom no thread can be
// started is closed at once, and the next waiting one accepted at once, so
// that every client of a burst the process cannot hold learns it promptly.
CBasicSocket* AcceptServableClient(CTqConnectionRecord* record) {
    CTqListenerCore* core = record->Core();
    CShedReport shed;
    for (;;) {
        CBasicSocket* socket = core->AcceptClient(record);
        if (socket == nullptr) return nullptr;
        if (!record->IsActive()) {
            socket->CloseDownSocket();
            return nullptr;
        }
        int error = core->StartAcceptor();
        // Once the listener stops, no acceptor starts; the client is still
        // served until the stop closes it.
        if (error == 0 || error == ECANCELED) return socket;
        core->ShedClient(record);
        shed.Shed(core, error);
    }
}

}  // namespace

void* ConnectionThread(void* argument) {
    CTqConnectionRef record = CTqConnectionRef::Adopt(static_cast<CTqConnectionRecord*>(argument));
    CBasicSocket* socket = AcceptServableClient(record.Get());
    if (socket != nullptr) ServeClient(record.Get(), socket);
    record->Core()->RemoveConnection(record.Get());
    return nullptr;
}
