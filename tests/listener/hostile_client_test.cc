// Clients that send what they should not: malformed hellos and requests are
// served with the defaults of missing parts, broken frames end only their own
// connection, and the listener goes on serving everyone else.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "support/wait.h"
#include "tarquen/tq_listener.h"
#include "test_client.h"
#include "test_host.h"
#include "value/allocator.h"
#include "value/value.h"
#include "wire/encoder.h"

namespace {

// One frame holding value itself, not wrapped in an envelope. Takes value.
std::string BareFrame(data_any* value) {
    // The size VxEncodeMessage returns bounds the copy, because a frame holds zero bytes and is no
    // C string. The frame goes back through VxFree and the value through VxTaskFreeData, so a
    // caller only ever holds the string.
    char* frame = nullptr;
    int size = VxEncodeMessage(value, 1, &frame);
    std::string bytes(frame, std::size_t(size));
    VxFree(frame);
    VxTaskFreeData(value);
    return bytes;
}

// Goes on with the pointer each VxWriteArray returns, not the one passed in. The elements belong
// to the array afterwards: BareFrame releases the outermost value only.
data_any* Pair(data_any* first, data_any* second) {
    data_any* pair = VxNewArray(2);
    pair = VxWriteArray(pair, 0, first);
    return VxWriteArray(pair, 1, second);
}

// Pair makes two slots, so the write at index 2 relies on VxWriteArray growing the array.
data_any* Triple(data_any* first, data_any* second, data_any* third) {
    return VxWriteArray(Pair(first, second), 2, third);
}

// One frame as SendData with code 0 makes it, so that a reader is handed
// value itself, whatever its shape. Takes value.
std::string Envelope(data_any* value) {
    // The frame's value is [0, value, empty]; the listener tests send the same shape through
    // SendData.
    return BareFrame(Triple(VxFromInt(0), value, nullptr));
}

// A reply tag [0, 42]. The listener returns the whole tag in the answer and copies its second
// element into slot 4 of the header.
data_any* Tag42() {
    return Pair(VxFromInt(0), VxFromInt(42));
}

// Members are destroyed in reverse order, so the listener goes before the host that its callbacks
// use. Keep host declared first.
class HostileClientTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(host.Start(listener), 0);
        port = listener.GetListeningPort();
    }

    // After whatever came before, a well-behaved client is still served.
    void ExpectGoodClientServed() {
        // Uses a connection of its own, so it shows that accepting still works as well as serving.
        // In the expected text the listener has filled header slots 3 to 6 with the peer address,
        // the reply number 5, the client name and the client number; slots 0 to 2 stay empty,
        // printed as "-".
        TestClient client(port);
        client.SendHello(1, "good");
        DataPtr tag = MakeTag(5);
        client.SendRequest(tag.get(), 3, nullptr, nullptr);
        EXPECT_EQ(Describe(*client.Read()),
                  R"([87, [87, [0, 5], [3, [-, -, -, "127.0.0.1", 5, "good", 1], -]], -])");
    }

    TestHost host;
    CTqListener listener;
    int port = 0;
};

// The frame is sent raw as the first message; number and name are what the accept callback must
// then report.
struct MalformedHello {
    const char* label;
    std::string frame;
    int number;
    const char* name;
};

TEST_F(HostileClientTest, HelloOfTheWrongKindGivesDefaults) {
    // Each part falls back on its own: an unreadable number gives 0 but leaves the name "n", and
    // an unreadable name gives "" but leaves the number 5. A value that is no array loses both.
    const MalformedHello cases[] = {
        {"bare string", BareFrame(VxNewString(-1, "abc")), 0, ""},
        {"bare integer", BareFrame(VxFromInt(12)), 0, ""},
        {"string in an envelope", Envelope(VxNewString(-1, "abc")), 0, ""},
        {"number is an array",
         Envelope(Pair(Pair(VxFromInt(1), VxFromInt(2)), VxNewString(-1, "n"))), 0, "n"},
        {"number is text", Envelope(Pair(VxNewString(-1, "abc"), VxNewString(-1, "n"))), 0, "n"},
        {"number is binary", Envelope(Pair(VxNewBinary(3, "abc"), VxNewString(-1, "n"))), 0, "n"},
        {"name is an array", Envelope(Pair(VxFromInt(5), VxNewArray(1))), 5, ""},
        {"name is binary", Envelope(Pair(VxFromInt(5), VxNewBinary(2, "xy"))), 5, ""},
    };
    // The host counts over the whole test, so each case waits for a total one higher than the
    // last. Otherwise an accept from an earlier case would satisfy the wait.
    int accepted = 0;
    for (const MalformedHello& hello : cases) {
        SCOPED_TRACE(hello.label);
        TestClient client(port);
        client.SendRaw(hello.frame);
        // Must be an ASSERT: if no new accept came, Last would return the previous case's event
        // and the checks below would compare the wrong client.
        ASSERT_TRUE(host.WaitForCount(HostEvent::kAccept, ++accepted));
        HostEvent event = host.Last(HostEvent::kAccept);
        EXPECT_EQ(event.clientNumber, hello.number);
        EXPECT_EQ(event.clientName, hello.name);
        // The connection is served as any other.
        DataPtr tag = MakeTag(1);
        client.SendRequest(tag.get(), 2, nullptr, nullptr);
        EXPECT_EQ(ReplyNumber(*client.Read()), 1);
    }
    ExpectGoodClientServed();
}

