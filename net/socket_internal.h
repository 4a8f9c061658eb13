// The face of net/ for the module's upper layers: what they do with a
// CBasicSocket beyond its public members, and the lookups they need. The
// socket layer itself (net/socket_ops.h) is net's alone. Thread safe, as the
// public members are.
#ifndef TARQUEN_NET_SOCKET_INTERNAL_H
#define TARQUEN_NET_SOCKET_INTERNAL_H

#include "base/byte_budget.h"
#include "tarquen/basic_socket.h"

class CTqTlsConfig;

// Sends size bytes with as many send calls as the socket takes, as one unit:
// the bytes of two TqSendWhole calls on one socket never interleave, whichever
// threads make them. Would-block and interrupted sends are retried; any other
// error, a send of 0 and a closed socket end it, and the peer then sees only
// part of the bytes. Blocks while the peer does not take them: for client
// sockets (a server's go through its output queue, see TqSendOwned).
// Returns 0 when all were sent, else the error (ESHUTDOWN for a closed socket
// or a send of 0). REQUIRES: size >= 0.
int TqSendWhole(CBasicSocket* socket, const char* bytes, int size);

// Gives a server's socket an output queue (net/output_queue.h): from now on
// TqSendOwned never waits for the peer, and output that waits longer than
// sendTimeoutMs (0: no limit) closes the socket. Starts the output drainer
// when it does not run yet. Returns 0, ESHUTDOWN for a closed socket, ENOMEM,
// EALREADY when it has one, or the errno value of starting the drainer.
int TqQueueOutput(CBasicSocket* socket, int sendTimeoutMs);

// Starts the output drainer, the thread that sends queued output, unless it
// runs. Returns 0 or the errno value of the failed start. Thread safe.
int TqStartOutputDrainer();

// Releases bytes handed to TqSendOwned, once they are sent or dropped.
using TqReleaseBytes = void (*)(void* bytes);

// Sends bytes[0, size) as one unit, as TqSendWhole does, handing them over:
// they are released with release, and hold given back, once sent or
// dropped. A socket with an output queue sends what it has room for and
// queues the rest without waiting; one without sends with TqSendWhole.
// Returns 0 when sent (or queued), else the error: ESHUTDOWN for a closed
// socket, ETIMEDOUT once its output timed out, ENOMEM when the rest could not
// be queued, or the send's errno value. REQUIRES: size >= 0.
int TqSendOwned(CBasicSocket* socket, void* bytes, int size, TqReleaseBytes release,
                CTqBudgetHold hold);

// Bytes of the socket's output queue not yet sent; 0 without a queue.
long long TqQueuedOutputBytes(CBasicSocket* socket);

// Waits while the socket's output queue holds more than bytes. True once it
// holds at most bytes (at once without a queue), false once the socket is
// closed.
bool TqAwaitQueuedOutputAtMost(CBasicSocket* socket, long long bytes);

// True once the socket's output waited longer than its send time-out (which
// closed it). *dropped, when not null, is what was queued and not sent.
bool TqSocketSendTimedOut(CBasicSocket* socket, long long* dropped = nullptr);

// Whether the object holds a socket now. The answer may be stale at once, but
// a socket once closed stays closed until it is reopened.
bool TqSocketIsOpen(CBasicSocket* socket);

// Waits up to milliseconds (-1: without limit) until a receive on the socket
// would not block: bytes, an orderly close or an error are waiting, or the
// socket was shut down (over TLS: decrypted bytes wait, or the descriptor is
// ready for what the session's last read wanted; a receive with MSG_DONTWAIT
// may then still find no whole record). Returns 0 then, ETIMEDOUT when the time passed first,
// ESHUTDOWN for a closed object, or the errno value of a failed wait.
int TqAwaitReadable(CBasicSocket* socket, int milliseconds);

