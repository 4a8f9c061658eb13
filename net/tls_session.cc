#include "net/tls_session.h"

#include <openssl/err.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <new>

#include "net/socket_ops.h"
#include "net/tls_config.h"
#include "net/tls_socket_bio.h"

namespace {

using Clock = std::chrono::steady_clock;

// Every TLS record begins with its content type; a handshake is type 22.
constexpr unsigned char kHandshakeRecord = 0x16;

bool IsAddressText(const char* name) {
    TqSockAddress address;
    return TqSockParseAddress(name, 0, &address) == 0;
}

// The client checks the server's certificate for serverName: a DNS name
// (also sent as the server name indication) or an IP address.
bool NameTheServer(SSL* ssl, const char* serverName) {
    if (IsAddressText(serverName)) {
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), serverName) == 1;
    }
    return SSL_set_tlsext_host_name(ssl, serverName) == 1 && SSL_set1_host(ssl, serverName) == 1;
}

// Milliseconds left until deadline, at least 0; -1 without one.
int LeftUntil(bool limited, Clock::time_point deadline) {
    if (!limited) return -1;
    auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
    return left > 0 ? int(left) : 0;
}

}  // namespace

CTqTlsSession* CTqTlsSession::Make(const CTqTlsConfig& config, int fd, const char* serverName) {
    if (int error = TqSockMakeNonBlocking(fd)) {
        TqTlsSetLastError("cannot make the socket non-blocking: %s", std::strerror(error));
        return nullptr;
    }
    SSL* ssl = SSL_new(config.Context());
    BIO* socket = ssl != nullptr ? TqNewSocketBio(fd) : nullptr;
    if (socket != nullptr) SSL_set_bio(ssl, socket, socket);  // one reference, for both sides
    if (socket == nullptr || (!config.IsServer() && !NameTheServer(ssl, serverName))) {
        TqTlsSetLastError("cannot start TLS: %s", TqTlsLibraryReason("out of memory"));
        SSL_free(ssl);
        return nullptr;
    }
    if (config.IsServer()) {
        SSL_set_accept_state(ssl);
    } else {
        SSL_set_connect_state(ssl);
    }
    auto* session = new (std::nothrow) CTqTlsSession(ssl, fd, config.IsServer());
    if (session == nullptr) {
        TqTlsSetLastError("cannot start TLS: out of memory");
        SSL_free(ssl);
    }
    return session;
}

CTqTlsSession::CTqTlsSession(SSL* ssl, int fd, bool server)
    : m_ssl(ssl), m_fd(fd), m_server(server) {}

CTqTlsSession::~CTqTlsSession() {
    SSL_free(m_ssl);
}

int CTqTlsSession::FailureLocked(int result, const char* what, TqTlsWants* wants) {
    int savedErrno = errno;
    switch (SSL_get_error(m_ssl, result)) {
        case SSL_ERROR_WANT_READ:
            *wants = TqTlsWants::kRead;
            return EAGAIN;
        case SSL_ERROR_WANT_WRITE:
            *wants = TqTlsWants::kWrite;
            return EAGAIN;
        case SSL_ERROR_ZERO_RETURN:
            ERR_clear_error();
            return 0;
        case SSL_ERROR_SYSCALL:
            m_failed = true;
            if (ERR_peek_error() == 0 && savedErrno == 0) {
                // The peer closed without a word.
                ERR_clear_error();
                return 0;
            }
            TqTlsSetLastError("%s%s%s", what, *what ? ": " : "",
                              savedErrno != 0 ? std::strerror(savedErrno)
                                              : TqTlsLibraryReason("connection reset"));
            return savedErrno != 0 ? savedErrno : ECONNRESET;
        default:
            break;
    }
    m_failed = true;
    long verified = SSL_get_verify_result(m_ssl);
    if (!m_established && verified != X509_V_OK) {
        TqTlsSetLastError("%s%sthe %s's certificate was refused: %s", what, *what ? ": " : "",
                          m_server ? "client" : "server", X509_verify_cert_error_string(verified));
    } else {
        TqTlsSetLastError("%s%s%s", what, *what ? ": " : "", TqTlsLibraryReason("protocol error"));
    }
    return EPROTO;
}

int CTqTlsSession::HandshakeStep(TqTlsWants* wants) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (m_failed) return EPROTO;
    if (m_established) return 0;
    if (m_server && !m_helloChecked) {
        if (int error = CheckClientHelloLocked(wants)) return error;
    }
    ERR_clear_error();
    errno = 0;
    int result = SSL_do_handshake(m_ssl);
    if (result == 1) {
        m_established = true;
        return 0;
    }
    // The callers say that it was the handshake.
    int error = FailureLocked(result, "", wants);
    if (error == 0) {
        m_failed = true;
        TqTlsSetLastError("the %s closed the connection during the handshake%s",
                          m_server ? "client" : "server",
                          m_server ? "" : " (does it serve TLS on this port?)");
        return ESHUTDOWN;
    }
    return error;
}

template <typename Call>
int CTqTlsSession::Transfer(Call&& call, const char* what, TqTlsWants* wants) {
    int error = EPROTO;
    {
        CTqLockGuard<CTqMutex> hold(m_lock);
        if (!m_failed) {
            ERR_clear_error();
            errno = 0;
            std::size_t moved = 0;
            int result = call(&moved);
            if (result == 1) return int(moved);
            error = FailureLocked(result, what, wants);
        }
    }
    if (error == 0) return 0;
    errno = error;
    return -1;
}

