// What the module's upper layers do with a CBasicSocket beyond its public
// members. Thread safe, as the public members are.
#ifndef TARQUEN_NET_SOCKET_INTERNAL_H
#define TARQUEN_NET_SOCKET_INTERNAL_H

#include "tarquen/basic_socket.h"

// Sends size bytes with as many send calls as the socket takes, as one unit:
// the bytes of two TqSendWhole calls on one socket never interleave, whichever
// threads make them. Would-block and interrupted sends are retried; any other
// error, a send of 0 and a closed socket end it, and the peer then sees only
// part of the bytes. Returns 0 when all were sent, else the error (ESHUTDOWN
// for a closed socket or a send of 0). REQUIRES: size >= 0.
int TqSendWhole(CBasicSocket* socket, const char* bytes, int size);

// Whether the object holds a socket now. The answer may be stale at once, but
// a socket once closed stays closed until it is reopened.
bool TqSocketIsOpen(CBasicSocket* socket);

// The peer's dotted IPv4 address, or "" when it cannot be had. The text lives
// until the next call on the same thread.
const char* TqSocketPeerAddress(CBasicSocket* socket);

#endif
