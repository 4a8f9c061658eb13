// One TLS connection over a socket descriptor: the handshake (a server's
// first checks that its client speaks TLS at all), reading and writing, and
// the close_notify alert at the end. Renegotiation is refused by the
// context's options (net/tls_context.cc), so after the handshake only the
// post-handshake messages of TLS 1.3 pass through reads.
//
// One TLS library object must never be used by two threads at once, while
// in the thread engine a connection's reader reads as workers and the
// output drainer write. So every call of the library on a session runs
// under the session's lock, the descriptor is non-blocking, and no wait
// happens inside the lock: a call that cannot go on says what it wants
// (input or room to write), and the waiting (poll) is done outside.
//
// Two ways to drive it:
//  - Non-blocking, for an event loop: HandshakeStep, ReadNow and WriteNow
//    return at once; EAGAIN comes with *wants, the readiness to wait for
//    before the same call is made again (a write with the same bytes, or
//    more). Either side may want either readiness: a read may need to write
//    (the answer to a key update), a write may need input (a post-handshake
//    message not yet complete). HasBufferedInput tells of input that the
//    session has taken from the descriptor already (it reads ahead, so that
//    a record's header and body, and records that came together, take one
//    receive), which no readiness of the descriptor announces: a loop reads
//    again before it waits for input.
//  - Blocking, for the thread engine: Handshake (with a time-out), Receive
//    and Send wait for what the non-blocking calls want and try again.
//
// The lock is a leaf: taken inside an output queue's lock and a socket's
// send or receive lock, never before them.
#ifndef TARQUEN_NET_TLS_SESSION_H
#define TARQUEN_NET_TLS_SESSION_H

#include <openssl/ssl.h>

#include <atomic>

#include "base/mutex.h"

class CTqTlsConfig;

enum class TqTlsWants { kNothing, kRead, kWrite };

class CTqTlsSession {
  public:
    // A session of config's side over fd, which it makes non-blocking. A
    // client's serverName is the host name or IP address that the server's
    // certificate must be for. Null, with CTqTlsContext::LastError set, when
    // it cannot be made. The descriptor stays the caller's.
    // REQUIRES: config loaded; serverName not null for a client.
    static CTqTlsSession* Make(const CTqTlsConfig& config, int fd, const char* serverName);
    ~CTqTlsSession();
    CTqTlsSession(const CTqTlsSession&) = delete;
    CTqTlsSession& operator=(const CTqTlsSession&) = delete;

    // Non-blocking. One step of the handshake: 0 once it is done; EAGAIN with
    // *wants; ESHUTDOWN when the peer closed; EPROTO when it failed (the
    // peer's certificate refused, no TLS, no common version); or the errno
    // value of a failed call. Failures set CTqTlsContext::LastError. A
    // server's first step checks that its client's first byte begins a TLS
    // handshake record, and fails with EPROTO ("does not speak TLS") when it
    // does not.
    int HandshakeStep(TqTlsWants* wants) TQ_EXCLUDES(m_lock);
    // Non-blocking. Bytes read (> 0), 0 once the peer has closed, or -1 with
    // errno: EAGAIN with *wants, EPROTO for a failure of the protocol (with
    // LastError), or the errno value of the failed receive. REQUIRES: after
    // the handshake; length > 0.
    int ReadNow(char* buffer, int length, TqTlsWants* wants) TQ_EXCLUDES(m_lock);
    // Non-blocking. Bytes written (> 0; at least one whole record), or -1
    // with errno as ReadNow's. REQUIRES: after the handshake; length > 0.
    int WriteNow(const char* buffer, int length, TqTlsWants* wants) TQ_EXCLUDES(m_lock);
    // True when a read may find input without the descriptor's: decrypted
    // bytes, or bytes read ahead since the last read (which did not stop for
    // want of the rest of a record).
    bool HasBufferedInput() TQ_EXCLUDES(m_lock);
    // Sends the close_notify alert as far as the socket takes it now, once
    // the handshake is done and nothing failed. Never waits.
    void Shutdown() TQ_EXCLUDES(m_lock);

