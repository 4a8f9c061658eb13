#include "listener/connection_thread.h"

#include <sys/socket.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <memory>
#include <new>

#include "framing/framing.h"
#include "listener/connection.h"
#include "listener/heap_text.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"
#include "listener/request.h"
#include "listener/tree_bytes.h"
#include "listener/worker_pool.h"
#include "net/socket_internal.h"
#include "net/tls_config.h"
#include "tarquen/tls_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unsent data is waited for at most this long when the connection closes.
constexpr int kLingerSeconds = 60;
// Connections shed for want of a thread are logged at most this often.
constexpr auto kShedReportInterval = std::chrono::seconds(1);
// Client texts in log lines are cut to this many characters.
constexpr int kLoggedNameCharacters = 64;

unsigned long long IdOf(CTqConnectionRecord* record) {
    return static_cast<unsigned long long>(record->Id());
}

void CallHost(TqConnectionCallback callback, CTqConnectionRecord* record) {
    CTqRunningCallback running(record->Core(), record);
    if (running.IsRunning()) callback(record);
}

// A close waits for unsent data as long as a send would wait for the peer,
// and never longer than the minute it always could.
void SetLinger(CBasicSocket* socket, int sendTimeoutMs) {
    int seconds = kLingerSeconds;
    if (sendTimeoutMs > 0) seconds = std::min(seconds, (sendTimeoutMs + 999) / 1000);
    linger option{1, seconds};
    socket->SetSockOpt(SO_LINGER, reinterpret_cast<const char*>(&option), int(sizeof option),
                       SOL_SOCKET);
}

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

// What a connection's last log line tells of it.
struct CConnectionEnd {
    CTqCloseCause cause = CTqCloseCause::kNone;
    std::int64_t refusedFrameBytes = 0;  // what a frame too large announced
    long long commands = 0;              // requests read after the hello
    Clock::time_point start = Clock::now();
    char tlsFailure[256] = "";  // why TLS failed
};

// A frame length whose first two bytes are those of a TLS record that opens
// a handshake (type 22, version 3.x): a TLS client on a plain port. No hello
// is that long (352 MiB and more) unless the limit is above it.
bool IsTlsRecordStart(std::int64_t announced) {
    return (announced >> 24) == 0x16 && ((announced >> 16) & 0xFF) == 0x03;
}

// The handshake of a TLS listener, before the hello. False, with the cause
// and why in *end, when it failed; the socket is closed then.
bool ShakeHands(CTqConnectionRecord* record, CBasicSocket* socket, int sendTimeoutMs,
                CConnectionEnd* end) {
    const CTqTlsConfig* tls = record->Core()->Tls();
    if (tls == nullptr) return true;
    if (TqStartTls(socket, *tls, nullptr, sendTimeoutMs) != 0) {
        end->cause = CTqCloseCause::kTlsFailed;
        std::snprintf(end->tlsFailure, sizeof end->tlsFailure, "%s", CTqTlsContext::LastError());
        return false;
    }
    char subject[512];
    char description[128];
    TqSocketTlsSubject(socket, subject, sizeof subject);
    TqSocketTlsDescription(socket, description, sizeof description);
    if (!record->SetClientSubject(subject)) {
        end->cause = CTqCloseCause::kOutOfMemory;
        return false;
    }
    char shown[sizeof subject + 16] = "";
    if (subject[0] != '\0') std::snprintf(shown, sizeof shown, ", client \"%s\"", subject);
    record->Core()->Log(tqLogInfo, "connection %llu TLS: %s%s", IdOf(record), description, shown);
    return true;
}

// The client's next message as a request, or null with end->cause set when
// the connection is over.
std::unique_ptr<CTqRequest> ReadRequest(CTqConnectionRecord* record, CBasicSocket* socket,
                                        TqReadAhead* ahead, CConnectionEnd* end) {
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
    CTqBudgetHold hold(record->Budget(), held);
    if (message == nullptr) {
        end->cause = TqCloseCauseOfRead(error);
        if (error == EMSGSIZE) end->refusedFrameBytes = announced;
        return nullptr;
    }
    record->Traffic().Received(kTqFramePrefixBytes + announced);
    auto* request =
        new (std::nothrow) CTqRequest(CTqConnectionRef::Share(record), message, std::move(hold));
    if (request == nullptr) {
        VxTaskFreeData(message);
        end->cause = CTqCloseCause::kOutOfMemory;
    }
    return std::unique_ptr<CTqRequest>(request);
}

// Text from a client made safe for a log line: printable ASCII kept, any
// other byte written as \xNN, cut after kLoggedNameCharacters.
void Printable(const char* text, char* out, std::size_t size) {
    std::size_t at = 0;
    int characters = 0;
    for (; *text != '\0' && characters < kLoggedNameCharacters && at + 5 < size; ++text) {
        auto c = static_cast<unsigned char>(*text);
        if (c >= 0x20 && c < 0x7F && c != '"' && c != '\\') {
            out[at++] = char(c);
        } else {
            at += std::size_t(std::snprintf(out + at, size - at, "\\x%02X", c));
        }
        ++characters;
    }
    if (*text != '\0' && at + 4 < size)
        at += std::size_t(std::snprintf(out + at, size - at, "..."));
    out[at] = '\0';
}

