// The non-blocking TCP connections of tqbench's event loops. Each call is one
// system call (retried when a signal interrupts it); failures are errno
// values.
#ifndef TARQUEN_TOOLS_LOAD_SOCKET_H
#define TARQUEN_TOOLS_LOAD_SOCKET_H

#include <netinet/in.h>
#include <sys/types.h>

#include <cstddef>
#include <string>

// The server's address as CBasicSocket::ConnectToServer finds it: host
// through getaddrinfo (IPv4), the port of service in the services database,
// else the low 16 bits of port. Returns 0, or the errno value of the failed
// lookup (EHOSTUNREACH for a host that cannot be resolved). Thread safe.
int ResolveServer(const std::string& host, const std::string& service, int port,
                  sockaddr_in* server);

// Opens a non-blocking socket with TCP_NODELAY (small requests never wait for
// an acknowledgement) and starts connecting it to server. Returns the
// descriptor, which the caller closes, or -errno when the connect failed at
// once. *connected tells whether it has already succeeded; otherwise epoll
// reports the descriptor writable once it has ended.
int StartConnect(const sockaddr_in& server, bool* connected);

// 0 once the connect started on fd has succeeded, else its errno value.
int ConnectResult(int fd);

// One send or receive: the bytes moved (0 from ReceiveSome: the peer has
// closed), or -errno (-EAGAIN: nothing can move now). Sending never raises
// SIGPIPE.
ssize_t SendSome(int fd, const char* bytes, std::size_t length);
ssize_t ReceiveSome(int fd, char* buffer, std::size_t room);

#endif
