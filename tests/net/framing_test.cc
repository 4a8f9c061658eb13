#include "framing/framing.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <future>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "frame_bytes.h"
#include "loopback.h"
#include "tarquen/tq_data.h"
#include "value/allocator.h"
#include "value/allocator_test_helper.h"
#include "value/value.h"
#include "wire/encoder.h"

namespace {

using namespace std::chrono_literals;

// The compact wire form of a value, without the length prefix.
std::string Encoded(data_any* value) {
    // The encoder allocates the buffer and counts its own four-byte prefix in the size, so a
    // result of 8 leaves a payload of 4. The buffer must go back through VxFree.
    char* buffer = nullptr;
    int size = VxEncodeMessage(value, 1, &buffer);
    std::string payload(buffer + 4, std::size_t(size - 4));
    VxFree(buffer);
    return payload;
}

// Polls for about 5 s at most (2500 times 2 ms), then checks once more, so false means that the
// reader never took that much.
bool WaitUntilHeld(const CTqByteBudget& budget, std::int64_t atLeast) {
    for (int i = 0; i < 2500 && budget.Held() < atLeast; ++i) std::this_thread::sleep_for(2ms);
    return budget.Held() >= atLeast;
}

// The bytes of a binary value; "" for anything else.
std::string BinaryOf(CTqData& data) {
    // The value stays with the CTqData; the bytes are copied into the string and outlive the
    // object.
    data_any* value = data.GetOrnDataPtr();
    if (!VxIsBinary(value)) return "";
    VxBinaryBlock* binary = VxAsBinary(value);
    return std::string(reinterpret_cast<const char*>(binary->bytes), binary->length);
}

TEST(Framing, SendDataWritesOneEnvelopeFrameInTheCompactForm) {
    struct Case {
        const char* name;
        std::unique_ptr<CTqData> data;
        int code;
        const char* frame;
    };
    // The first four bytes count what follows them: 00 00 00 04 stands before four bytes in the
    // first case, 00 00 00 08 before eight in the third.
    const Case cases[] = {
        {"5 with code 0", std::make_unique<CTqData>(5), 0, "00 00 00 04 28 08 0D 06"},
        {"empty with code 87", std::make_unique<CTqData>(), 87, "00 00 00 05 28 1D 57 06 06"},
        {"\"abc\" with code 5", std::make_unique<CTqData>("abc"), 5,
         "00 00 00 08 28 0D 22 03 61 62 63 06"},
        // A code outside the immediate range travels as a number.
        {"empty with code 600000000", std::make_unique<CTqData>(), 600000000,
         "00 00 00 0E 28 24 09 36 30 30 30 30 30 30 30 30 06 06"},
    };
    Connection c;
    for (const Case& test : cases) {
        // The value is encoded before and after the send, because wrapping it in an envelope must
        // not change the caller's object.
        std::string before = Encoded(test.data->GetOrnDataPtr());
        EXPECT_EQ(test.data->SendData(&c.client, test.code), 1) << test.name;
        std::string expected = Hex(test.frame);
        EXPECT_EQ(ReceiveUpTo(*c.server, int(expected.size())), expected) << test.name;
        EXPECT_EQ(Encoded(test.data->GetOrnDataPtr()), before) << test.name << ": value changed";
    }
}

TEST(Framing, ReadSomeDataDeliversByTheMessageCode) {
    struct Case {
        const char* name;
        const char* payload;    // as the peer sends it
        const char* delivered;  // wire form of what the object holds; "" for empty
    };
    // Code 0 means that slot 1 is the content; with another code in the immediate range the
    // receiver gets the whole envelope, so that it can see the code.
    const Case cases[] = {
        {"code 0 delivers slot 1", "28 08 0D 06", "0D"},
        {"code 0, other slots released", "28 08 27 09 0A 22 02 68 69", "27 09 0A"},
        {"code 0 without a slot 1", "26 08", ""},
        {"code 87 delivers the envelope", "28 1D 57 06 06", "28 1D 57 06 06"},
        {"negative code delivers the envelope", "28 18 23 78 06", "28 18 23 78 06"},
        {"one-slot envelope", "26 0D", "26 0D"},
        {"string in slot 0 delivers slot 0", "28 23 41 0D 06", "23 41"},
        {"code out of range delivers the code", "28 24 09 36 30 30 30 30 30 30 30 30 23 41 06",
         "24 09 36 30 30 30 30 30 30 30 30"},
        {"empty array", "25", ""},
        {"empty value", "06", ""},
        // Peers that send bare values, not envelopes: the value itself.
        {"bare integer", "0D", "0D"},
        {"bare string", "22 02 68 69", "22 02 68 69"},
        {"bare binary", "00 00 00 03 00 00 00 02 41 42", "00 00 00 03 00 00 00 02 41 42"},
    };
    // One connection serves all the cases, so each read must take exactly its own frame; a byte
    // too many or too few would spoil the next case.
    Connection c;
    // The object starts with a value and is used again for each case, so a read that leaves old
    // content in place shows up.
    CTqData received(99);
    for (const Case& test : cases) {
        ASSERT_TRUE(SendAll(c.client, Frame(Hex(test.payload)))) << test.name;
        received.ReadSomeData(c.server.get());
        // An empty result is written as "" in the table, but the empty value has the wire form 06.
        EXPECT_EQ(Encoded(received.GetOrnDataPtr()), Hex(test.delivered[0] ? test.delivered : "06"))
            << test.name;
        EXPECT_EQ(received.IsEmpty(), test.delivered[0] ? 0 : 1) << test.name;
    }
}

TEST(Framing, ValuesRoundTripBetweenSendDataAndReadSomeData) {
    Connection c;
    CTqData response;
    response.AddDataToArray(0, 87);
    response.AddDataToArray(1, "tag");
    // The length is given because the text has a zero byte inside, which has to survive the trip.
    CTqData result(3, "a\0b");
    response.AddDataToArray(2, &result);
    CTqData received;

    CTqData text("abc");
    text.SendData(&c.client, 0);
    received.ReadSomeData(c.server.get());
    EXPECT_STREQ(received.GetStr(), "abc");

    text.SendData(&c.client, 5);
    received.ReadSomeData(c.server.get());
    // A code other than 0 delivers the envelope: the code, the value sent and an empty third slot.
    ASSERT_EQ(received.ArraySize(), 3);
    EXPECT_EQ(received.IntFromArray(0), 5);
    EXPECT_STREQ(received.StrFromArray(1), "abc");
    EXPECT_EQ(received.ArrayElementIsEmpty(2), 1);

    response.SendData(c.server.get(), 87);
    received.ReadSomeData(&c.client);
    ASSERT_EQ(received.ArraySize(), 3);
    EXPECT_EQ(received.IntFromArray(0), 87);
    // The response is itself an array with 87 in slot 0, and it arrives whole in slot 1 of the
    // envelope. GetElement hands over an object that the caller must delete.
    std::unique_ptr<CTqData> inner(received.GetElement(1));
    EXPECT_EQ(Encoded(inner->GetOrnDataPtr()), Encoded(response.GetOrnDataPtr()));
}

TEST(Framing, FailedReadsGiveTheEmptyValueAndTheReason) {
    VxLimits limits;
    // With a limit of 4, a frame announcing 4 bytes is read and one announcing 5 is refused on its
    // length alone.
    limits.maxPayloadBytes = 4;
    struct Case {
        const char* name;
        const char* bytes;
        bool peerCloses;
        int error;
    };
    // Where the peer stays open, the read must end without waiting for more.
    const Case cases[] = {
        {"peer closes at once", "", true, ESHUTDOWN},
        {"peer closes after the length", "00 00 00 04", true, ESHUTDOWN},
        {"peer closes mid-payload", "00 00 00 04 28 08", true, ESHUTDOWN},
        {"zero-length frame", "00 00 00 00", false, ESHUTDOWN},
        {"length above the limit", "00 00 00 05 28 1D 57 06 06", false, EMSGSIZE},
        {"negative length", "FF FF FF FF 28 08 0D 06", false, EMSGSIZE},
        {"largest length", "7F FF FF FF 28 08 0D 06", false, EMSGSIZE},
        {"payload that does not decode", "00 00 00 02 28 08", false, EBADMSG},
    };
    for (const Case& test : cases) {
        // Each case gets a new connection, because a refused frame can leave unread bytes that the
        // next read would take for a length.
        Connection c;
        ASSERT_TRUE(SendAll(c.client, Hex(test.bytes))) << test.name;
        if (test.peerCloses) c.client.CloseDownSocket();
        // The error starts at -1, which no case expects, so a read that fails without giving a
        // reason is noticed.
        int error = -1;
        EXPECT_EQ(ReadMessage(c.server.get(), &error, limits), nullptr) << test.name;
        EXPECT_EQ(error, test.error) << test.name;
    }
}

TEST(Framing, ReadSomeDataEmptiesTheObjectWhenTheReadFails) {
    Connection c;
    c.client.CloseDownSocket();
    // The object holds a value beforehand; otherwise being empty at the end would prove nothing.
    CTqData received("old");
    received.ReadSomeData(c.server.get());
    EXPECT_EQ(received.IsEmpty(), 1);
}

TEST(Framing, ReadsKeepToTheLimitsGiven) {
    CTqData nested(1);  // becomes [[[[1]]]]
    // Each round puts the value so far into slot 0 of a new array, so four rounds give four arrays
    // around the 1.
    for (int level = 0; level < 4; ++level) {
        CTqData outer;
        outer.AddDataToArray(0, &nested);
        nested = outer;
    }
    CTqData envelope;  // as SendData frames it
    envelope.AddDataToArray(0, 0);
    envelope.AddDataToArray(1, &nested);
    envelope.AddDataToArray(2, static_cast<CTqData*>(nullptr));
    // The length is measured on an envelope built the same way, so the first two cases lie exactly
    // at the limit and one byte below what is needed.
    const int length = int(Encoded(envelope.GetOrnDataPtr()).size());
    struct Case {
        const char* name;
        VxLimits limits;
        bool delivered;
    };
    Case cases[] = {
        {"payload at the length limit", {}, true},
        {"payload one above the length limit", {}, false},
        {"depth above the limit", {}, false},
        {"decoded size above the limit", {}, false},
    };
    cases[0].limits.maxPayloadBytes = length;
    cases[1].limits.maxPayloadBytes = length - 1;
    // The value alone is four arrays deep and the envelope adds another, so a limit of 2 is
    // exceeded.
    cases[2].limits.maxDepth = 2;
    cases[3].limits.maxDecodedBytes = 16;
    for (const Case& test : cases) {
        Connection c;
        nested.SendData(&c.client, 0);
        int error = -1;
        data_any* message = ReadMessage(c.server.get(), &error, test.limits);
        EXPECT_EQ(message != nullptr, test.delivered) << test.name;
        // This also runs for the refused cases, where message is null.
        VxTaskFreeData(message);
    }
}

// Reads for a server: a shared budget and a time limit per frame.
struct PolicyRead {
    // The value belongs to the caller, who has to free it; held is what it still takes from the
    // budget.
    data_any* value;
    int error;
    std::int64_t held;
};

PolicyRead ReadWithin(CBasicSocket* socket, const TqReadPolicy& policy) {
    // The -1 values show whether the call has set its error and held outputs.
    PolicyRead read{nullptr, -1, -1};
    read.value = TqReadDeliveredWithin(socket, policy, &read.error, &read.held);
    return read;
}

// A frame announcing 32 MiB of which 100 KB came: the reader holds a buffer
// for what came, not for what was announced.
TEST(Framing, PayloadBufferGrowsWithTheBytesThatCame) {
    Connection c;
    CTqByteBudget budget(std::int64_t(1) << 30);
    TqReadPolicy policy;
    policy.budget = &budget;
    ASSERT_TRUE(SendAll(c.client, Hex("02 00 00 00") + std::string(100 * 1000, 'p')));
    auto reading =
        std::async(std::launch::async, [&] { return ReadWithin(c.server.get(), policy); });
    // Once 64 KiB are held, the reader is in the middle of the payload, and the upper bound below
    // means something.
    ASSERT_TRUE(WaitUntilHeld(budget, 64 * 1024));
    std::this_thread::sleep_for(50ms);  // the reader waits for the rest
    // The bound leaves room for a buffer that grows in steps beyond the 100,000 bytes received,
    // yet lies far below the 32 MiB announced.
    EXPECT_LE(budget.Held(), 256 * 1024);
    c.client.CloseDownSocket();
    PolicyRead read = reading.get();
    EXPECT_EQ(read.value, nullptr);
    EXPECT_EQ(read.error, ESHUTDOWN);
    // A failed read must give back everything it took, or a shared budget would shrink with each
    // broken connection.
    EXPECT_EQ(budget.Held(), 0);
}

TEST(Framing, ReadsWithinABudgetHoldWhatTheTreeTakes) {
    const std::string unpackable = Pattern(3, 2 * 1024 * 1024);
    CTqData largeBinary(int(unpackable.size()), unpackable.data());
    // Eight million empty slots (64 MiB of array) from 64 KiB of run pairs,
    // in an envelope with code 0.
    const std::string sparse = Hex("28 08 04 00 80 00 00") + [] {
        std::string pairs;
        // The length 2 is needed because the second byte is zero and would end a plain C string.
        // The 32 x 1024 pairs make 64 KiB.
        for (int i = 0; i < 32 * 1024; ++i) pairs += std::string("\x2A\x00", 2);
        return pairs;
    }() + Hex("06");
    struct Case {
        const char* name;
        std::string frame;
        bool delivered;
        int error;
    };
    // Against a budget of 1 MiB, the 2 MiB binary is too large as a frame. The sparse array passes
    // as a frame of about 64 KiB, and only its decoded tree is too large.
    const Case cases[] = {
        {"small message", Frame(Hex("22 03 61 62 63")), true, 0},
        {"frame larger than the budget", "", false, ENOBUFS},
        {"tree larger than the budget", Frame(sparse), false, ENOBUFS},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        Connection c;
        CTqByteBudget budget(1024 * 1024);
        TqReadPolicy policy;
        policy.budget = &budget;
        // The sender has its own thread because a frame of 2 MiB may not fit into the socket
        // buffers; sending it before the read could block the test.
        auto sending = std::async(std::launch::async, [&] {
            // An empty frame in the table stands for the large binary, which SendData frames
            // itself.
            if (test.frame.empty()) {
                largeBinary.SendData(&c.client, 0);
            } else {
                SendAll(c.client, test.frame);
            }
        });
        PolicyRead read = ReadWithin(c.server.get(), policy);
        EXPECT_EQ(read.value != nullptr, test.delivered);
        EXPECT_EQ(read.error, test.error);
        // What the value holds stays taken until its owner gives it back.
        EXPECT_EQ(budget.Held(), read.held);
        // Bytes stay charged only for a delivered value; both refusals must end with nothing held.
        EXPECT_EQ(read.held > 0, test.delivered);
        VxTaskFreeData(read.value);
        c.server->ForceCloseDownSocket();  // a sender with bytes left stops
        sending.get();
    }
}

// One read-ahead over a stream of frames of every size around its capacity:
// a prefix split at the buffer's end, a frame exactly as large, frames larger
// than it begun in it, many frames in one receive; each frame comes whole
// and in order, whether the bytes come at once or a few at a time.
TEST(Framing, AReadAheadDeliversEveryFrameOfTheStreamInOrder) {
    const int capacity = TqReadAhead::kCapacity;
    const int binaryLengths[] = {
        1,          56, capacity - 8, capacity - 11, 3 * capacity, 10, 2, 3, capacity - 9,
        100 * 1000, 5,  capacity - 7};
    std::string stream;
    for (int i = 0; i < int(std::size(binaryLengths)); ++i) {
        stream += BareBinaryFrame(Pattern(i, binaryLengths[i]));
    }
    for (std::size_t chunk : {stream.size(), std::size_t(7)}) {
        SCOPED_TRACE(chunk);
        Connection c;
        CTqByteBudget budget(std::int64_t(1) << 30);
        TqReadAhead ahead;
        TqReadPolicy policy;
        policy.budget = &budget;
        policy.readAhead = &ahead;
        auto sending = std::async(std::launch::async, [&] {
            for (std::size_t at = 0; at < stream.size(); at += chunk) {
                if (!SendAll(c.client, stream.substr(at, chunk))) return;
                if (chunk < stream.size() && at < 200) std::this_thread::sleep_for(1ms);
            }
        });
        for (int i = 0; i < int(std::size(binaryLengths)); ++i) {
            PolicyRead read = ReadWithin(c.server.get(), policy);
            ASSERT_EQ(read.error, 0) << "frame " << i;
            ASSERT_TRUE(VxIsBinary(read.value)) << "frame " << i;
            VxBinaryBlock* binary = VxAsBinary(read.value);
            EXPECT_EQ(std::string(reinterpret_cast<const char*>(binary->bytes), binary->length),
                      Pattern(i, binaryLengths[i]))
                << "frame " << i;
            EXPECT_GT(read.held, 0);
            VxTaskFreeData(read.value);
            budget.Give(read.held);
        }
        sending.get();
        c.client.CloseDownSocket();
        PolicyRead end = ReadWithin(c.server.get(), policy);
        EXPECT_EQ(end.value, nullptr);
        EXPECT_EQ(end.error, ESHUTDOWN);
        EXPECT_EQ(budget.Held(), 0);
    }
}

// Requests of more than 1 MiB fail while a test of this fixture runs: a large
// block cannot be had, small ones can.
class FramingShortOfMemory : public ::testing::Test {
  protected:
    void SetUp() override { VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20); }
    void TearDown() override { VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX); }
};