// The hello is [client number, client name]; see message_parts.h for parts
// of the wrong kind. The name is charged to the listener's budget for the
// connection's life. False, with the record as it was and *cause set, when
// the name cannot be kept for want of memory.
bool TakeHello(CTqConnectionRecord* record, CTqData* hello, CTqCloseCause* cause) {
    data_any* message = hello->GetOrnDataPtr();
    char scratch[VxNumberTextBytes];
    char* copy = TqTryCopyText(TqTextPart(message, 1, scratch));
    if (copy == nullptr) {
        *cause = CTqCloseCause::kOutOfMemory;
        return false;
    }
    record->m_clientName = copy;
    record->m_clientNumber = TqIntPart(message, 0);
    CTqByteBudget* budget = record->Budget();
    std::int64_t nameBytes = TqStringBytes(std::int64_t(std::strlen(record->m_clientName)));
    budget->Take(nameBytes);
    record->HoldForName(CTqBudgetHold(budget, nameBytes));
    char name[4 * kLoggedNameCharacters + 8];
    Printable(record->m_clientName, name, sizeof name);
    record->Core()->Log(tqLogInfo, "connection %llu hello: client %d \"%s\"", IdOf(record),
                        record->m_clientNumber, name);
    return true;
}

// The cause of the end, where someone else than the read knew it first.
CTqCloseCause EndCause(CTqConnectionRecord* record, CBasicSocket* socket, CTqCloseCause read) {
    if (!record->IsActive()) return CTqCloseCause::kForceClosed;
    if (record->ClosedFor() != CTqCloseCause::kNone) return record->ClosedFor();
    if (TqSocketSendTimedOut(socket)) return CTqCloseCause::kSendTimeout;
    return read;
}

// Reads requests and hands them to the workers until the connection ends.
// Reading pauses while the connection has its most commands in service, or
// more output queued than it may, so TCP holds that client back alone.
void ReadRequests(CTqConnectionRecord* record, CBasicSocket* socket, TqReadAhead* ahead,
                  CConnectionEnd* end) {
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

// "connection N closed: CAUSE (DETAIL; after S s, C commands)".
void LogEnd(CTqConnectionRecord* record, CBasicSocket* socket, const CConnectionEnd& end) {
    long long dropped = 0;
    TqSocketSendTimedOut(socket, &dropped);
    char detail[320] = "";
    if (end.cause == CTqCloseCause::kSendTimeout && dropped > 0) {
        std::snprintf(detail, sizeof detail, "%lld bytes of output not taken; ", dropped);
    } else if (end.cause == CTqCloseCause::kTlsFailed) {
        std::snprintf(detail, sizeof detail, "%s; ", end.tlsFailure);
    } else if (end.cause == CTqCloseCause::kFrameTooLarge) {
        std::snprintf(detail, sizeof detail, "announced %lld bytes, the limit is %d; ",
                      static_cast<long long>(end.refusedFrameBytes),
                      record->Core()->Settings().MaxPayloadBytes());
    }
    const double seconds = std::chrono::duration<double>(Clock::now() - end.start).count();
    record->Core()->Log(TqCloseCauseLevel(end.cause),
                        "connection %llu closed: %s (%safter %.1f s, %lld command%s)", IdOf(record),
                        TqCloseCauseText(end.cause), detail, seconds, end.commands,
                        end.commands == 1 ? "" : "s");
}

// "connection N from ADDRESS:PORT" ("from [IPV6]:PORT", "from unix").
void LogConnection(CTqConnectionRecord* record, CBasicSocket* socket) {
    const char* address = record->PeerAddress();
    int port = TqSocketPeerPort(socket);
    if (port == 0) {
        record->Core()->Log(tqLogInfo, "connection %llu from %s", IdOf(record), address);
    } else if (std::strchr(address, ':') != nullptr) {
        record->Core()->Log(tqLogInfo, "connection %llu from [%s]:%d", IdOf(record), address, port);
    } else {
        record->Core()->Log(tqLogInfo, "connection %llu from %s:%d", IdOf(record), address, port);
    }
}

void ServeClient(CTqConnectionRecord* record, CBasicSocket* socket) {
    CTqListenerCore* core = record->Core();
    int sendTimeoutMs = core->Settings().SendTimeoutMs();
    SetLinger(socket, sendTimeoutMs);
    record->SetPeerAddress(TqSocketPeerAddress(socket));
    LogConnection(record, socket);
    core->CountAccepted();
    CConnectionEnd end;
    TqReadAhead ahead;
    bool ready = ShakeHands(record, socket, sendTimeoutMs, &end);
    // No worker ever waits for this peer: what it does not take at once waits
    // in the socket's output queue.
    if (ready && TqQueueOutput(socket, sendTimeoutMs) != 0) {
        end.cause = CTqCloseCause::kOutOfMemory;
        ready = false;
    }
    if (ready) {
        std::unique_ptr<CTqRequest> hello = ReadRequest(record, socket, &ahead, &end);
        if (!hello && core->Tls() == nullptr && end.cause == CTqCloseCause::kFrameTooLarge &&
            IsTlsRecordStart(end.refusedFrameBytes)) {
            end.cause = CTqCloseCause::kTlsFailed;
            std::snprintf(end.tlsFailure, sizeof end.tlsFailure,
                          "a TLS client on a plain port (the client began a TLS handshake)");
        }
        bool greeted = hello && TakeHello(record, &hello->message, &end.cause);
        hello.reset();
        if (greeted) {
            CallHost(core->AcceptCallback(), record);
            ReadRequests(record, socket, &ahead, &end);
        }
    }
    end.cause = EndCause(record, socket, end.cause);
    core->CountClosed(end.cause);
    // A force-closed connection is logged by the listener's destruction.
    if (end.cause != CTqCloseCause::kForceClosed) LogEnd(record, socket, end);
    if (record->IsActive()) CallHost(core->ShutdownCallback(), record);
    socket->CloseDownSocket();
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
