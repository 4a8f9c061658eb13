// The thin layer over the POSIX socket calls that CBasicSocket is made of.
// Every descriptor is opened close-on-exec, every send asks for no SIGPIPE,
// and errno is turned into a result here: functions that return an int
// status give 0 or the errno value of the failure. Calls that may be
// interrupted are retried where a retry is right (accept, connect); send and
// receive are single calls that leave EINTR to their caller, whose framing
// rules count interruptions. All functions are thread safe.
#ifndef TARQUEN_NET_SOCKET_OPS_H
#define TARQUEN_NET_SOCKET_OPS_H

#include <sys/socket.h>

#include "net/poll_events.h"

// One socket address of a family the module speaks: IPv4, IPv6 or Unix.
struct TqSockAddress {
    sockaddr_storage storage;
    socklen_t length = 0;

    const sockaddr* Get() const { return reinterpret_cast<const sockaddr*>(&storage); }
    int Family() const { return storage.ss_family; }
};

// The addresses a host name resolves to, in the order the resolver prefers.
struct TqSockAddressList {
    static constexpr int kMost = 8;  // the rest are not tried
    int count = 0;
    TqSockAddress addresses[kMost];
};

// Opens a blocking stream socket of family (AF_INET, AF_INET6, AF_UNIX) into
// *fd. Returns 0 or an errno value.
int TqSockOpenStream(int family, int* fd);

// The port that service names in the services database for protocol ("tcp",
// or null for any), in host order; 0 when the database does not know it.
int TqSockServicePort(const char* service, const char* protocol);

// The port that service names in the services database, or else the low 16
// bits of port; in host order. A null service is not looked up.
int TqSockChoosePort(const char* service, int port);

// Resolves host (a name, or an IPv4 or IPv6 address) to its stream addresses
// of either family at port (host order). Returns 0 with at least one address;
// a negative getaddrinfo code (EAI_NONAME, EAI_AGAIN, ...: gai_strerror names
// it) when the name does not resolve; ENOMEM; or the errno value of a failed
// system call.
int TqSockResolve(const char* host, int port, TqSockAddressList* list);

// Connects fd to address with Nagle's algorithm off. An interrupted connect
// goes on in the background, so it is waited for, not restarted. Returns 0 or
// an errno value.
int TqSockConnect(int fd, const TqSockAddress& address);

// Connects fd as TqSockConnect does, but gives up after timeoutMs
// milliseconds with ETIMEDOUT (the connection is not made then). fd is
// blocking again afterwards. Returns 0 or an errno value.
int TqSockConnectWithin(int fd, const TqSockAddress& address, int timeoutMs);

// Reads an IPv4 or IPv6 address ("127.0.0.1", "::1", "fe80::1%eth0") and
// port (host order) into *address. Returns 0, or EINVAL for any other text
// (names are not resolved).
int TqSockParseAddress(const char* text, int port, TqSockAddress* address);

// The Unix-domain address of path. Returns 0, EINVAL for an empty path, or
// ENAMETOOLONG for one longer than a socket address holds (107 bytes).
int TqSockUnixAddress(const char* path, TqSockAddress* address);

// Binds fd to address. An IP socket reuses addresses (SO_REUSEADDR), and one
// bound to the IPv6 any address "::" takes IPv4 connections too where the
// system allows (IPV6_V6ONLY off); failures of these options are ignored.
// Returns 0 or the errno value of the bind.
int TqSockBind(int fd, const TqSockAddress& address);

// Listens on a bound fd with the given backlog. Returns 0 or an errno value.
int TqSockListen(int fd, int backlog);

// Accepts one connection into *accepted (close-on-exec, Nagle's algorithm
// off), retrying EINTR. Returns 0 or an errno value.
int TqSockAccept(int fd, int* accepted);

// One send call with MSG_NOSIGNAL added to flags, so that a peer that has
// gone away yields EPIPE instead of ending the process. Bytes taken, or -1
// with errno set.
int TqSockSend(int fd, const char* buffer, int length, int flags);

// One recv call: bytes received, 0 at an orderly close, or -1 with errno set.
int TqSockReceive(int fd, char* buffer, int length, int flags);