// A tree that memory cannot hold (2 MiB of array from 8 KiB of run pairs)
// ends the read with ENOMEM, and everything taken of a budget comes back.
TEST_F(FramingShortOfMemory, ATreeThatMemoryCannotHoldEndsTheRead) {
    const std::string sparse = Frame(Hex("04 00 04 00 00") + [] {
        std::string pairs;
        for (int i = 0; i < 1024; ++i) pairs += std::string("\x2A\x00", 2);
        return pairs;
    }());
    Connection c;
    ASSERT_TRUE(SendAll(c.client, sparse + sparse));
    int error = -1;
    EXPECT_EQ(ReadMessage(c.server.get(), &error), nullptr);
    EXPECT_EQ(error, ENOMEM);
    CTqByteBudget budget(std::int64_t(1) << 30);
    TqReadPolicy policy;
    policy.budget = &budget;
    PolicyRead read = ReadWithin(c.server.get(), policy);
    EXPECT_EQ(read.value, nullptr);
    EXPECT_EQ(read.error, ENOMEM);
    EXPECT_EQ(read.held, 0);
    EXPECT_EQ(budget.Held(), 0);
}

// A frame that cannot be made is not sent: the peer sees nothing of it, and
// the next frame arrives whole.
TEST_F(FramingShortOfMemory, AFrameThatCannotBeMadeIsNotSent) {
    VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
    CTqData large(std::string(2 << 20, 'x').c_str());
    VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
    Connection c;
    CTqByteBudget budget(std::int64_t(1) << 30);
    EXPECT_EQ(TqTrySendValue(&c.client, large.GetOrnDataPtr(), 0, &budget), ENOMEM);
    EXPECT_EQ(budget.Held(), 0);
    EXPECT_EQ(TqTrySendValue(&c.client, VxImmediate(5), 0, &budget), 0);
    int error = -1;
    data_any* next = TqReadDelivered(c.server.get(), &error, VxLimits());
    EXPECT_EQ(error, 0);
    EXPECT_EQ(next, VxImmediate(5));
}

