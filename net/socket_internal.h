// The face of net/ for the module's upper layers: what they do with a
// CBasicSocket beyond its public members, and the lookups they need. The
// socket layer itself (net/socket_ops.h) is net's alone. Thread safe, as the
// public members are.
#ifndef TARQUEN_NET_SOCKET_INTERNAL_H
#define TARQUEN_NET_SOCKET_INTERNAL_H

#include "base/byte_budget.h"
#include "tarquen/basic_socket.h"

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
// socket was shut down. Returns 0 then, ETIMEDOUT when the time passed first,
// ESHUTDOWN for a closed object, or the errno value of a failed wait.
int TqAwaitReadable(CBasicSocket* socket, int milliseconds);

// The peer's dotted IPv4 address, or "" when it cannot be had. The text lives
// until the next call on the same thread.
const char* TqSocketPeerAddress(CBasicSocket* socket);
// The peer's port, or 0 when it cannot be had.
int TqSocketPeerPort(CBasicSocket* socket);

// True for a dotted IPv4 address such as "127.0.0.1" (names do not count).
bool TqIsIPv4Address(const char* text);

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
// nothing waits). REQUIRES: size >= 0.
int TqReceiveNow(CBasicSocket* socket, char* bytes, int size);

// Listens on address (a dotted IPv4 address; null for every local address)
// at the port chosen as CreateListeningSocket chooses it, with address reuse
// and the given backlog (the system caps it at its own maximum). Returns 0,
// EINVAL for an address that is not dotted IPv4, or the errno value of the
// failed creation, bind or listen; the object is then left as it was. On
// success a socket the object already held is closed.
int TqListenOn(CBasicSocket* socket, const char* address, const char* service, int port,
               int backlog);

#endif
