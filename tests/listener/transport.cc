#include "transport.h"

#include "support/local_address.h"
#include "support/test_certificates.h"
#include "support/test_engine.h"

const Transport kTransports[4] = {Transport::kIPv4, Transport::kIPv6, Transport::kUnix,
                                  Transport::kTls};

std::string TransportName(const testing::TestParamInfo<Transport>& info) {
    switch (info.param) {
        case Transport::kIPv4:
            return "IPv4";
        case Transport::kIPv6:
            return "IPv6";
        case Transport::kUnix:
            return "Unix";
        case Transport::kTls:
            return "TLS";
    }
    return "unknown";
}

CTestTransport::CTestTransport(Transport kind) : m_kind(kind) {
    if (kind == Transport::kIPv6 && !HasIPv6Loopback()) {
        m_unavailable = "this machine has no IPv6 loopback (::1)";
    }
    if (kind != Transport::kTls) return;
    const TestCertificates& certificates = TheTestCertificates();
    if (certificates.folder.empty()) {
        m_unavailable = certificates.error;
        return;
    }
    EXPECT_EQ(m_serverTls.LoadServer(certificates.server.certificate.c_str(),
                                     certificates.server.key.c_str(), nullptr),
              0)
        << CTqTlsContext::LastError();
    EXPECT_EQ(m_clientTls.LoadClient(certificates.ca.c_str(), nullptr, nullptr), 0)
        << CTqTlsContext::LastError();
}

void CTestTransport::Serve(CTqListener& listener) {
    switch (m_kind) {
        case Transport::kIPv4:
            EXPECT_EQ(listener.SetBindAddress("127.0.0.1"), 0);
            break;
        case Transport::kIPv6:
            EXPECT_EQ(listener.SetBindAddress("::1"), 0);
            break;
        case Transport::kUnix:
            EXPECT_EQ(listener.SetUnixSocket(m_folder.File("listener").c_str(), 0600), 0);
            break;
        case Transport::kTls:
            EXPECT_EQ(listener.SetBindAddress("127.0.0.1"), 0);
            EXPECT_EQ(listener.SetTls(&m_serverTls), 0);
            break;
    }
}

int CTestTransport::Connect(CBasicSocket& client, CTqListener& listener) {
    const int port = listener.GetListeningPort();
    switch (m_kind) {
        case Transport::kIPv4:
            return client.ConnectToServer("127.0.0.1", nullptr, port);
        case Transport::kIPv6:
            return client.ConnectToServer("::1", nullptr, port);
        case Transport::kUnix:
            return client.ConnectToUnixSocket(m_folder.File("listener").c_str());
        case Transport::kTls:
            if (int error = client.ConnectToServer("localhost", nullptr, port)) return error;
            return client.StartTls(&m_clientTls, "localhost");
    }
    return EINVAL;
}

void CTestTransport::ConnectOrFail(CBasicSocket& client, CTqListener& listener) {
    EXPECT_EQ(Connect(client, listener), 0) << CTqTlsContext::LastError();
}

const char* CTestTransport::PeerAddress() const {
    switch (m_kind) {
        case Transport::kIPv6:
            return "::1";
        case Transport::kUnix:
            return "unix";
        default:
            return "127.0.0.1";
    }
}