TEST(Framing, FrameNotCompleteInTimeEndsTheRead) {
    TqReadPolicy policy;
    policy.frameMilliseconds = 100;
    Connection c;
    // Only two of the four payload bytes are sent and the peer stays open, so nothing but the time
    // limit can end the read.
    ASSERT_TRUE(SendAll(c.client, Hex("00 00 00 04 28 08")));
    auto start = std::chrono::steady_clock::now();
    PolicyRead read = ReadWithin(c.server.get(), policy);
    // Only the lower bound is checked, so a slow machine does not make the test fail.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(read.value, nullptr);
    EXPECT_EQ(read.error, ETIMEDOUT);

    // Under the same limit a complete frame is delivered, so the time-out strikes only late ones.
    Connection quick;
    ASSERT_TRUE(SendAll(quick.client, Hex("00 00 00 04 28 08 0D 06")));
    read = ReadWithin(quick.server.get(), policy);
    EXPECT_EQ(read.error, 0);
    EXPECT_EQ(VxImmediateValue(read.value), 5);
}

// Small buffers and a send time-out of 1 ms: send calls return early with part
// of what they were offered, or fail with EAGAIN.
void MakeSendsPartial(CBasicSocket& socket) {
    // ASSERT works here because the helper returns void; a failure ends the helper, not the test
    // that called it.
    ASSERT_EQ(SetIntOption(socket, SO_SNDBUF, 4096), 0);
    ASSERT_EQ(SetTimeout(socket, SO_SNDTIMEO, 1), 0);
}

