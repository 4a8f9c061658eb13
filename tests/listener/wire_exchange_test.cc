// The exchange that docs/wire-format.md shows byte by byte, sent as raw bytes
// to a real listener over every transport (TCP over IPv4 and IPv6, a
// Unix-domain socket, TLS): the host sees the documented command and header,
// the client receives the documented response bytes, and the frame limit
// and the time-outs hold alike over each.
#include <gtest/gtest.h>
#include <sys/socket.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "listener/connection.h"
#include "net/socket_internal.h"
#include "support/wait.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"
#include "transport.h"

namespace {

// The length is given because the bytes contain zeros, where a string made from the bare literal
// would end. The literal is split because a hex escape takes every hex digit that follows, and a,
// b and c are hex digits.
const std::string kHello(
    "\x00\x00\x00\x08\x28\x0F\x22\x03"
    "abc\x06",
    12);
const std::string kRequest(
    "\x00\x00\x00\x11\x28\x08\x28\x06\x27\x06\x09\x28\x14\x06\x22\x04"
    "ping\x06",
    21);
const std::string kResponse(
    "\x00\x00\x00\x10\x28\x1D\x57\x28\x1D\x57\x27\x06\x09\x22\x04"
    "pong\x06",
    20);

bool SendAll(CBasicSocket& socket, const std::string& bytes) {
    return TqSendWhole(&socket, bytes.data(), int(bytes.size())) == 0;
}

// Up to count bytes, each wait bounded by the test's patience (a receive
// time-out of the socket would not bound a TLS record's wait).
std::string ReceiveBytes(CBasicSocket& socket, std::size_t count) {
    std::string bytes;
    char buffer[64];
    while (bytes.size() < count) {
        int ready = TqAwaitReadable(&socket, int(kPatience.count()));
        if (ready != 0) break;
        int received = socket.Receive(buffer, int(sizeof buffer), MSG_DONTWAIT);
        if (received == 0 || (received < 0 && errno != EAGAIN)) break;
        if (received > 0) bytes.append(buffer, std::size_t(received));
    }
    return bytes;
}

class WireExchange : public testing::TestWithParam<Transport> {
  protected:
    WireExchange() : transport(GetParam()) {}

    // Starts the listener with a host of handler over the transport;
    // configure runs first.
    void Start(TestHost::Handler handler, const std::function<void(CTqListener&)>& configure = {}) {
        host = std::make_unique<TestHost>(std::move(handler));
        transport.Serve(listener);
        if (configure) configure(listener);
        ASSERT_EQ(host->Start(listener), 0);
    }

