// Whether a server still answers at an address: a connection made and
// closed at once, nothing sent, within a time limit. The automation
// object's server registration asks it before it takes over a record.
#ifndef TARQUEN_NET_SERVER_PROBE_H
#define TARQUEN_NET_SERVER_PROBE_H

#include <chrono>

// Resolves host (a name or a dotted address), chooses the port as
// CBasicSocket::ConnectToServer does (service first, when the services
// database knows it; a null service is not looked up), and connects. The
// lookup and the connect together take at most about limit: a lookup still
// running then goes on in a thread of its own, whose result is dropped.
// Returns 0 when the connection was made (it is closed again at once), or
// an errno value: EHOSTUNREACH for a name that does not resolve, ETIMEDOUT
// when the lookup or the connect took longer than limit, the connect's own
// error (ECONNREFUSED, ...) otherwise. Thread safe.
int TqProbeServer(const char* host, const char* service, int port, std::chrono::milliseconds limit);

#endif
