// What the module's upper layers do with a CBasicSocket beyond its public
// members. Thread safe, as the public members are.
#ifndef TARQUEN_NET_SOCKET_INTERNAL_H
#define TARQUEN_NET_SOCKET_INTERNAL_H

#include "tarquen/basic_socket.h"

// Sends size bytes with as many send calls as the socket takes, as one unit:
// the bytes of two TqSendWhole calls on one socket never interleave, whichever
// threads make them. Without a send time-out, would-block and interrupted
// sends are retried; any other error, a send of 0 and a closed socket end it,
// and the peer then sees only part of the bytes. With a send time-out
// (TqSetSendTimeout), a send that finds no room waits for it, and when the
// peer acknowledges nothing for the whole time-out the socket is force-closed
// and ETIMEDOUT returned; other senders waiting on the socket then fail at
// once. Returns 0 when all were sent, else the error (ESHUTDOWN for a closed
// socket or a send of 0). REQUIRES: size >= 0.
int TqSendWhole(CBasicSocket* socket, const char* bytes, int size);

// Sets the send time-out of TqSendWhole on this socket in milliseconds; 0
// (the default) waits without limit. A server sets it on the sockets it
// accepts; it applies to the whole sends that begin afterwards.
void TqSetSendTimeout(CBasicSocket* socket, int milliseconds);

// True once a whole send on the socket ran out of time (and closed it).
bool TqSocketSendTimedOut(CBasicSocket* socket);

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

// True for a dotted IPv4 address such as "127.0.0.1" (names do not count).
bool TqIsIPv4Address(const char* text);

// Listens on address (a dotted IPv4 address; null for every local address)
// at the port chosen as CreateListeningSocket chooses it, with address reuse
// and the given backlog (the system caps it at its own maximum). Returns 0,
// EINVAL for an address that is not dotted IPv4, or the errno value of the
// failed creation, bind or listen; the object is then left as it was. On
// success a socket the object already held is closed.
int TqListenOn(CBasicSocket* socket, const char* address, const char* service, int port,
               int backlog);

#endif
