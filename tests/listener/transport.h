// The ways a client reaches a listener, for the suites that run over each of
// them: TCP over IPv4 and over IPv6, a Unix-domain socket, and TLS (over
// IPv4, with the test certificates).
#ifndef TARQUEN_TESTS_LISTENER_TRANSPORT_H
#define TARQUEN_TESTS_LISTENER_TRANSPORT_H

#include <gtest/gtest.h>

#include <string>

#include "support/temp_folder.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tls_context.h"
#include "tarquen/tq_listener.h"

enum class Transport { kIPv4, kIPv6, kUnix, kTls };

// Every transport, for INSTANTIATE_TEST_SUITE_P with TransportName.
extern const Transport kTransports[4];
std::string TransportName(const testing::TestParamInfo<Transport>& info);

// One transport set up for one test: a listener served over it and clients
// connected through it.
class CTestTransport {
  public:
    explicit CTestTransport(Transport kind);

    // "" when this machine can run the transport, else why not (no IPv6
    // loopback, no openssl): the test skips with that reason.
    const std::string& Unavailable() const { return m_unavailable; }

    // Makes listener serve over the transport. REQUIRES: before Startup.
    void Serve(CTqListener& listener);
    // Connects client to listener, the TLS handshake included: 0 or the error.
    int Connect(CBasicSocket& client, CTqListener& listener);
    // Connects client to listener; the test fails when it cannot.
    void ConnectOrFail(CBasicSocket& client, CTqListener& listener);
    // The peer address that the listener gives a client of the transport.
    const char* PeerAddress() const;

  private:
    const Transport m_kind;
    std::string m_unavailable;
    CTempFolder m_folder;  // where the Unix-domain socket lives
    CTqTlsContext m_serverTls;
    CTqTlsContext m_clientTls;
};

// Skips the running test when its transport is not available here.
#define SKIP_UNLESS_AVAILABLE(transport)                                                   \
    do {                                                                                   \
        if (!(transport).Unavailable().empty()) GTEST_SKIP() << (transport).Unavailable(); \
    } while (false)

#endif
