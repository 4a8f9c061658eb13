// The loaded settings behind a CTqTlsContext: one TLS library context (its
// certificates, keys and CAs), which side it serves, and the handshake
// time-out. Shared by reference with the listeners that serve it; each
// session holds the library context itself, so a session outlives both.
//
// Thread rule: constant once made, except the time-out, which is atomic.
#ifndef TARQUEN_NET_TLS_CONFIG_H
#define TARQUEN_NET_TLS_CONFIG_H

#include <openssl/ssl.h>

#include <atomic>

#include "base/ref_counted.h"
#include "tarquen/tls_context.h"

class CTqTlsConfig : public CTqRefCounted<CTqTlsConfig> {
  public:
    static constexpr int kDefaultHandshakeTimeoutMs = 10 * 1000;

    // Takes over context (null: not loaded yet).
    CTqTlsConfig(SSL_CTX* context, bool server, int handshakeTimeoutMs)
        : m_context(context), m_server(server), m_handshakeTimeoutMs(handshakeTimeoutMs) {}

    SSL_CTX* Context() const { return m_context; }
    bool IsLoaded() const { return m_context != nullptr; }
    bool IsServer() const { return m_server; }

    int HandshakeTimeoutMs() const { return m_handshakeTimeoutMs.load(std::memory_order_relaxed); }
    void SetHandshakeTimeoutMs(int milliseconds) {
        m_handshakeTimeoutMs.store(milliseconds, std::memory_order_relaxed);
    }

  private:
    friend class CTqRefCounted<CTqTlsConfig>;

    ~CTqTlsConfig() { SSL_CTX_free(m_context); }

    SSL_CTX* const m_context;
    const bool m_server;
    std::atomic<int> m_handshakeTimeoutMs;
};

// The module's way to what a CTqTlsContext has loaded.
class CTqTlsContextAccess {
  public:
    // The settings, or null when the context is not loaded. Lent: a holder
    // takes its own reference.
    static CTqTlsConfig* Config(const CTqTlsContext& context) {
        return context.m_config != nullptr && context.m_config->IsLoaded() ? context.m_config
                                                                           : nullptr;
    }
};

// Sets the calling thread's last TLS failure (CTqTlsContext::LastError),
// printf-style; the TLS library's queued errors are cleared.
void TqTlsSetLastError(const char* format, ...) __attribute__((format(printf, 1, 2)));

// The reason of the TLS library's oldest queued error ("wrong version number"),
// or fallback when none is queued. The queue is left as it is.
const char* TqTlsLibraryReason(const char* fallback);

#endif
