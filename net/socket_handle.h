// One open descriptor, shared by the object that owns it and by every call
// that is using it at the moment, and the TLS session over it, if any. The
// descriptor is closed (and the session released) when the last reference
// goes, never earlier: a close by one thread while another thread is inside
// send or recv cannot free the number for reuse under that call.
//
// Receive, Send and SendNow move the stream's bytes: through the TLS session
// when there is one, else with one socket call.
#ifndef TARQUEN_NET_SOCKET_HANDLE_H
#define TARQUEN_NET_SOCKET_HANDLE_H

#include <atomic>

#include "base/ref_counted.h"
#include "net/tls_session.h"

class CTqSocketHandle : public CTqRefCounted<CTqSocketHandle> {
  public:
    // A handle that owns fd, with one reference; null when memory is out, in
    // which case fd has been closed.
    static CTqSocketHandle* Adopt(int fd);

    int Fd() const { return m_fd; }

    // The TLS session, or null for a plain stream. Thread safe.
    CTqTlsSession* Tls() const { return m_tls.load(std::memory_order_acquire); }
    // Takes over session, whose handshake is done, so that every later call
    // speaks TLS. REQUIRES: no session yet; no call moves bytes meanwhile.
    void AttachTls(CTqTlsSession* session) { m_tls.store(session, std::memory_order_release); }

    // One receive or send: bytes moved, 0 at an orderly close (Receive), or
    // -1 with errno set. flags are the socket call's; over TLS only
    // MSG_DONTWAIT counts (without it the call waits as a blocking socket
    // would). After a send that would block, the next offers the same bytes.
    int Receive(char* buffer, int length, int flags);
    int Send(const char* buffer, int length, int flags);
    // A send that never blocks: bytes taken, or -1 with errno set; EAGAIN
    // with *wants (room to write, or, over TLS, input first).
    int SendNow(const char* buffer, int length, TqTlsWants* wants);
    // Waits up to milliseconds (-1: without limit) until a receive would not
    // block: decrypted input waits, or the descriptor is ready for what the
    // TLS session's last read wanted (input, plainly). 0, ETIMEDOUT, or the
    // errno value of a failed wait.
    int AwaitReceivable(int milliseconds);

  private:
    friend class CTqRefCounted<CTqSocketHandle>;

    explicit CTqSocketHandle(int fd) : m_fd(fd) {}
    // Releases the session and closes the descriptor. errno is kept, so the
    // caller of the call that dropped the last reference can still read that
    // call's error.
    ~CTqSocketHandle();

    const int m_fd;
    std::atomic<CTqTlsSession*> m_tls{nullptr};
};

using CTqSocketRef = CTqRef<CTqSocketHandle>;

#endif