int CTqTlsSession::ReadNow(char* buffer, int length, TqTlsWants* wants) {
    int read = Transfer(
        [&](std::size_t* moved) { return SSL_read_ex(m_ssl, buffer, std::size_t(length), moved); },
        "TLS read failed", wants);
    bool waits = read < 0 && errno == EAGAIN;
    m_readWants.store(waits ? *wants : TqTlsWants::kNothing, std::memory_order_relaxed);
    return read;
}

int CTqTlsSession::WriteNow(const char* buffer, int length, TqTlsWants* wants) {
    int written = Transfer(
        [&](std::size_t* moved) { return SSL_write_ex(m_ssl, buffer, std::size_t(length), moved); },
        "TLS write failed", wants);
    if (written != 0) return written;
    // A write never meets an orderly close: the peer has gone.
    errno = EPIPE;
    return -1;
}

bool CTqTlsSession::HasBufferedInput() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (m_failed) return false;
    // Bytes read ahead after a read that wanted the rest of its record are
    // that part of a record: only the descriptor can bring the rest.
    bool readAhead = ReadWants() == TqTlsWants::kNothing && SSL_has_pending(m_ssl) == 1;
    return SSL_pending(m_ssl) > 0 || readAhead;
}

void CTqTlsSession::Shutdown() {
    CTqLockGuard<CTqMutex> hold(m_lock);
    if (m_failed || !m_established) return;
    SSL_shutdown(m_ssl);
    ERR_clear_error();
}

int CTqTlsSession::Await(TqTlsWants wants, int milliseconds) {
    bool forWrite = wants == TqTlsWants::kWrite;
    int wait = milliseconds;
    if (forWrite && m_writeWaitLimitMs > 0 && (wait < 0 || wait > m_writeWaitLimitMs)) {
        wait = m_writeWaitLimitMs;
    }
    return TqSockWaitReady(m_fd, forWrite, wait);
}

int CTqTlsSession::CheckClientHelloLocked(TqTlsWants* wants) {
    char first = 0;
    int peeked = TqSockPeek(m_fd, &first, 1);
    if (peeked < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
        *wants = TqTlsWants::kRead;
        return EAGAIN;
    }
    m_helloChecked = true;
    if (peeked == 1 && static_cast<unsigned char>(first) != kHandshakeRecord) {
        m_failed = true;
        TqTlsSetLastError("the client does not speak TLS (plain frames on a TLS port?)");
        return EPROTO;
    }
    // Anything else (a close, an error) is left to the handshake.
    return 0;
}

int CTqTlsSession::AwaitClientHello(int timeoutMs) {
    int error = TqSockWaitReady(m_fd, false, timeoutMs == 0 ? -1 : timeoutMs);
    if (error == ETIMEDOUT) {
        TqTlsSetLastError("no TLS handshake within %d ms: the client sent nothing", timeoutMs);
    }
    // What came is checked by the handshake's first step.
    return error == ETIMEDOUT ? error : 0;
}

int CTqTlsSession::Handshake(int timeoutMs) {
    const bool limited = timeoutMs > 0;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    if (m_server) {
        if (int error = AwaitClientHello(timeoutMs)) return error;
    }
    for (;;) {
        TqTlsWants wants = TqTlsWants::kNothing;
        int error = HandshakeStep(&wants);
        if (error != EAGAIN) return error;
        error = TqSockWaitReady(m_fd, wants == TqTlsWants::kWrite, LeftUntil(limited, deadline));
        if (error == ETIMEDOUT) {
            TqTlsSetLastError("no TLS handshake within %d ms: the %s stopped answering", timeoutMs,
                              m_server ? "client" : "server");
            return error;
        }
        if (error != 0) {
            TqTlsSetLastError("%s", std::strerror(error));
            return error;
        }
    }
}

template <typename Step>
int CTqTlsSession::Repeat(Step step, bool wait) {
    for (;;) {
        TqTlsWants wants = TqTlsWants::kNothing;
        int moved = step(&wants);
        if (moved >= 0 || errno != EAGAIN || !wait) return moved;
        if (int error = Await(wants, -1)) {
            errno = error;
            return -1;
        }
    }
}

int CTqTlsSession::Receive(char* buffer, int length, bool wait) {
    if (length == 0) return 0;
    return Repeat([&](TqTlsWants* wants) { return ReadNow(buffer, length, wants); }, wait);
}

int CTqTlsSession::Send(const char* buffer, int length, bool wait) {
    if (length == 0) return 0;
    return Repeat([&](TqTlsWants* wants) { return WriteNow(buffer, length, wants); }, wait);
}

void CTqTlsSession::Describe(char* text, int size) {
    CTqLockGuard<CTqMutex> hold(m_lock);
    const char* cipher = SSL_get_cipher_name(m_ssl);
    std::snprintf(text, std::size_t(size), "%s %s", SSL_get_version(m_ssl),
                  cipher != nullptr ? cipher : "(no cipher)");
}

void CTqTlsSession::PeerSubject(char* text, int size) {
    text[0] = '\0';
    CTqLockGuard<CTqMutex> hold(m_lock);
    X509* certificate = SSL_get0_peer_certificate(m_ssl);
    if (certificate == nullptr) return;
    BIO* out = BIO_new(BIO_s_mem());
    if (out == nullptr) return;
    if (X509_NAME_print_ex(out, X509_get_subject_name(certificate), 0, XN_FLAG_RFC2253) >= 0) {
        int length = BIO_read(out, text, size - 1);
        text[std::max(length, 0)] = '\0';
    }
    BIO_free(out);
    ERR_clear_error();
}
