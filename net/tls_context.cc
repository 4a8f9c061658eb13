#include "tarquen/tls_context.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <new>

#include "net/tls_config.h"

namespace {

thread_local char t_lastError[512];

bool Given(const char* text) {
    return text != nullptr && *text != '\0';
}

// A file that cannot be opened is told with the system's words, which say
// more than the TLS library's.
int CheckReadable(const char* what, const char* path) {
    std::FILE* file = std::fopen(path, "r");
    if (file == nullptr) {
        int error = errno;
        TqTlsSetLastError("cannot read the %s %s: %s", what, path, std::strerror(error));
        return error;
    }
    std::fclose(file);
    return 0;
}

// Keys are read without a passphrase: asking for one would block a server
// on its terminal.
int NoPassphrase(char*, int, int, void*) {
    return 0;
}

// A library context of our rules: TLS 1.2 at least, renegotiation refused,
// a peer that closes without a close_notify alert read as closed (frames
// carry their own lengths, so nothing can be cut unnoticed).
SSL_CTX* NewContext(bool server) {
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (context == nullptr) return nullptr;
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    // The output queue offers the rest of a frame again after a write that
    // would block, from where it stopped.
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_default_passwd_cb(context, NoPassphrase);
    // A record's header and body, and the records that came together, in one
    // receive (see CTqTlsSession::HasBufferedInput).
    SSL_CTX_set_read_ahead(context, 1);
    return context;
}

int LoadFailure(const char* what, const char* path) {
    TqTlsSetLastError("cannot load the %s %s: %s", what, path,
                      TqTlsLibraryReason("not a PEM file of that kind"));
    return EINVAL;
}

int LoadCertificateAndKey(SSL_CTX* context, const char* certFile, const char* keyFile) {
    if (int error = CheckReadable("certificate chain", certFile)) return error;
    if (int error = CheckReadable("private key", keyFile)) return error;
    if (SSL_CTX_use_certificate_chain_file(context, certFile) != 1) {
        return LoadFailure("certificate chain", certFile);
    }
    if (SSL_CTX_use_PrivateKey_file(context, keyFile, SSL_FILETYPE_PEM) != 1 &&
        ERR_GET_REASON(ERR_peek_error()) != X509_R_KEY_VALUES_MISMATCH) {
        return LoadFailure("private key", keyFile);
    }
    if (ERR_peek_error() != 0 || SSL_CTX_check_private_key(context) != 1) {
        TqTlsSetLastError("the private key %s does not match the certificate %s", keyFile,
                          certFile);
        return EINVAL;
    }
    return 0;
}

int LoadCa(SSL_CTX* context, const char* what, const char* caFile) {
    if (int error = CheckReadable(what, caFile)) return error;
    if (SSL_CTX_load_verify_locations(context, caFile, nullptr) != 1) {
        return LoadFailure(what, caFile);
    }
    return 0;
}

int LoadServerFiles(SSL_CTX* context, const char* certFile, const char* keyFile,
                    const char* clientCaFile) {
    if (!Given(certFile) || !Given(keyFile)) {
        TqTlsSetLastError("a TLS server needs a certificate chain and its private key");
        return EINVAL;
    }
    if (int error = LoadCertificateAndKey(context, certFile, keyFile)) return error;
    if (!Given(clientCaFile)) return 0;
    if (int error = LoadCa(context, "client CA file", clientCaFile)) return error;
    STACK_OF(X509_NAME)* names = SSL_load_client_CA_file(clientCaFile);
    if (names == nullptr) return LoadFailure("client CA file", clientCaFile);
    SSL_CTX_set_client_CA_list(context, names);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER | SSL_VERIFY_FAIL_IF_NO_PEER_CERT, nullptr);
    // Resumed sessions of verified clients need to know whose they are.
    static const unsigned char kSessionContext[] = "tarquen";
    SSL_CTX_set_session_id_context(context, kSessionContext, sizeof kSessionContext - 1);
    return 0;
}

