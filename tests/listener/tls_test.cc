// TLS between clients and a listener: what each side is told when a
// certificate is refused, a client certificate is missing, or one side
// speaks no TLS; that a handshake that never ends, or a record that never
// completes, holds nothing for long; and what a context that cannot load
// says. The round trips over TLS are in wire_exchange_test.cc.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <sstream>
#include <string>
#include <vector>

#include "net/socket_internal.h"
#include "net/socket_state.h"
#include "support/temp_folder.h"
#include "support/test_certificates.h"
#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/tls_context.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"

namespace {

using Clock = std::chrono::steady_clock;

std::mutex g_logMutex;
std::vector<std::string> g_logLines;

void RecordLine(int, const char* line) {
    std::lock_guard<std::mutex> hold(g_logMutex);
    g_logLines.emplace_back(line);
}

// True once a log line holds words, within the test's patience.
bool Logged(const std::string& words) {
    return WaitUntil([&] {
        std::lock_guard<std::mutex> hold(g_logMutex);
        for (const std::string& line : g_logLines) {
            if (line.find(words) != std::string::npos) return true;
        }
        return false;
    });
}

std::string LogText() {
    std::lock_guard<std::mutex> hold(g_logMutex);
    std::string text;
    for (const std::string& line : g_logLines) text += line + "\n";
    return text;
}

// A listener on 127.0.0.1 that serves TLS, or plain TCP, with the echo host.
class CServer {
  public:
    // identity null: plain TCP.
    explicit CServer(const TestIdentity* identity, const std::string& clientCa = "",
                     int handshakeMs = 0) {
        listener.SetBindAddress("127.0.0.1");
        listener.SetLogHook(RecordLine);
        if (identity != nullptr) {
            CTqTlsContext tls;
            EXPECT_EQ(tls.LoadServer(identity->certificate.c_str(), identity->key.c_str(),
                                     clientCa.c_str()),
                      0)
                << CTqTlsContext::LastError();
            if (handshakeMs > 0) tls.SetHandshakeTimeout(handshakeMs);
            // The listener keeps what it needs of the context.
            EXPECT_EQ(listener.SetTls(&tls), 0);
        }
        EXPECT_EQ(host.Start(listener), 0);
    }
    int Port() { return listener.GetListeningPort(); }

    TestHost host;
    CTqListener listener;
};

class TlsTest : public testing::Test {
  protected:
    void SetUp() override {
        if (certificates.folder.empty()) GTEST_SKIP() << certificates.error;
        std::lock_guard<std::mutex> hold(g_logMutex);
        g_logLines.clear();
    }

    // Connects client to port over TLS for host name, showing identity when
    // given: 0 or StartTls's error.
    int Connect(CBasicSocket& client, int port, const std::string& name,
                const TestIdentity* identity = nullptr) {
        CTqTlsContext tls;
        EXPECT_EQ(tls.LoadClient(certificates.ca.c_str(),
                                 identity != nullptr ? identity->certificate.c_str() : nullptr,
                                 identity != nullptr ? identity->key.c_str() : nullptr),
                  0)
            << CTqTlsContext::LastError();
        EXPECT_EQ(client.ConnectToServer(name.c_str(), nullptr, port), 0);
        return client.StartTls(&tls, name.c_str());
    }

    // Says hello and has one request answered; false when no answer came.
    static bool Served(TestClient& client) {
        client.SendHello(3, "tls");
        DataPtr tag = MakeTag(9);
        client.SendRequest(tag.get(), 1, nullptr, nullptr);
        return ReplyNumber(*client.Read()) == 9;
    }

