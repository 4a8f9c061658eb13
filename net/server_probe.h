// Whether a server still answers at an address: a connection made and
// closed at once, nothing sent, within a time limit. The automation
// object's server registration asks it before it takes over a record.
#ifndef TARQUEN_NET_SERVER_PROBE_H
#define TARQUEN_NET_SERVER_PROBE_H

#include <chrono>

// Resolves host (a name, or an IPv4 or IPv6 address), chooses the port as
// CBasicSocket::ConnectToServer does (service first, when the services
// database knows it; a null service is not looked up), and connects to the
// addresses in turn until one answers. The lookup and the connects together
// take at most about limit: a lookup still running then goes on in a thread
// of its own, whose result is dropped. Returns 0 when a connection was made
// (it is closed again at once), or an error: the negative getaddrinfo code
// of a name that does not resolve (as ConnectToServer's), ETIMEDOUT when
// the lookup or a connect took longer than limit, the last connect's own
// error (ECONNREFUSED, ...) otherwise. Thread safe.
int TqProbeServer(const char* host, const char* service, int port, std::chrono::milliseconds limit);

#endif