    CTestTransport transport;
    std::unique_ptr<TestHost> host;  // outlives the listener, whose callbacks it takes
    CTqListener listener;
};

INSTANTIATE_TEST_SUITE_P(Transports, WireExchange, testing::ValuesIn(kTransports), TransportName);

TEST_P(WireExchange, TheDocumentedBytesGetTheDocumentedAnswer) {
    SKIP_UNLESS_AVAILABLE(transport);
    std::string seenHeader;
    int seenCode = 0;
    Start([&](CTqConnection*, int code, CTqData* data, CTqData* header) {
        seenCode = code;
        seenHeader = std::string(header->StrFromArray(3)) + "|" +
                     std::to_string(header->IntFromArray(4)) + "|" + header->StrFromArray(5) + "|" +
                     std::to_string(header->IntFromArray(6)) + "|" + data->GetStr();
        return new CTqData("pong");
    });

    CBasicSocket client;
    ASSERT_EQ(transport.Connect(client, listener), 0) << CTqTlsContext::LastError();
    ASSERT_TRUE(SendAll(client, kHello));
    ASSERT_TRUE(SendAll(client, kRequest));
    EXPECT_EQ(ReceiveBytes(client, kResponse.size()), kResponse);
    EXPECT_EQ(seenCode, 12);
    EXPECT_EQ(seenHeader, std::string(transport.PeerAddress()) + "|1|abc|7|ping");
    HostEvent accept = host->Last(HostEvent::kAccept);
    EXPECT_EQ(accept.clientNumber, 7);
    EXPECT_EQ(accept.clientName, "abc");
    EXPECT_EQ(accept.peerAddress, transport.PeerAddress());
    EXPECT_EQ(accept.fullPeerAddress, transport.PeerAddress());
}

// Messages far larger than a TLS record or a socket buffer, many in flight
// at once, come back whole and in their own order.
TEST_P(WireExchange, LargeMessagesInFlightTogetherComeBackWhole) {
    SKIP_UNLESS_AVAILABLE(transport);
    Start([](CTqConnection*, int, CTqData* data, CTqData*) { return new CTqData(*data); });
    TestClient client;
    transport.ConnectOrFail(client.Socket(), listener);
    client.SendHello(1, "large");
    constexpr int kRequests = 8;
    const std::vector<int> sizes = {1, 1000, 70000, 3 << 20};
    for (int i = 0; i < kRequests; ++i) {
        std::string bytes(std::size_t(sizes[std::size_t(i) % sizes.size()]), char('a' + i));
        CTqData data(bytes.c_str());
        DataPtr tag = MakeTag(i);
        client.SendRequest(tag.get(), 1, nullptr, &data);
    }
    for (int i = 0; i < kRequests; ++i) {
        DataPtr answer = client.Read();
        int number = ReplyNumber(*answer);
        ASSERT_GE(number, 0);
        std::string expected(std::size_t(sizes[std::size_t(number) % sizes.size()]),
                             char('a' + number));
        DataPtr response(answer->GetElement(1));
        EXPECT_EQ(response->StrFromArray(2), expected) << "request " << number;
    }
}

// A frame past the limit, one that never completes and a client that sends
// nothing end that connection, over TLS as over plain TCP, and the listener
// goes on serving.
TEST_P(WireExchange, TheFrameLimitAndTheTimeOutsEndAConnectionOverEveryTransport) {
    SKIP_UNLESS_AVAILABLE(transport);
    Start(TestHost::Echo, [](CTqListener& l) {
        l.SetMaxPayloadBytes(1000);
        l.SetFrameTimeout(300);
        l.SetIdleTimeout(600);
    });
    const std::string tooLarge("\x00\x00\x10\x00", 4);   // announces 4096 bytes
    const std::string begun("\x00\x00\x00\x20\x28", 5);  // 1 of 32 bytes
    for (const std::string& bytes : {tooLarge, begun, std::string()}) {
        SCOPED_TRACE(bytes.size());
        TestClient client;
        transport.ConnectOrFail(client.Socket(), listener);
        client.SendHello(1, "hostile");
        if (!bytes.empty()) client.SendRaw(bytes);
        EXPECT_TRUE(client.ReadsClosed());
    }
    TestClient good;
    transport.ConnectOrFail(good.Socket(), listener);
    good.SendHello(2, "good");
    DataPtr tag = MakeTag(5);
    good.SendRequest(tag.get(), 1, nullptr, nullptr);
    EXPECT_EQ(ReplyNumber(*good.Read()), 5);
}

// Hosts read m_peerAddress as at most 15 characters; the header and
// CTqListener::PeerAddress keep the whole text.
TEST(PeerAddress, TheFieldHoldsAnAddressOfUpTo15CharactersAndCutsLongerOnesWithATilde) {
    const struct {
        const char* address;
        const char* field;
    } cases[] = {{"127.0.0.1", "127.0.0.1"},
                 {"255.255.255.255", "255.255.255.255"},
                 {"::1", "::1"},
                 {"unix", "unix"},
                 {"fe80::1:2:3:4:5", "fe80::1:2:3:4:5"},
                 {"2001:db8:85a3::8a2e:370:7334", "2001:db8:85a3:~"}};
    for (const auto& c : cases) {
        char field[20];
        TqFitPeerAddress(c.address, field);
        EXPECT_STREQ(field, c.field);
    }
}

}  // namespace