TEST(Framing, PartialSendsGoOnUntilTheWholeFrameIsOut) {
    Connection c;
    MakeSendsPartial(c.client);
    // At 4 MiB the frame is far larger than the send buffer, so it takes many sends, each going on
    // where the last one stopped.
    const std::string bytes = Pattern(7, 4 * 1024 * 1024);
    auto receiving = std::async(std::launch::async, [&] {
        std::this_thread::sleep_for(100ms);  // let the sender hit a full buffer first
        CTqData received;
        received.ReadSomeData(c.server.get());
        return BinaryOf(received);
    });
    CTqData binary(int(bytes.size()), bytes.data());
    binary.SendData(&c.client, 0);
    c.client.CloseDownSocket();  // a reader left waiting for missing bytes fails, not hangs
    // Comparing inside EXPECT_TRUE keeps a failure from printing megabytes of binary.
    EXPECT_TRUE(receiving.get() == bytes);
}

TEST(Framing, FramesFromSeveralThreadsNeverInterleave) {
    constexpr int kThreads = 4;
    constexpr int kFramesEach = 6;
    constexpr int kLength = 256 * 1024;
    Connection c;
    MakeSendsPartial(c.client);
    // Whole frames of distinct patterns, until the first frame that is not.
    auto receiveFrames = [&] {
        // A set counts distinct frames, so one that arrived twice in place of another leaves it
        // short.
        std::set<int> seeds;
        for (int i = 0; i < kThreads * kFramesEach; ++i) {
            CTqData received;
            received.ReadSomeData(c.server.get());
            std::string bytes = BinaryOf(received);
            // If two frames mixed, the length or the pattern would come out wrong. The loop then
            // stops, since the place of the next length is lost.
            if (bytes.size() != std::size_t(kLength)) break;
            int seed = static_cast<unsigned char>(bytes[0]);
            if (bytes != Pattern(seed, kLength)) break;
            seeds.insert(seed);
        }
        c.client.ForceCloseDownSocket();  // senders stop when the reader does
        return seeds;
    };
    auto receiving = std::async(std::launch::async, receiveFrames);
    std::vector<std::thread> senders;
    for (int t = 0; t < kThreads; ++t) {
        // The thread number is captured by value because the loop goes on changing t while the
        // threads run.
        senders.emplace_back([&, t] {
            for (int f = 0; f < kFramesEach; ++f) {
                // Each frame has its own seed from 0 to 23: thread 2 with frame 3 sends seed 2 * 6
                // + 3 = 15.
                std::string bytes = Pattern(t * kFramesEach + f, kLength);
                CTqData binary(kLength, bytes.data());
                binary.SendData(&c.client, 0);
            }
        });
    }
    // All senders must be done before the close below, or it would cut off frames still on their
    // way.
    for (std::thread& sender : senders) sender.join();
    c.client.CloseDownSocket();  // a reader left waiting for missing bytes fails, not hangs
    EXPECT_EQ(receiving.get().size(), std::size_t(kThreads * kFramesEach));
}

