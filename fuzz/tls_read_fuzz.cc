// What a server reads over TLS is what it reads over plain TCP: the bytes a
// client sends, cut into TLS records at the places the input chooses, are
// read by the listener's framing (read-ahead, budget and the fuzzing
// limits) into the same values and the same end as the same bytes sent
// plain. With its first byte odd, the input instead goes raw, no TLS around
// it, to a server's handshake, which must refuse it without harm.
//
// Input: byte 0 the mode and the record sizes' seed, then the stream.
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "framing/framing.h"
#include "fuzz_check.h"
#include "net/socket_internal.h"
#include "net/socket_state.h"
#include "net/tls_config.h"
#include "net/tls_session.h"
#include "tarquen/tls_context.h"
#include "value_text.h"

namespace {

// A key and a self-signed certificate for localhost, made once and written
// where the contexts load them from.
struct CIdentity {
    CTqTlsContext server;
    CTqTlsContext client;
};

bool WriteIdentity(const std::string& certFile, const std::string& keyFile) {
    EVP_PKEY* key = EVP_EC_gen("P-256");
    X509* certificate = X509_new();
    X509_set_version(certificate, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(certificate), 1);
    X509_gmtime_adj(X509_getm_notBefore(certificate), -3600);
    X509_gmtime_adj(X509_getm_notAfter(certificate), 7 * 24 * 3600);
    X509_set_pubkey(certificate, key);
    X509_NAME* name = X509_get_subject_name(certificate);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
    X509_set_issuer_name(certificate, name);
    X509_sign(certificate, key, EVP_sha256());
    std::FILE* certOut = std::fopen(certFile.c_str(), "w");
    std::FILE* keyOut = std::fopen(keyFile.c_str(), "w");
    bool written = certOut != nullptr && keyOut != nullptr &&
                   PEM_write_X509(certOut, certificate) == 1 &&
                   PEM_write_PrivateKey(keyOut, key, nullptr, nullptr, 0, nullptr, nullptr) == 1;
    if (certOut != nullptr) std::fclose(certOut);
    if (keyOut != nullptr) std::fclose(keyOut);
    X509_free(certificate);
    EVP_PKEY_free(key);
    return written;
}

CIdentity* MakeIdentity() {
    char folder[] = "/tmp/tq-tls-fuzz-XXXXXX";
    FUZZ_CHECK(mkdtemp(folder) != nullptr, "no scratch folder\n");
    const std::string certFile = std::string(folder) + "/cert.pem";
    const std::string keyFile = std::string(folder) + "/key.pem";
    FUZZ_CHECK(WriteIdentity(certFile, keyFile), "cannot write the identity\n");
    auto* identity = new CIdentity();
    FUZZ_CHECK(identity->server.LoadServer(certFile.c_str(), keyFile.c_str(), nullptr) == 0, "%s\n",
               CTqTlsContext::LastError());
    FUZZ_CHECK(identity->client.LoadClient(certFile.c_str(), nullptr, nullptr) == 0, "%s\n",
               CTqTlsContext::LastError());
    unlink(certFile.c_str());
    unlink(keyFile.c_str());
    rmdir(folder);
    return identity;
}

CIdentity& Identity() {
    static CIdentity* const identity = MakeIdentity();
    return *identity;
}

const CTqTlsConfig& Config(CTqTlsContext& context) {
    return *CTqTlsContextAccess::Config(context);
}

// Gives socket the descriptor fd (and session, if any, over it).
void Adopt(CBasicSocket& socket, int fd, CTqTlsSession* session) {
    CTqSocketHandle* handle = CTqSocketHandle::Adopt(fd);
    FUZZ_CHECK(handle != nullptr, "out of memory\n");
    if (session != nullptr) handle->AttachTls(session);
    CTqSocketAccess::State(socket)->Open(CTqSocketRef::Adopt(handle));
}

// Runs both handshakes to their end on this one thread, as an event loop
// would: each step never blocks.
void ShakeHands(CTqTlsSession* server, CTqTlsSession* client) {
    int serverDone = EAGAIN;
    int clientDone = EAGAIN;
    for (int steps = 0; serverDone == EAGAIN || clientDone == EAGAIN; ++steps) {
        FUZZ_CHECK(steps < 1000, "the handshake does not end\n");
        TqTlsWants wants = TqTlsWants::kNothing;
        if (clientDone == EAGAIN) clientDone = client->HandshakeStep(&wants);
        if (serverDone == EAGAIN) serverDone = server->HandshakeStep(&wants);
    }
    FUZZ_CHECK(serverDone == 0 && clientDone == 0, "handshake: %s\n", CTqTlsContext::LastError());
}

// Sends stream in pieces of the sizes seed draws, each piece one or more
// records, while another thread reads.
void SendInPieces(CBasicSocket& client, const std::string& stream, unsigned seed) {
    std::size_t sent = 0;
    while (sent < stream.size()) {
        seed = seed * 1103515245u + 12345u;
        std::size_t piece = std::min<std::size_t>(1 + (seed >> 16) % 700, stream.size() - sent);
        int moved = client.Send(stream.data() + sent, int(piece), 0);
        FUZZ_CHECK(moved > 0, "a TLS send failed: %s\n", CTqTlsContext::LastError());
        sent += std::size_t(moved);
    }
}

// Every value the server's reads deliver, then how the reads ended.
std::string ReadAll(CBasicSocket& server) {
    CTqByteBudget budget(8 << 20);
    TqReadAhead ahead;
    TqReadPolicy policy;
    policy.limits = FuzzLimits();
    policy.limits.maxPayloadBytes = 1 << 16;
    policy.budget = &budget;
    policy.readAhead = &ahead;
    std::string read;
    for (;;) {
        int error = 0;
        std::int64_t held = 0;
        data_any* value = TqReadDeliveredWithin(&server, policy, &error, &held);
        if (value == nullptr && error != 0) return read + "end " + std::to_string(error);
        read += DescribeValue(value) + "\n";
        VxTaskFreeData(value);
        budget.Give(held);
    }
}

// The stream over a plain socket pair, as the reference.
std::string ReadPlain(const std::string& stream) {
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair\n");
    CBasicSocket server, client;
    Adopt(server, fds[0], nullptr);
    Adopt(client, fds[1], nullptr);
    FUZZ_CHECK(TqSendWhole(&client, stream.data(), int(stream.size())) == 0, "plain send\n");
    client.CloseDownSocket();
    return ReadAll(server);
}

std::string ReadOverTls(const std::string& stream, unsigned seed) {
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair\n");
    CTqTlsSession* serverTls = CTqTlsSession::Make(Config(Identity().server), fds[0], nullptr);
    CTqTlsSession* clientTls = CTqTlsSession::Make(Config(Identity().client), fds[1], "localhost");
    FUZZ_CHECK(serverTls != nullptr && clientTls != nullptr, "%s\n", CTqTlsContext::LastError());
    ShakeHands(serverTls, clientTls);
    CBasicSocket server, client;
    Adopt(server, fds[0], serverTls);
    Adopt(client, fds[1], clientTls);
    std::string read;
    std::thread reader([&] { read = ReadAll(server); });
    SendInPieces(client, stream, seed);
    client.CloseDownSocket();  // with its close_notify
    reader.join();
    return read;
}

// Raw bytes at a server's handshake: refused, never taken for a client.
void RawHandshake(const std::string& bytes) {
    int fds[2];
    FUZZ_CHECK(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds) == 0, "socketpair\n");
    FUZZ_CHECK(send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL) == ssize_t(bytes.size()),
               "raw send\n");
    shutdown(fds[1], SHUT_WR);
    CTqTlsSession* session = CTqTlsSession::Make(Config(Identity().server), fds[0], nullptr);
    FUZZ_CHECK(session != nullptr, "%s\n", CTqTlsContext::LastError());
    FUZZ_CHECK(session->Handshake(1000) != 0, "raw bytes passed for a TLS client\n");
    delete session;
    close(fds[0]);
    close(fds[1]);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > 65536) return 0;
    const std::string stream(reinterpret_cast<const char*>(data) + 1, size - 1);
    if (data[0] & 1) {
        RawHandshake(stream);
        return 0;
    }
    std::string plain = ReadPlain(stream);
    std::string tls = ReadOverTls(stream, data[0]);
    FUZZ_CHECK(tls == plain, "over TLS:\n%s\nplain:\n%s\n", tls.c_str(), plain.c_str());
    return 0;
}