// setsockopt: 0, or -1 with errno set.
int TqSockSetOption(int fd, int level, int option, const void* value, int length);

// Turns SO_LINGER off, so that a close with unsent data does not wait.
void TqSockStopLingering(int fd);

// Shuts down both directions; a call blocked on fd in another thread
// returns. Errors are ignored.
void TqSockShutdown(int fd);

// Closes fd once. Never retried: Linux releases the number even when close
// reports EINTR, and a retry could close a number reused by another thread.
void TqSockClose(int fd);

// Waits up to milliseconds (-1: without limit) until fd can be read (data,
// an orderly close or an error is waiting) or, with forWrite, written.
// Interrupted waits go on for the time left. Returns 0 when ready, ETIMEDOUT
// when the time passed first, or the errno value of a failed poll.
int TqSockWaitReady(int fd, bool forWrite, int milliseconds);

// A send that never blocks: bytes taken, or -1 with errno set (EAGAIN when
// the socket has no room).
int TqSockSendNow(int fd, const char* buffer, int length);

// A readiness poller (epoll, close-on-exec) into *poller. Returns 0 or an
// errno value.
int TqSockOpenPoller(int* poller);
// Asks poller to report fd once when it can be written (or fails), with
// tag; registered tells whether fd is registered already (it then is
// re-armed). Returns 0 or an errno value.
int TqSockWatchWritableOnce(int poller, int fd, void* tag, bool registered);
// Asks poller to report fd whenever it can be read, with tag.
int TqSockWatchReadable(int poller, int fd, void* tag);
// Takes fd off poller. Errors are ignored.
void TqSockUnwatch(int poller, int fd);

// Asks poller to report fd, with tag, whenever it is in any state of events
// (kTqReadable, kTqWritable); registered tells whether fd is on the poller
// already (its watch is then replaced). Returns 0 or an errno value.
int TqSockWatchFor(int poller, int fd, void* tag, unsigned events, bool registered);
struct TqPollReport {
    void* tag;
    unsigned events;  // kTqReadable, kTqWritable, kTqHangup
};
// TqSockAwaitReports with what each report says: at most count of them.
int TqSockAwaitEvents(int poller, TqPollReport* reports, int count, int milliseconds);

// Makes fd's calls return EAGAIN instead of waiting. Returns 0 or an errno.
int TqSockSetNonBlocking(int fd);
// Waits up to milliseconds (-1: without limit) for reports and stores the
// tags of at most count of them in tags. Returns how many, 0 when the time
// passed or the wait was interrupted.
int TqSockAwaitReports(int poller, void** tags, int count, int milliseconds);

// A wake-up descriptor (eventfd, non-blocking, close-on-exec) into *fd, for
// a poller's owner. Returns 0 or an errno value.
int TqSockOpenWakeUp(int* fd);
void TqSockWakeUp(int fd);
void TqSockClearWakeUp(int fd);

// A descriptor that holds nothing (/dev/null, close-on-exec), kept in reserve
// for a moment when every descriptor is taken; -1 when none can be opened.
int TqSockOpenSpare();

// Writes the peer's address into text (size bytes, at least
// INET6_ADDRSTRLEN): dotted for IPv4, also for an IPv4 peer of a dual-stack
// socket (::ffff:127.0.0.1 is written 127.0.0.1); the usual text for IPv6,
// without a zone; "unix" for a Unix-domain peer. Returns 0, or an errno
// value with text set to "".
int TqSockPeerAddress(int fd, char* text, int size);

// The local port fd is bound to, in host order; 0 when it cannot be had (or
// fd is a Unix-domain socket).
int TqSockLocalPort(int fd);

// The peer's port in host order; 0 when it cannot be had (or fd is a
// Unix-domain socket).
int TqSockPeerPort(int fd);

// Makes fd non-blocking. Returns 0 or an errno value.
int TqSockMakeNonBlocking(int fd);

// Receives up to length bytes without taking them from the socket and
// without waiting: bytes peeked, 0 at an orderly close, or -1 with errno set
// (EAGAIN when nothing is there).
int TqSockPeek(int fd, char* buffer, int length);

#endif
