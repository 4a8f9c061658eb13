#include "load_tls.h"

#include <arpa/inet.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>

#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

std::string Reason() {
    const char* reason = ERR_reason_error_string(ERR_peek_error());
    ERR_clear_error();
    return reason != nullptr ? reason : "unknown reason";
}

bool IsAddress(const std::string& host) {
    unsigned char bytes[16];
    return inet_pton(AF_INET, host.c_str(), bytes) == 1 ||
           inet_pton(AF_INET6, host.c_str(), bytes) == 1;
}

// Works out what the library would otherwise work out lazily about each
// trusted certificate (its extensions, the canonical form of its names) at
// the first verification, which the loops' handshakes would do at once,
// writing the store's shared objects.
void SettleTrustedCertificates(SSL_CTX* context) {
    STACK_OF(X509_OBJECT)* objects = X509_STORE_get0_objects(SSL_CTX_get_cert_store(context));
    for (int i = 0; i < sk_X509_OBJECT_num(objects); ++i) {
        X509* certificate = X509_OBJECT_get0_X509(sk_X509_OBJECT_value(objects, i));
        if (certificate == nullptr) continue;
        X509_check_purpose(certificate, -1, 0);
        X509_NAME_cmp(X509_get_subject_name(certificate), X509_get_issuer_name(certificate));
    }
}

std::string Load(SSL_CTX* context, const ClientTlsOptions& tls) {
    if (tls.caFile.empty()
            ? SSL_CTX_set_default_verify_paths(context) != 1
            : SSL_CTX_load_verify_locations(context, tls.caFile.c_str(), nullptr) != 1) {
        return "cannot load the CA file " + tls.caFile + ": " + Reason();
    }
    SettleTrustedCertificates(context);
    if (tls.certFile.empty()) return "";
    if (SSL_CTX_use_certificate_chain_file(context, tls.certFile.c_str()) != 1) {
        return "cannot load the certificate chain " + tls.certFile + ": " + Reason();
    }
    if (SSL_CTX_use_PrivateKey_file(context, tls.keyFile.c_str(), SSL_FILETYPE_PEM) != 1 ||
        SSL_CTX_check_private_key(context) != 1) {
        return "cannot load the private key " + tls.keyFile + " for " + tls.certFile + ": " +
               Reason();
    }
    return "";
}

}  // namespace

std::unique_ptr<CLoadTls> CLoadTls::Make(const ClientTlsOptions& tls, std::string* error) {
    SSL_CTX* context = SSL_CTX_new(TLS_client_method());
    if (context == nullptr) {
        *error = "cannot make a TLS context: " + Reason();
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(context, TLS1_2_VERSION);
    SSL_CTX_set_options(context, SSL_OP_NO_RENEGOTIATION | SSL_OP_IGNORE_UNEXPECTED_EOF);
    SSL_CTX_set_mode(context, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_verify(context, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_default_passwd_cb(context, [](char*, int, int, void*) { return 0; });
    *error = Load(context, tls);
    if (!error->empty()) {
        SSL_CTX_free(context);
        return nullptr;
    }
    return std::unique_ptr<CLoadTls>(new CLoadTls(context));
}

CLoadTls::~CLoadTls() {
    SSL_CTX_free(m_context);
}

SSL* CLoadTls::Handshake(int fd, const std::string& host, int timeoutMs, std::string* error) const {
    SSL* ssl = SSL_new(m_context);
    bool named =
        ssl != nullptr && SSL_set_fd(ssl, fd) == 1 &&
        (IsAddress(host) ? X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1
                         : SSL_set_tlsext_host_name(ssl, host.c_str()) == 1 &&
                               SSL_set1_host(ssl, host.c_str()) == 1);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (named) {
        ERR_clear_error();
        int result = SSL_connect(ssl);
        if (result == 1) return ssl;
        int wants = SSL_get_error(ssl, result);
        if (wants != SSL_ERROR_WANT_READ && wants != SSL_ERROR_WANT_WRITE) break;
        auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline -
                                                                 std::chrono::steady_clock::now());
        pollfd ready = {fd, short(wants == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT), 0};
        if (left.count() <= 0 || poll(&ready, 1, int(left.count())) == 0) {
            *error = "no TLS handshake within the time-out";
            SSL_free(ssl);
            return nullptr;
        }
    }
    long verified = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    *error = verified != X509_V_OK ? std::string("the server's certificate was refused: ") +
                                         X509_verify_cert_error_string(verified)
                                   : "the TLS handshake failed: " + Reason();
    SSL_free(ssl);
    return nullptr;
}
