// Public header of the TarquenListener module.
//
// CBasicSocket wraps one blocking IPv4 TCP socket. Every member is a single
// call of the socket layer: no loops, time-outs or retries. Nothing needs to be
// started before the first socket is used.
#ifndef TARQUEN_BASIC_SOCKET_H
#define TARQUEN_BASIC_SOCKET_H

#include <atomic>
#include <mutex>

#include "tarquen/export.h"

class TQ_EXPORT CBasicSocket {
public:
    CBasicSocket();                // closed
    virtual ~CBasicSocket();       // CloseDownSocket()

    void Initialize();             // marks the object closed; REQUIRES: it holds no socket

    // Accepts one connection on this listening socket. Returns a new heap
    // object that the caller deletes, or null when accept fails.
    CBasicSocket* AcceptConnection();
    // 0, or the errno value of the failed step; the object is closed after a
    // failure. service is looked up in the services database first; when it
    // is unknown, the low 16 bits of port are used.
    int ConnectToServer(const char* host, const char* service, int port);
    int CreateListeningSocket(const char* service, int port);

    // One send or receive call: bytes moved, 0 at orderly close (Receive), or
    // -1 (also on a closed object, without touching errno). Send never raises
    // SIGPIPE.
    int Send(const char* buffer, int length, int flags);
    int Receive(char* buffer, int length, int flags);
    int GetLastError();  // the calling thread's errno

    void CloseDownSocket();       // shutdown and close; waits for a send in progress
    void ForceCloseDownSocket();  // the same, waiting for nothing

    // setsockopt(socket, level, option, value, length): 0 or -1. Note the order.
    int SetSockOpt(int option, const char* value, int length, int level);

    // Inside the module only: the peer's dotted IPv4 address, or "" when it
    // cannot be had. The text lives until the next call on the same thread.
    TQ_HIDDEN const char* GetPeerAddress();

private:
    friend class CTqSocketAccess;  // framing: the whole-frame send lock

    std::atomic<int> m_socket;  // -1 when closed
    std::mutex m_receiveLock;   // accept and receive
    std::mutex m_sendLock;      // send and close
    std::mutex m_frameLock;     // held for the whole of one frame
};

#endif