TEST(Framing, SendDataToAClosedPeerDoesNotRaiseSigpipe) {
    std::signal(SIGPIPE, SIG_DFL);
    Connection c;
    c.server.reset();
    const std::string bytes = Pattern(0, 256 * 1024);
    CTqData binary(int(bytes.size()), bytes.data());
    // The first sends may still go into the buffer; the 20 rounds, 5 MiB in all, reach the broken
    // connection. SendData returns 1 even then, so its result does not tell whether the data
    // arrived.
    for (int i = 0; i < 20; ++i) EXPECT_EQ(binary.SendData(&c.client, 0), 1);
}

TEST(Framing, AClosedSocketIsNeverRetried) {
    CBasicSocket closed;
    CTqData data(5);
    // On an open socket both errors mean "try again". A closed object leaves errno as it was, so a
    // loop that looked only at errno would retry without end.
    for (int stale : {EINTR, EAGAIN}) {
        errno = stale;
        EXPECT_EQ(data.SendData(&closed, 0), 1);
        errno = stale;
        int error = 0;
        EXPECT_EQ(ReadMessage(&closed, &error), nullptr);
        EXPECT_EQ(error, ESHUTDOWN);
    }
}

TEST(Framing, ForceCloseEndsABlockedRead) {
    Connection c;
    auto reading = std::async(std::launch::async, [&] {
        CTqData received("old");
        received.ReadSomeData(c.server.get());
        return received.IsEmpty();
    });
    // Gives the reader time to block in its call before the socket is closed under it.
    std::this_thread::sleep_for(50ms);
    c.server->ForceCloseDownSocket();
    // The woken read counts as failed, so the old value must be gone.
    EXPECT_EQ(reading.get(), 1);
}

}  // namespace