// The response is the whole answer as Describe prints it, so a case pins down the echoed tag, the
// code, the filled header and the data at once.
struct MalformedRequest {
    const char* label;
    std::string frame;
    const char* response;
};

TEST_F(HostileClientTest, RequestPartsOfTheWrongKindReadAsAbsent) {
    // Builds the command [code, header, "d"]. The "d" in an answer shows that a bad code or header
    // did not cost the data next to it.
    auto command = [](data_any* code, data_any* header) {
        return Triple(code, header, VxNewString(-1, "d"));
    };
    // Puts the command in slot 2 of the request [0, tag, command], the place the listener reads it
    // from.
    auto request = [](data_any* tag, data_any* command) {
        return Envelope(Triple(VxFromInt(0), tag, command));
    };
    // An unreadable code reads as 0, while the text "17" does count as 17. A reply tag that is an
    // array is returned as it came even if its number is unreadable: [0, [-]] comes back whole,
    // and only header slot 4 falls back to 0.
    const MalformedRequest cases[] = {
        {"request is not an array", Envelope(VxNewString(-1, "text")),
         R"([87, [87, -, [0, [-, -, -, "127.0.0.1", 0, "hdr", 8], -]], -])"},
        {"reply tag is not an array", request(VxFromInt(5), command(VxFromInt(1), nullptr)),
         R"([87, [87, -, [1, [-, -, -, "127.0.0.1", 0, "hdr", 8], "d"]], -])"},
        {"reply tag number is an array",
         request(Pair(VxFromInt(0), VxNewArray(1)), command(VxFromInt(1), nullptr)),
         R"([87, [87, [0, [-]], [1, [-, -, -, "127.0.0.1", 0, "hdr", 8], "d"]], -])"},
        {"command is not an array", request(Tag42(), VxNewString(-1, "cmd")),
         R"([87, [87, [0, 42], [0, [-, -, -, "127.0.0.1", 42, "hdr", 8], -]], -])"},
        {"header is not an array", request(Tag42(), command(VxFromInt(1), VxNewString(-1, "h"))),
         R"([87, [87, [0, 42], [1, [-, -, -, "127.0.0.1", 42, "hdr", 8], "d"]], -])"},
        {"code is an array", request(Tag42(), command(VxNewArray(2), nullptr)),
         R"([87, [87, [0, 42], [0, [-, -, -, "127.0.0.1", 42, "hdr", 8], "d"]], -])"},
        {"code is text that is no number",
         request(Tag42(), command(VxNewString(-1, "abc"), nullptr)),
         R"([87, [87, [0, 42], [0, [-, -, -, "127.0.0.1", 42, "hdr", 8], "d"]], -])"},
        {"code is binary", request(Tag42(), command(VxNewBinary(4, "abcd"), nullptr)),
         R"([87, [87, [0, 42], [0, [-, -, -, "127.0.0.1", 42, "hdr", 8], "d"]], -])"},
        {"code is numeric text", request(Tag42(), command(VxNewString(-1, "17"), nullptr)),
         R"([87, [87, [0, 42], [17, [-, -, -, "127.0.0.1", 42, "hdr", 8], "d"]], -])"},
    };
    // One connection carries all the cases, so each answer also shows that the malformed request
    // before it did not end the connection.
    TestClient client(port);
    client.SendHello(8, "hdr");
    for (const MalformedRequest& bad : cases) {
        SCOPED_TRACE(bad.label);
        client.SendRaw(bad.frame);
        EXPECT_EQ(Describe(*client.Read()), bad.response);
    }
    ExpectGoodClientServed();
}