int LoadClientFiles(SSL_CTX* context, const char* caFile, const char* certFile,
                    const char* keyFile) {
    if (Given(certFile) != Given(keyFile)) {
        TqTlsSetLastError(
            "a TLS client certificate needs its private key, and a key its "
            "certificate: give both");
        return EINVAL;
    }
    if (Given(caFile)) {
        if (int error = LoadCa(context, "CA file", caFile)) return error;
    } else if (SSL_CTX_set_default_verify_paths(context) != 1) {
        TqTlsSetLastError("cannot load the system's CA store: %s",
                          TqTlsLibraryReason("unknown reason"));
        return EINVAL;
    }
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    if (!Given(certFile)) return 0;
    return LoadCertificateAndKey(context, certFile, keyFile);
}

}  // namespace

void TqTlsSetLastError(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    std::vsnprintf(t_lastError, sizeof t_lastError, format, arguments);
    va_end(arguments);
    ERR_clear_error();
}

const char* TqTlsLibraryReason(const char* fallback) {
    const char* reason = ERR_reason_error_string(ERR_peek_error());
    return reason != nullptr ? reason : fallback;
}

CTqTlsContext::CTqTlsContext()
    : m_config(new (std::nothrow)
                   CTqTlsConfig(nullptr, false, CTqTlsConfig::kDefaultHandshakeTimeoutMs)) {}

CTqTlsContext::~CTqTlsContext() {
    if (m_config != nullptr) m_config->Release();
}

namespace {

// The library's state lives as long as the process: connection threads,
// which are never joined, may still be in a TLS call while it exits, so the
// state is not freed at exit (as the allocator's slabs are not).
void InitLibrary() {
    static const bool initialised = OPENSSL_init_ssl(OPENSSL_INIT_NO_ATEXIT, nullptr) == 1;
    (void)initialised;
}

// Works out and keeps what the library would otherwise work out lazily
// about each trusted certificate (its extensions and the canonical form of
// its names) at its first verification, which several connections'
// handshakes would do at once, writing shared objects.
void SettleTrustedCertificates(SSL_CTX* context) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate == nullptr) continue;
        X509_check_purpose(certificate, -1, 0);
        X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate));
    }
}

// Loads through load into a new library context and puts it in place of
// *config, keeping the time-out; *config is as it was after a failure.
template <typename Load>
int LoadInto(CTqTlsConfig** config, bool server, Load&& load) {
    if (*config == nullptr) return ENOMEM;
    InitLibrary();
    SSL_CTX* context = NewContext(server);
    if (context == nullptr) {
        TqTlsSetLastError("cannot make a TLS context: %s", TqTlsLibraryReason("out of memory"));
        return ENOMEM;
    }
    if (int error = load(context)) {
        SSL_CTX_free(context);
        return error;
    }
    SettleTrustedCertificates(context);
    auto* loaded =
        new (std::nothrow) CTqTlsConfig(context, server, (*config)->HandshakeTimeoutMs());
    if (loaded == nullptr) {
        SSL_CTX_free(context);
        return ENOMEM;
    }
    (*config)->Release();
    *config = loaded;
    return 0;
}

}  // namespace

int CTqTlsContext::LoadServer(const char* certFile, const char* keyFile, const char* clientCaFile) {
    return LoadInto(&m_config, true, [&](SSL_CTX* context) {
        return LoadServerFiles(context, certFile, keyFile, clientCaFile);
    });
}

int CTqTlsContext::LoadClient(const char* caFile, const char* certFile, const char* keyFile) {
    return LoadInto(&m_config, false, [&](SSL_CTX* context) {
        return LoadClientFiles(context, caFile, certFile, keyFile);
    });
}

void CTqTlsContext::SetHandshakeTimeout(int milliseconds) {
    if (m_config != nullptr && milliseconds >= 0) m_config->SetHandshakeTimeoutMs(milliseconds);
}

const char* CTqTlsContext::LastError() {
    return t_lastError;
}
