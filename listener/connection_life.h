// What every connection goes through, whichever engine serves it: its
// beginning (socket settings, its output queue, the first log line), its
// hello, the record of a request read, and its end (the cause, the log line,
// the shutdown callback and the close).
#ifndef TARQUEN_LISTENER_CONNECTION_LIFE_H
#define TARQUEN_LISTENER_CONNECTION_LIFE_H

#include <chrono>
#include <cstdint>
#include <memory>

#include "listener/close_cause.h"
#include "listener/connection.h"
#include "listener/request.h"

// What a connection's last log line tells of it.
struct CTqConnectionEnd {
    CTqCloseCause cause = CTqCloseCause::kNone;
    std::int64_t refusedFrameBytes = 0;  // what a frame too large announced
    long long commands = 0;              // requests read after the hello
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    char tlsFailure[256] = "";  // why TLS failed
};

// A new client on record's socket: lingering (when lingers) as long as a
// send may wait, the peer address, the output queue, the "connection N from"
// line and the count. False, with end->cause set, when the connection cannot
// be served.
bool TqBeginConnection(CTqConnectionRecord* record, CBasicSocket* socket, bool lingers,
                       CTqConnectionEnd* end);

// A TLS listener's handshake, before the hello, on the connection's own
// thread (blocking, within the TLS context's time-out); the verified client
// subject is kept in the record and logged with the TLS version. True at
// once for a plain listener. False, with end's cause and tlsFailure set,
// when it failed; the socket is closed then.
bool TqShakeHands(CTqConnectionRecord* record, CBasicSocket* socket, CTqConnectionEnd* end);
// The two ends of a handshake, for an engine that drives it itself: after
// it succeeded, the client's verified subject kept in the record and logged
// with the TLS version (false, with end->cause set, when the subject cannot
// be kept); after it failed, end's cause and tlsFailure set from what the
// TLS library said.
bool TqTakeTlsPeer(CTqConnectionRecord* record, CBasicSocket* socket, CTqConnectionEnd* end);
void TqTlsFailed(CTqConnectionEnd* end);

// The cause of a read that failed with error (of a frame that announced
// announced bytes), with the refused length kept for the log line. A frame
// too large before the hello that begins as a TLS handshake record, on a
// plain listener, is a TLS client on a plain port.
CTqCloseCause TqCauseOfFailedRead(CTqConnectionRecord* record, int error, std::int64_t announced,
                                  CTqConnectionEnd* end);

// The hello, [client number, client name]: the record's number and name (the
// name charged to the budget for the connection's life) and the hello line.
// False, with the record as it was and *cause set, when the name cannot be
// kept for want of memory.
bool TqTakeHello(CTqConnectionRecord* record, CTqData* hello, CTqCloseCause* cause);

// A frame that was read, with what it delivers (value, holding held of the
// budget): counted, and made the request the caller hands on; null, with
// end->cause set and value released, when memory runs out.
std::unique_ptr<CTqRequest> TqRequestRead(CTqConnectionRecord* record, data_any* value,
                                          std::int64_t held, std::int64_t frameBytes,
                                          CTqConnectionEnd* end);

// Calls callback with record unless the record has been detached, counted
// as a running callback.
void TqCallHost(TqConnectionCallback callback, CTqConnectionRecord* record);

// The end: the cause as whoever knew it first gives it, the count, the
// closing line (not for a force-close, which the listener's destruction
// logs), the shutdown callback unless force-closed, and the socket closed.
void TqEndConnection(CTqConnectionRecord* record, CBasicSocket* socket, CTqConnectionEnd* end);

#endif
