#include "listener/connection_life.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <new>

#include "framing/framing.h"
#include "listener/heap_text.h"
#include "listener/listener_core.h"
#include "listener/message_parts.h"
#include "listener/tree_bytes.h"
#include "net/socket_internal.h"
#include "net/tls_config.h"
#include "tarquen/tls_context.h"

namespace {

using Clock = std::chrono::steady_clock;

// Unsent data is waited for at most this long when the connection closes.
constexpr int kLingerSeconds = 60;
// Client texts in log lines are cut to this many characters.
constexpr int kLoggedNameCharacters = 64;

unsigned long long IdOf(CTqConnectionRecord* record) {
    return static_cast<unsigned long long>(record->Id());
}

// A close waits for unsent data as long as a send would wait for the peer,
// and never longer than the minute it always could.
void SetLinger(CBasicSocket* socket, int sendTimeoutMs) {
    int seconds = kLingerSeconds;
    if (sendTimeoutMs > 0) seconds = std::min(seconds, (sendTimeoutMs + 999) / 1000);
    TqSetLingerSeconds(socket, seconds);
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

// The cause of the end, where someone else than the read knew it first.
CTqCloseCause EndCause(CTqConnectionRecord* record, CBasicSocket* socket, CTqCloseCause read) {
    if (!record->IsActive()) return CTqCloseCause::kForceClosed;
    if (record->ClosedFor() != CTqCloseCause::kNone) return record->ClosedFor();
    if (TqSocketSendTimedOut(socket)) return CTqCloseCause::kSendTimeout;
    return read;
}

// "connection N closed: CAUSE (DETAIL; after S s, C commands)".
void LogEnd(CTqConnectionRecord* record, CBasicSocket* socket, const CTqConnectionEnd& end) {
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

// A frame length whose first two bytes are those of a TLS record that opens
// a handshake (type 22, version 3.x): a TLS client on a plain port. No hello
// is that long (352 MiB and more) unless the limit is above it.
bool IsTlsRecordStart(std::int64_t announced) {
    return (announced >> 24) == 0x16 && ((announced >> 16) & 0xFF) == 0x03;
}

}  // namespace

bool TqBeginConnection(CTqConnectionRecord* record, CBasicSocket* socket, bool lingers,
                       CTqConnectionEnd* end) {
    CTqListenerCore* core = record->Core();
    int sendTimeoutMs = core->Settings().SendTimeoutMs();
    if (lingers) SetLinger(socket, sendTimeoutMs);
    record->SetPeerAddress(TqSocketPeerAddress(socket));
    LogConnection(record, socket);
    core->CountAccepted();
    // No worker ever waits for this peer: what it does not take at once waits
    // in the socket's output queue.
    if (TqQueueOutput(socket, sendTimeoutMs) == 0) return true;
    end->cause = CTqCloseCause::kOutOfMemory;
    return false;
}

bool TqShakeHands(CTqConnectionRecord* record, CBasicSocket* socket, CTqConnectionEnd* end) {
    const CTqTlsConfig* tls = record->Core()->Tls();
    if (tls == nullptr) return true;
    if (TqStartTls(socket, *tls, nullptr, record->Core()->Settings().SendTimeoutMs()) != 0) {
        TqTlsFailed(end);
        return false;
    }
    return TqTakeTlsPeer(record, socket, end);
}

void TqTlsFailed(CTqConnectionEnd* end) {
    end->cause = CTqCloseCause::kTlsFailed;
    std::snprintf(end->tlsFailure, sizeof end->tlsFailure, "%s", CTqTlsContext::LastError());
}

bool TqTakeTlsPeer(CTqConnectionRecord* record, CBasicSocket* socket, CTqConnectionEnd* end) {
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

CTqCloseCause TqCauseOfFailedRead(CTqConnectionRecord* record, int error, std::int64_t announced,
                                  CTqConnectionEnd* end) {
    if (error != EMSGSIZE) return TqCloseCauseOfRead(error);
    end->refusedFrameBytes = announced;
    bool beforeHello = record->m_clientName == nullptr;
    if (!beforeHello || record->Core()->Tls() != nullptr || !IsTlsRecordStart(announced)) {
        return CTqCloseCause::kFrameTooLarge;
    }
    std::snprintf(end->tlsFailure, sizeof end->tlsFailure,
                  "a TLS client on a plain port (the client began a TLS handshake)");
    return CTqCloseCause::kTlsFailed;
}

// The hello is [client number, client name]; see message_parts.h for parts
// of the wrong kind. The name is charged to the listener's budget for the
// connection's life. False, with the record as it was and *cause set, when
// the name cannot be kept for want of memory.
bool TqTakeHello(CTqConnectionRecord* record, CTqData* hello, CTqCloseCause* cause) {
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

std::unique_ptr<CTqRequest> TqRequestRead(CTqConnectionRecord* record, data_any* value,
                                          std::int64_t held, std::int64_t frameBytes,
                                          CTqConnectionEnd* end) {
    CTqBudgetHold hold(record->Budget(), held);
    record->Traffic().Received(frameBytes);
    auto* request =
        new (std::nothrow) CTqRequest(CTqConnectionRef::Share(record), value, std::move(hold));
    if (request == nullptr) {
        VxTaskFreeData(value);
        end->cause = CTqCloseCause::kOutOfMemory;
    }
    return std::unique_ptr<CTqRequest>(request);
}

void TqCallHost(TqConnectionCallback callback, CTqConnectionRecord* record) {
    CTqRunningCallback running(record->Core(), record);
    if (running.IsRunning()) callback(record);
}

void TqEndConnection(CTqConnectionRecord* record, CBasicSocket* socket, CTqConnectionEnd* end) {
    CTqListenerCore* core = record->Core();
    end->cause = EndCause(record, socket, end->cause);
    core->CountClosed(end->cause);
    // A force-closed connection is logged by the listener's destruction.
    if (end->cause != CTqCloseCause::kForceClosed) LogEnd(record, socket, *end);
    if (record->IsActive()) TqCallHost(core->ShutdownCallback(), record);
    socket->CloseDownSocket();
}
