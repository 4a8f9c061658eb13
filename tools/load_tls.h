// TLS for tqbench's connections, through the TLS library itself: its event
// loops drive their own non-blocking sockets, without the module's classes.
// The settings are the module's (tarquen/tls_context.h): TLS 1.2 or 1.3, the
// library's default ciphers, the server's certificate verified against
// --tls-ca or the system's store and checked for --host.
#ifndef TARQUEN_TOOLS_LOAD_TLS_H
#define TARQUEN_TOOLS_LOAD_TLS_H

#include <openssl/ssl.h>

#include <memory>
#include <string>

#include "tool_arguments.h"

class CLoadTls {
  public:
    // The settings tls asks for; null, with *error saying which file could
    // not be loaded, when they cannot be had.
    static std::unique_ptr<CLoadTls> Make(const ClientTlsOptions& tls, std::string* error);
    ~CLoadTls();
    CLoadTls(const CLoadTls&) = delete;
    CLoadTls& operator=(const CLoadTls&) = delete;

    // Runs a client's handshake on the connected non-blocking socket fd for
    // host, waiting for the socket with poll for at most timeoutMs. Returns
    // the session (the caller frees it with SSL_free; fd stays the
    // caller's), or null with *error saying why. Thread safe.
    SSL* Handshake(int fd, const std::string& host, int timeoutMs, std::string* error) const;

  private:
    explicit CLoadTls(SSL_CTX* context) : m_context(context) {}

    SSL_CTX* const m_context;
};

#endif