// The peer's address as text (see TqSockPeerAddress: dotted IPv4, IPv6,
// "unix"), or "" when it cannot be had. The text lives until the next call
// on the same thread.
const char* TqSocketPeerAddress(CBasicSocket* socket);
// The peer's port, or 0 when it cannot be had (or the socket is no TCP one).
int TqSocketPeerPort(CBasicSocket* socket);

// True for an IPv4 or IPv6 address such as "127.0.0.1" or "::1" (names do
// not count).
bool TqIsIPAddress(const char* text);

// The TCP port that service names in the services database, in host order;
// 0 when the database does not know it.
int TqServicePort(const char* service);

// The largest listen backlog the system takes (SOMAXCONN).
int TqMaxListenBacklog();

// Turns lingering on: a close with unsent data waits up to seconds for it to
// go. Returns 0, or -1 when the socket is closed or the option is refused.
int TqSetLingerSeconds(CBasicSocket* socket, int seconds);

// Receives what has come, up to size bytes, without waiting
// (MSG_DONTWAIT), as CBasicSocket::Receive does otherwise: the count, 0 for
// an orderly close, or -1 with the error in GetLastError (EAGAIN when
// nothing waits, ESHUTDOWN when the socket was closed, also by another
// thread). REQUIRES: size >= 0.
int TqReceiveNow(CBasicSocket* socket, char* bytes, int size);

// Listens on address (an IPv4 or IPv6 address; null for every local IPv4
// address; "::" for every IPv6 one and, where the system allows, every IPv4
// one too) at the port chosen as CreateListeningSocket chooses it, with
// address reuse and the given backlog (the system caps it at its own
// maximum). Returns 0, EINVAL for an address that is not an IP address, or
// the errno value of the failed creation, bind or listen; the object is then
// left as it was. On success a socket the object already held is closed.
int TqListenOn(CBasicSocket* socket, const char* address, const char* service, int port,
               int backlog);

// Runs the TLS handshake of config's side over the connected socket (a
// client's for serverName, see CBasicSocket::StartTls) and, once it is done,
// makes every later receive and send of the socket go through the session.
// writeWaitLimitMs bounds a blocking call's wait for room to write (0: no
// limit). Returns 0; EALREADY (nothing changed) for a socket that speaks
// TLS already; or the handshake's error with CTqTlsContext::LastError set,
// the socket closed then. REQUIRES: no other thread moves bytes on
// the socket meanwhile (closing it from another thread is fine).
int TqStartTls(CBasicSocket* socket, const CTqTlsConfig& config, const char* serverName,
               int writeWaitLimitMs);

// For an event loop, which must not wait: TqBeginTls gives the connected,
// non-blocking socket a server session of config's, whose handshake
// TqStepTls then drives one step at a time; once that has given 0, every
// receive and send of the socket goes through the session. TqBeginTls
// returns 0, ESHUTDOWN for a closed socket, EALREADY for one that speaks
// TLS already, or ENOMEM (CTqTlsContext::LastError set). TqStepTls returns
// 0 once the handshake is done, EAGAIN with *waitFor the readiness to wait
// for (kTqReadable or kTqWritable), or the handshake's error with
// CTqTlsContext::LastError set (see CTqTlsSession::HandshakeStep).
int TqBeginTls(CBasicSocket* socket, const CTqTlsConfig& config, int writeWaitLimitMs);
int TqStepTls(CBasicSocket* socket, unsigned* waitFor);
// What a loop waits for before it reads the socket again: 0 when a read may
// find input at once (a TLS session holds bytes taken from the descriptor
// already, which no readiness announces), kTqReadable, or kTqReadable and
// kTqWritable when the last TLS read must send before it can go on.
unsigned TqReadReadiness(CBasicSocket* socket);

// Of a socket that speaks TLS: its version and cipher, and the subject of
// the peer's verified certificate (see CTqTlsSession); "" for a plain
// socket, or a peer that showed no certificate.
void TqSocketTlsDescription(CBasicSocket* socket, char* text, int size);
void TqSocketTlsSubject(CBasicSocket* socket, char* text, int size);

#endif