    const TestCertificates& certificates = TheTestCertificates();
};

TEST_F(TlsTest, ClientsAreToldWhyTheServersCertificateIsRefused) {
    struct Case {
        const TestIdentity* server;
        const char* name;  // that the client asks for
        const char* says;  // "": served
    } cases[] = {
        {&certificates.server, "localhost", ""},
        {&certificates.server, "127.0.0.1", ""},
        {&certificates.untrusted, "localhost", "unable to get local issuer certificate"},
        {&certificates.expired, "localhost", "certificate has expired"},
        {&certificates.wrongName, "localhost", "hostname mismatch"},
        {&certificates.wrongName, "127.0.0.1", "IP address mismatch"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + " " + c.server->certificate);
        CServer server(c.server);
        TestClient client;
        int error = Connect(client.Socket(), server.Port(), c.name);
        if (c.says[0] == '\0') {
            ASSERT_EQ(error, 0) << CTqTlsContext::LastError();
            CTqTlsContext again;
            ASSERT_EQ(again.LoadClient(certificates.ca.c_str(), nullptr, nullptr), 0);
            EXPECT_EQ(client.Socket().StartTls(&again, c.name), EALREADY);
            EXPECT_TRUE(Served(client));
            continue;
        }
        EXPECT_EQ(error, EPROTO);
        std::string why = CTqTlsContext::LastError();
        EXPECT_NE(why.find("the server's certificate was refused: "), std::string::npos) << why;
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        EXPECT_TRUE(Logged("closed: TLS handshake failed (")) << LogText();
    }
}

TEST_F(TlsTest, AServerThatAsksForClientCertificatesServesOnlyThoseItsCaSigned) {
    CServer server(&certificates.server, certificates.ca);
    {
        TestClient client;
        ASSERT_EQ(Connect(client.Socket(), server.Port(), "localhost", &certificates.client), 0)
            << CTqTlsContext::LastError();
        EXPECT_TRUE(Served(client));
        EXPECT_EQ(server.host.Last(HostEvent::kAccept).clientSubject, "CN=client,O=Tarquen Tests");
        EXPECT_TRUE(Logged("TLS: TLSv1.3 ")) << LogText();
        EXPECT_TRUE(Logged(", client \"CN=client,O=Tarquen Tests\"")) << LogText();
    }
    // In TLS 1.3 the client's handshake ends before the server has looked at
    // its certificate: the refusal comes with the first read.
    struct Case {
        const TestIdentity* client;
        const char* serverSays;
    } refused[] = {{nullptr, "peer did not return a certificate"},
                   {&certificates.strangerClient, "the client's certificate was refused"}};
    for (const Case& c : refused) {
        SCOPED_TRACE(c.serverSays);
        TestClient client;
        Connect(client.Socket(), server.Port(), "localhost", c.client);
        client.SendHello(4, "refused");
        EXPECT_TRUE(client.ReadsClosed());
        EXPECT_TRUE(Logged(std::string("closed: TLS handshake failed (") + c.serverSays))
            << LogText();
    }
    EXPECT_EQ(server.host.Count(HostEvent::kAccept), 1);
}

TEST_F(TlsTest, APlainClientOnATlsPortAndATlsClientOnAPlainPortAreClosedWithALine) {
    {
        CServer tls(&certificates.server);
        TestClient plain(tls.Port());
        plain.SendHello(1, "plain");
        EXPECT_TRUE(plain.ReadsClosed());
        EXPECT_TRUE(Logged("closed: TLS handshake failed (the client does not speak TLS"))
            << LogText();
    }
    CServer plain(nullptr);
    TestClient client;
    EXPECT_EQ(Connect(client.Socket(), plain.Port(), "localhost"), ESHUTDOWN);
    std::string why = CTqTlsContext::LastError();
    EXPECT_NE(why.find("the server closed the connection during the handshake"), std::string::npos)
        << why;
    EXPECT_TRUE(Logged("closed: TLS handshake failed (a TLS client on a plain port")) << LogText();
    // The plain listener still serves plain clients.
    TestClient good(plain.Port());
    EXPECT_TRUE(Served(good));
}

// A client that opens a connection and never finishes its handshake holds
// its connection's thread only until the handshake time-out, and nobody
// else meanwhile.
TEST_F(TlsTest, AHandshakeThatNeverEndsIsClosedAtItsTimeOutAndHoldsNoOneElse) {
    constexpr int kHandshakeMs = 400;
    CServer server(&certificates.server, "", kHandshakeMs);
    const Clock::time_point start = Clock::now();
    TestClient silent(server.Port());
    TestClient stalled(server.Port());
    stalled.SendRaw(std::string("\x16\x03\x01", 3));  // a record's start, and no more
    TestClient good;
    ASSERT_EQ(Connect(good.Socket(), server.Port(), "localhost"), 0) << CTqTlsContext::LastError();
    EXPECT_TRUE(Served(good));
    EXPECT_LT(Clock::now() - start, std::chrono::milliseconds(kHandshakeMs));
    EXPECT_TRUE(silent.ReadsClosed());
    EXPECT_TRUE(stalled.ReadsClosed());
    EXPECT_GE(Clock::now() - start, std::chrono::milliseconds(kHandshakeMs));
    EXPECT_TRUE(Logged("no TLS handshake within 400 ms: the client sent nothing")) << LogText();
    EXPECT_TRUE(Logged("no TLS handshake within 400 ms: the client stopped answering"))
        << LogText();
}

// The frame time-out bounds a frame also when its TLS record never
// completes: the reader never waits for the rest of a record inside a read.
TEST_F(TlsTest, ARecordThatNeverCompletesIsBoundByTheFrameTimeOut) {
    CServer server(&certificates.server);
    server.listener.SetFrameTimeout(300);
    TestClient client;
    ASSERT_EQ(Connect(client.Socket(), server.Port(), "localhost"), 0);
    client.SendHello(1, "partial");
    ASSERT_TRUE(server.host.WaitForCount(HostEvent::kAccept, 1));
    // Below TLS: the header of an application-data record of 64 bytes.
    CTqSocketRef handle = CTqSocketAccess::State(client.Socket())->Acquire();
    ASSERT_EQ(send(handle->Fd(), "\x17\x03\x03\x00\x40", 5, MSG_NOSIGNAL), 5);
    EXPECT_TRUE(client.ReadsClosed());
    EXPECT_TRUE(Logged("closed: frame time-out")) << LogText();
}

std::string ReadAll(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

TEST_F(TlsTest, AContextThatCannotLoadNamesTheFileAndNeverAKey) {
    CTempFolder scratch;
    const std::string notPem = scratch.File("not.pem");
    ASSERT_TRUE(WriteFile(notPem, "no certificate here\n"));
    const std::string absent = scratch.File("absent.pem");
    const TestIdentity& server = certificates.server;
    const TestIdentity& client = certificates.client;
    struct Case {
        bool forServer;
        std::string cert, key, ca;
        int error;
        std::string says;
    } cases[] = {
        {true, absent, server.key, "", ENOENT, "cannot read the certificate chain " + absent},
        {true, server.certificate, absent, "", ENOENT, "cannot read the private key " + absent},
        {true, notPem, server.key, "", EINVAL, "cannot load the certificate chain " + notPem},
        {true, server.certificate, notPem, "", EINVAL, "cannot load the private key " + notPem},
        {true, server.certificate, client.key, "", EINVAL,
         "the private key " + client.key + " does not match the certificate " + server.certificate},
        {true, server.certificate, server.key, notPem, EINVAL,
         "cannot load the client CA file " + notPem},
        {true, "", "", "", EINVAL, "needs a certificate chain and its private key"},
        {false, "", "", absent, ENOENT, "cannot read the CA file " + absent},
        {false, client.certificate, "", "", EINVAL, "give both"},
        {false, client.certificate, server.key, "", EINVAL, "does not match"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.says);
        CTqTlsContext tls;
        int error = c.forServer ? tls.LoadServer(c.cert.c_str(), c.key.c_str(), c.ca.c_str())
                                : tls.LoadClient(c.ca.c_str(), c.cert.c_str(), c.key.c_str());
        EXPECT_EQ(error, c.error);
        std::string why = CTqTlsContext::LastError();
        EXPECT_NE(why.find(c.says), std::string::npos) << why;
        for (const std::string& key : {server.key, client.key}) {
            std::string contents = ReadAll(key);
            std::string secret = contents.substr(contents.find('\n') + 1, 40);
            EXPECT_EQ(why.find(secret), std::string::npos) << why;
        }
    }
    // A context that did not load serves neither side, and each side's
    // context that side only.
    CTqTlsContext notLoaded, clientSide, serverSide;
    ASSERT_EQ(clientSide.LoadClient(certificates.ca.c_str(), nullptr, nullptr), 0);
    ASSERT_EQ(serverSide.LoadServer(server.certificate.c_str(), server.key.c_str(), nullptr), 0);
    CTqListener listener;
    EXPECT_EQ(listener.SetTls(&notLoaded), EINVAL);
    EXPECT_EQ(listener.SetTls(&clientSide), EINVAL);
    CBasicSocket socket;
    EXPECT_EQ(socket.StartTls(&notLoaded, "localhost"), EINVAL);
    EXPECT_EQ(socket.StartTls(&serverSide, "localhost"), EINVAL);
}

}  // namespace
