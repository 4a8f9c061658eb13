// The thin layer over the POSIX socket calls that CBasicSocket is made of.
// Every descriptor is opened close-on-exec, every send asks for no SIGPIPE,
// and errno is turned into a result here: functions that return an int
// status give 0 or the errno value of the failure. Calls that may be
// interrupted are retried where a retry is right (accept, connect); send and
// receive are single calls that leave EINTR to their caller, whose framing
// rules count interruptions. All functions are thread safe.
#ifndef TARQUEN_NET_SOCKET_OPS_H
#define TARQUEN_NET_SOCKET_OPS_H

#include <netinet/in.h>

#include "net/poll_events.h"

// Opens a blocking IPv4 stream socket into *fd. Returns 0 or an errno value.
int TqSockOpenStream(int* fd);

// The port that service names in the services database for protocol ("tcp",
// or null for any), in host order; 0 when the database does not know it.
int TqSockServicePort(const char* service, const char* protocol);

// The port that service names in the services database, or else the low 16
// bits of port; in host order. A null service is not looked up.
int TqSockChoosePort(const char* service, int port);

// Resolves host (a name or a dotted address) to its first IPv4 address.
// Returns 0, or an errno value: EHOSTUNREACH when the name has no IPv4
// address, EAGAIN when the lookup failed for now, ENOMEM, or the errno of a
// failed system call.
int TqSockResolveIPv4(const char* host, in_addr* address);

// Connects fd to address:port (host order) with Nagle's algorithm off. An
// interrupted connect goes on in the background, so it is waited for, not
// restarted. Returns 0 or an errno value.
int TqSockConnect(int fd, in_addr address, int port);

// Connects fd as TqSockConnect does, but gives up after timeoutMs
// milliseconds with ETIMEDOUT (the connection is not made then). fd is
// blocking again afterwards. Returns 0 or an errno value.
int TqSockConnectWithin(int fd, in_addr address, int port, int timeoutMs);

// Reads a dotted IPv4 address ("127.0.0.1") into *address. Returns 0, or
// EINVAL for any other text (names are not resolved).
int TqSockParseIPv4(const char* text, in_addr* address);

// Enables SO_REUSEADDR (its failure is ignored), binds fd to address:port
// (port in host order) and listens with the given backlog. Returns 0 or the
// errno value of the failed bind or listen.
int TqSockBindAndListen(int fd, in_addr address, int port, int backlog);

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

// Writes the peer's dotted IPv4 address into text (size bytes, at least 16).
// Returns 0, or an errno value with text set to "".
int TqSockPeerAddress(int fd, char* text, int size);

// The local port fd is bound to, in host order; 0 when it cannot be had.
int TqSockLocalPort(int fd);

// The peer's port in host order; 0 when it cannot be had.
int TqSockPeerPort(int fd);

#endif
