// The exchange that docs/wire-format.md shows byte by byte, sent as raw bytes
// to a real listener: the host sees the documented command and header, and
// the client receives the documented response bytes.
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <string>

#include "support/wait.h"
#include "tarquen/basic_socket.h"
#include "tarquen/tq_listener.h"
#include "test_host.h"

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
    // One Send has to take everything; a partial send counts as a failure.
    return socket.Send(bytes.data(), int(bytes.size()), 0) == int(bytes.size());
}

// Up to count bytes, each receive bounded by the test's patience.
std::string ReceiveBytes(CBasicSocket& socket, std::size_t count) {
    // The cast cuts kPatience to whole seconds. A zero SO_RCVTIMEO means no limit at all, so
    // kPatience has to be at least one second.
    timeval patience{std::chrono::duration_cast<std::chrono::seconds>(kPatience).count(), 0};
    socket.SetSockOpt(SO_RCVTIMEO, reinterpret_cast<const char*>(&patience), int(sizeof patience),
                      SOL_SOCKET);
    std::string bytes;
    char buffer[64];
    while (bytes.size() < count) {
        // Asks for a full buffer and not for what is left of count, so surplus bytes that arrive
        // along with the response are returned too and make the comparison fail.
        int received = socket.Receive(buffer, int(sizeof buffer), 0);
        if (received <= 0) break;
        bytes.append(buffer, std::size_t(received));
    }
    return bytes;
}

TEST(WireExchange, TheDocumentedBytesGetTheDocumentedAnswer) {
    std::string seenHeader;
    int seenCode = 0;
    TestHost host([&](CTqConnection*, int code, CTqData* data, CTqData* header) {
        seenCode = code;
        // Joins header elements 3 to 6 and the data with bars, so that one comparison covers five
        // fields. Elements 5 and 6 carry the name and number that the accept event reports as
        // well.
        seenHeader = std::string(header->StrFromArray(3)) + "|" +
                     std::to_string(header->IntFromArray(4)) + "|" + header->StrFromArray(5) + "|" +
                     std::to_string(header->IntFromArray(6)) + "|" + data->GetStr();
        return new CTqData("pong");
    });
    // Declared after the host, so it is destroyed before the host that its callbacks use.
    CTqListener listener;
    ASSERT_EQ(host.Start(listener), 0);

    CBasicSocket client;
    ASSERT_EQ(client.ConnectToServer("127.0.0.1", "", listener.GetListeningPort()), 0);
    ASSERT_TRUE(SendAll(client, kHello));
    // Sent without reading in between. An answer to the hello would show up in front of the
    // expected response.
    ASSERT_TRUE(SendAll(client, kRequest));
    EXPECT_EQ(ReceiveBytes(client, kResponse.size()), kResponse);
    EXPECT_EQ(seenCode, 12);
    EXPECT_EQ(seenHeader, "127.0.0.1|1|abc|7|ping");
    HostEvent accept = host.Last(HostEvent::kAccept);
    EXPECT_EQ(accept.clientNumber, 7);
    EXPECT_EQ(accept.clientName, "abc");
}

}  // namespace
