// Public header of the TarquenListener module.
//
// CTqTlsContext is what one side of TLS connections needs, loaded once from
// PEM files and checked as it loads: a server's certificate chain and key
// (and the CA its clients' certificates must come from, when it asks for
// them), or a client's CA to verify servers against (and the certificate it
// shows a server that asks). Connections speak TLS 1.2 or 1.3 with the TLS
// library's default ciphers, and refuse renegotiation. The framing, limits,
// budgets and time-outs over TLS are those over plain TCP.
//
// A listener serves TLS with CTqListener::SetTls; a client socket starts it
// with CBasicSocket::StartTls after it has connected.
//
// Thread rule: load before any connection uses the object, on one thread.
// Once loaded it may serve any number of connections on any threads, and it
// may be destroyed while they go on: each holds what it needs.
#ifndef TARQUEN_TLS_CONTEXT_H
#define TARQUEN_TLS_CONTEXT_H

#include "tarquen/export.h"

class CTqTlsConfig;

class TQ_EXPORT CTqTlsContext {
  public:
    CTqTlsContext();  // empty: neither side until a Load succeeds
    ~CTqTlsContext();
    CTqTlsContext(const CTqTlsContext&) = delete;
    CTqTlsContext& operator=(const CTqTlsContext&) = delete;

    // For a server: the certificate chain in certFile (the server's own
    // certificate first) and its private key in keyFile, which must match.
    // With clientCaFile (not null or empty), every client must show a
    // certificate that a CA of that file signed, and its subject is given to
    // the host (CTqListener::ClientSubject). A key that needs a passphrase is
    // refused (nothing is asked on a terminal).
    // Returns 0, or an errno value (ENOENT, EACCES, EINVAL for a file that
    // holds no usable PEM or a key that does not match, ENOMEM) with
    // LastError() naming the file and the cause; the context is then as it
    // was. No text ever holds anything of a key's contents.
    int LoadServer(const char* certFile, const char* keyFile, const char* clientCaFile);

    // For a client: servers' certificates are verified against caFile, or
    // the system's CA store when it is null or empty; certFile and keyFile
    // (both, or neither) are shown to a server that asks for a client
    // certificate. Results as LoadServer's.
    int LoadClient(const char* caFile, const char* certFile, const char* keyFile);

    // How long a handshake may take, in milliseconds (default 10000); 0
    // waits without limit. A negative value is ignored. Applies to the
    // handshakes that start afterwards.
    void SetHandshakeTimeout(int milliseconds);

    // The calling thread's last TLS failure in words: of a Load, or of a
    // handshake or read of a TLS connection ("" when there was none). The
    // text lives until the thread's next TLS failure.
    static const char* LastError();

  private:
    friend class CTqTlsContextAccess;  // the module's way to the loaded settings

    CTqTlsConfig* m_config;  // null until loaded; shared with the connections
};

#endif