    // Blocking. The whole handshake within timeoutMs (0: no limit): 0, or
    // HandshakeStep's errors and ETIMEDOUT, each with LastError set. A
    // server first waits for its client's first byte and fails with EPROTO
    // ("does not speak TLS") when it does not begin a TLS handshake.
    int Handshake(int timeoutMs);
    // Blocking unless wait is false (ReadNow then). As ReadNow, but waits
    // for what the read wants instead of failing with EAGAIN; a wait for
    // room to write lasts at most the write wait limit (ETIMEDOUT).
    int Receive(char* buffer, int length, bool wait);
    // Blocking unless wait is false. As WriteNow, waiting as Receive does.
    int Send(const char* buffer, int length, bool wait);
    // The readiness the last read wanted: kNothing when it read, kRead when
    // a record was not complete, kWrite when it could not send its answer
    // to the peer.
    TqTlsWants ReadWants() const { return m_readWants.load(std::memory_order_relaxed); }

    // How long a blocking call waits for room to write (0, the default: no
    // limit); a server sets its send time-out, so that a peer that reads
    // nothing cannot hold a reader that must write. Before the session is
    // shared.
    void SetWriteWaitLimit(int milliseconds) { m_writeWaitLimitMs = milliseconds; }

    // After the handshake: "TLSv1.3 TLS_AES_256_GCM_SHA384".
    void Describe(char* text, int size) TQ_EXCLUDES(m_lock);
    // After the handshake: the subject of the peer's verified certificate in
    // the one-line form of RFC 2253 ("CN=client,O=Example"), or "" when the
    // peer showed none. Cut to size - 1 bytes.
    void PeerSubject(char* text, int size) TQ_EXCLUDES(m_lock);

  private:
    CTqTlsSession(SSL* ssl, int fd, bool server);

    // The result of a failed library call on the session: *wants and EAGAIN,
    // 0 for a closed peer, or an error (the session then takes no more
    // calls); sets LastError, led by what ("" for none).
    int FailureLocked(int result, const char* what, TqTlsWants* wants) TQ_REQUIRES(m_lock);
    // One read or write: call(&moved) makes the library call, under the
    // lock. Returns the bytes moved, 0 once the peer has closed, or -1 with
    // errno as ReadNow's.
    template <typename Call>
    int Transfer(Call&& call, const char* what, TqTlsWants* wants) TQ_EXCLUDES(m_lock);
    // Waits for wants (ETIMEDOUT after the limit for a write); 0 when ready.
    int Await(TqTlsWants wants, int milliseconds);
    // Calls step (a ReadNow or WriteNow with its bytes) until it moves bytes
    // or fails otherwise than EAGAIN, waiting between calls for what it
    // wants when wait; its result.
    template <typename Step>
    int Repeat(Step step, bool wait);
    // A server's wait for its client's first byte (ETIMEDOUT, with
    // LastError, when none comes in time).
    int AwaitClientHello(int timeoutMs);
    // A server's check that the client's first byte starts a TLS record: 0
    // (also for a close, which the handshake then tells), EAGAIN with *wants
    // while nothing came, EPROTO when it does not.
    int CheckClientHelloLocked(TqTlsWants* wants) TQ_REQUIRES(m_lock);

    CTqMutex m_lock;
    SSL* const m_ssl TQ_PT_GUARDED_BY(m_lock);
    const int m_fd;
    const bool m_server;
    bool m_failed TQ_GUARDED_BY(m_lock) = false;  // a fatal error: no further library calls
    bool m_established TQ_GUARDED_BY(m_lock) = false;
    bool m_helloChecked TQ_GUARDED_BY(m_lock) = false;  // a server's first byte seen
    std::atomic<TqTlsWants> m_readWants{TqTlsWants::kNothing};
    int m_writeWaitLimitMs = 0;
};

#endif
