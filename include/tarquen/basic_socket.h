// Public header of the TarquenListener module.
//
// CBasicSocket wraps one blocking stream socket: TCP over IPv4 or IPv6, or a
// Unix-domain socket, and over either, once StartTls has succeeded, TLS.
// Every member is a single call of the socket layer: no loops or time-outs,
// and no retries except of an accept or connect that a signal interrupted
// (over TLS, Send and Receive move one record's bytes and wait as the socket
// would). Nothing needs to be started before the first socket is used: a
// client creates an object and calls ConnectToServer.
//
// Thread rule: one thread may receive (or accept) while another sends, and any
// thread may close. Send calls are serialised by a send lock, Receive and
// AcceptConnection by a receive lock; the two sides never wait for each other,
// and closing waits for neither.
// Opening (ConnectToServer, CreateListeningSocket) REQUIRES that no other
// thread uses the object at the same time. Connected and accepted sockets
// send at once (TCP_NODELAY): small messages never wait for an acknowledgement.
#ifndef TARQUEN_BASIC_SOCKET_H
#define TARQUEN_BASIC_SOCKET_H

#include "tarquen/export.h"

class CTqSocketState;
class CTqTlsContext;

class TQ_EXPORT CBasicSocket {
  public:
    CBasicSocket();           // closed
    virtual ~CBasicSocket();  // CloseDownSocket()
    CBasicSocket(const CBasicSocket&) = delete;
    CBasicSocket& operator=(const CBasicSocket&) = delete;

    void Initialize();  // marks the object closed; REQUIRES: it holds no socket

    // Accepts one connection on this listening socket. Returns a new heap
    // object that the caller deletes, or null when accept fails (errno tells
    // why) or memory for the object is out (the connection is then closed).
    CBasicSocket* AcceptConnection();
    // Connects to host: a name, or an IPv4 or IPv6 address; every address a
    // name resolves to is tried in the order the resolver gives, until one
    // connects. Returns 0, the errno value of the failed step (of the last
    // address tried), or, for a host name that cannot be resolved, the
    // negative code of getaddrinfo (EAI_NONAME, EAI_AGAIN, ...), which
    // gai_strerror names; the object is closed after a failure. A socket the
    // object already held is closed first. service is looked up in the
    // services database first (null is not looked up); when it is unknown,
    // the low 16 bits of port are used.
    int ConnectToServer(const char* host, const char* service, int port);
    // Connects to the Unix-domain socket at path. Returns 0, or the errno
    // value of the failed step (ENAMETOOLONG for a path of more than 107
    // bytes); the object is closed after a failure. A socket the object
    // already held is closed first.
    int ConnectToUnixSocket(const char* path);
    // Speaks TLS over the connected socket from now on, as a client: tls
    // (loaded with LoadClient) verifies the server's certificate, which must
    // be for serverName, the host name or IP address the client meant. The
    // handshake lasts at most the context's handshake time-out. Returns 0, or:
    // EINVAL when tls is not a loaded client context; EPROTO when the
    // handshake failed (the server's certificate refused, no common
    // version); ETIMEDOUT; ESHUTDOWN when the server closed the connection;
    // or the errno value of a failed call. CTqTlsContext::LastError() says
    // why, and the socket is closed after a failure, except EALREADY for a
    // socket that speaks TLS already, which changes nothing. REQUIRES: connected;
    // serverName not null; no other thread uses the object meanwhile.
    int StartTls(CTqTlsContext* tls, const char* serverName);
    // Listens on every local IPv4 address with address reuse and the system's
    // largest backlog (SOMAXCONN), so that connections arriving together are
    // not refused; the port is chosen as for ConnectToServer (0 lets the
    // system choose).
    // Returns 0, or the errno value of the failed creation, bind or listen;
    // the object is then left as it was. On success a socket the object
    // already held is closed.
    int CreateListeningSocket(const char* service, int port);

    // One send or receive call: bytes moved, 0 at orderly close (Receive), or
    // -1 (also on a closed object, without touching errno; with EINVAL for a
    // negative length, which never reaches the socket). Send never raises
    // SIGPIPE: a peer that has gone away gives -1 with EPIPE or ECONNRESET.
    // REQUIRES: buffer holds length bytes.
    int Send(const char* buffer, int length, int flags);
    int Receive(char* buffer, int length, int flags);
    int GetLastError();  // the calling thread's errno

    // Both shut the socket down (a send or receive blocked on it in another
    // thread returns at once) and mark the object closed; neither waits for a
    // call in progress. The descriptor itself is closed when the last call
    // still using it has returned; with SO_LINGER on, that close waits for
    // unsent data as long as the option says. Closing a closed object does
    // nothing. Safe while other threads use the object.
    void CloseDownSocket();
    // Also turns lingering off, so the close never waits for unsent data.
    void ForceCloseDownSocket();

    // setsockopt(socket, level, option, value, length): 0 or -1. Note the order.
    int SetSockOpt(int option, const char* value, int length, int level);

    // The local port in host order (the one the system chose for port 0), or
    // 0 when the object is closed. Thread safe.
    int GetLocalPort();

  private:
    friend class CTqSocketAccess;  // the module's own socket operations

    CTqSocketState* m_state;  // the handle and the locks; see net/socket_state.h
};

#endif