// Appends byte by byte, so zero bytes are kept; a string built from a C literal would stop at the
// first one.
std::string Bytes(std::initializer_list<int> bytes) {
    std::string text;
    for (int byte : bytes) text += char(byte);
    return text;
}

TEST_F(HostileClientTest, BrokenFramesEndOnlyTheirConnection) {
    // The first four bytes announce the payload length. The last three frames carry exactly as
    // many bytes as they announce, so their fault lies inside the payload and shows only when it
    // is decoded.
    const std::pair<const char*, std::string> frames[] = {
        {"huge length", Bytes({0x7F, 0xFF, 0xFF, 0xFF, 0x28})},
        {"negative length", Bytes({0xFF, 0xFF, 0xFF, 0xFF, 0x28})},
        {"zero length", Bytes({0, 0, 0, 0})},
        {"unknown tag", Bytes({0, 0, 0, 3, 0x00, 0xFF, 0xFE})},
        {"array longer than its bytes", Bytes({0, 0, 0, 5, 0x04, 0x7F, 0xFF, 0xFF, 0xFF})},
        {"string longer than its bytes", Bytes({0, 0, 0, 6, 0x02, 0x00, 0x10, 0x00, 0x00, 0x41})},
    };
    // The shutdown callback runs with or without a hello, so every connection adds one: six frames
    // in two rounds make 12, and the cut-off frame below makes 13.
    int ended = 0;
    for (bool afterHello : {false, true}) {
        for (const auto& [label, frame] : frames) {
            SCOPED_TRACE(std::string(label) + (afterHello ? " after a hello" : " as the hello"));
            TestClient client(port);
            if (afterHello) client.SendHello(1, "hostile");
            client.SendRaw(frame);
            EXPECT_TRUE(client.ReadsClosed());
            EXPECT_TRUE(host.WaitForCount(HostEvent::kShutdown, ++ended));
        }
    }
    // A frame cut short by the peer's close.
    {
        // The frame announces 256 payload bytes and brings two, so the listener is still reading
        // when the close arrives.
        TestClient client(port);
        client.SendHello(1, "hostile");
        client.SendRaw(Bytes({0, 0, 1, 0, 0x28, 0x08}));
        client.Close();
        EXPECT_TRUE(host.WaitForCount(HostEvent::kShutdown, ++ended));
    }
    ExpectGoodClientServed();
}

// Arrays nested depth deep around an empty value.
data_any* Nested(int depth) {
    // Wraps from the inside out: depth 0 gives the empty value, depth 2 gives [[empty]].
    data_any* value = nullptr;
    for (int i = 0; i < depth; ++i) value = VxWriteArray(VxNewArray(1), 0, value);
    return value;
}

// Decoding and releasing run on the connection thread, whose stack is small;
// the decoder's depth limit (1024) must come first.
TEST_F(HostileClientTest, DeepNestingIsServedWithinTheDepthLimitAndEndsBeyondIt) {
    // Stays below 1024 with room for the arrays around it: the request below adds an envelope, a
    // request and a command, 1003 levels in all. Twice the value is well beyond the limit.
    constexpr int kWithinLimit = 1000;
    TestClient deepHello(port);
    deepHello.SendRaw(Envelope(Nested(kWithinLimit)));
    // The hello's slot 0 is itself an array, so the number reads as 0 and the client is accepted.
    ASSERT_TRUE(host.WaitForCount(HostEvent::kAccept, 1));
    EXPECT_EQ(host.Last(HostEvent::kAccept).clientNumber, 0);
    deepHello.SendRaw(Envelope(
        Triple(VxFromInt(0), Tag42(), Triple(VxFromInt(1), nullptr, Nested(kWithinLimit)))));
    DataPtr answer = deepHello.Read();
    EXPECT_EQ(ReplyNumber(*answer), 42);

    // A plain hello comes first, so that the deep frame is read as a request on an accepted
    // connection.
    TestClient tooDeep(port);
    tooDeep.SendHello(1, "deep");
    tooDeep.SendRaw(Envelope(Nested(2 * kWithinLimit)));
    EXPECT_TRUE(tooDeep.ReadsClosed());
    ExpectGoodClientServed();
}

}  // namespace
