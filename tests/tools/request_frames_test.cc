// tqbench's frames against the module's own codec: they decode to the hello
// and the request, and they are the bytes the module's encoder writes for
// those values (for the request, where its compact form also gives the
// sequence four bytes).
#include "request_frames.h"

#include <gtest/gtest.h>

#include <string>

#include "support/owned_value.h"
#include "value/allocator.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

namespace {

// The payload of frame, which must announce exactly the bytes after its prefix.
std::string Payload(const std::string& frame) {
    EXPECT_GE(frame.size(), 4u);
    std::string payload = frame.substr(4);
    auto byte = [&frame](int i) { return std::size_t(static_cast<unsigned char>(frame[i])); };
    EXPECT_EQ(byte(0) << 24 | byte(1) << 16 | byte(2) << 8 | byte(3), payload.size());
    return payload;
}

data_any* Decoded(const std::string& frame) {
    std::string payload = Payload(frame);
    return VxDecodeMessage(payload.data(), int(payload.size()));
}

// The frame in which the module's encoder sends value in the compact form.
std::string Encoded(data_any* value) {
    char* buffer = nullptr;
    int size = VxEncodeMessage(value, 1, &buffer);
    std::string frame(buffer, std::size_t(size));
    VxFree(buffer);
    return frame;
}

TEST(RequestFrames, HelloIsWhatTheEncoderWritesForEveryNumberAndName) {
    const int numbers[] = {1,   7,    15,   16,    -1,     127,   128,        255,
                           256, -128, -129, 32767, -32768, 40000, -536870912, 536870911};
    const std::string names[] = {
        "tqbench", "", " ", "x", std::string(255, 'n'), std::string(300, 'l')};
    for (int number : numbers) {
        for (const std::string& name : names) {
            SCOPED_TRACE(std::to_string(number) + " " + std::to_string(name.size()));
            std::string frame = HelloFrame(number, name);
            Owned value(Decoded(frame));
            EXPECT_EQ(DescribeValue(value.v),
                      "[" + std::to_string(number) + "," +
                          DescribeValue(Owned(VxNewString(int(name.size()), name.c_str())).v) +
                          ",~]");
            EXPECT_EQ(Encoded(value.v), frame);
        }
    }
}

// The description of the request with this sequence and command code; the
// data is a binary, checked apart.
std::string RequestPrefix(int sequence, const std::string& code) {
    return "[0,[0,[0," + std::to_string(sequence) + "],[" + code + ",~,b:";
}

TEST(RequestFrames, RequestDecodesWithItsSequenceCodeAndDataForAnySequence) {
    const struct {
        int code;
        const char* described;  // as the value model holds it
        int payloadBytes;
    } commands[] = {{1, "1", 64},
                    {0, "0", 0},
                    {-1, "-1", 1},
                    {200, "200", 300},
                    {70000, "70000", 5},
                    {1 << 30, "d:1073741824", 3},
                    {-2147483647 - 1, "d:-2147483648", 2}};
    const int sequences[] = {0, 1, 15, 127, 255, 32767, 32768, -40000, 536870911, -536870912};
    for (const auto& command : commands) {
        CRequestFrame request(command.code, command.payloadBytes);
        for (int sequence : sequences) {
            SCOPED_TRACE(std::to_string(command.code) + " " + std::to_string(sequence));
            std::string frame;
            request.AppendTo(sequence, &frame);
            EXPECT_EQ(frame.size(), request.Size());
            Owned value(Decoded(frame));
            std::string described = DescribeValue(value.v);
            std::string prefix = RequestPrefix(sequence, command.described);
            ASSERT_EQ(described.substr(0, prefix.size()), prefix);
            // The binary's hex digits, then "]]" and ",~]".
            EXPECT_EQ(described.size() - prefix.size(), 2u * command.payloadBytes + 5);
            bool fourBytesToo = sequence < -32768 || sequence > 32767;
            if (fourBytesToo) {
                EXPECT_EQ(Encoded(value.v), frame);
            }
        }
    }
}

TEST(RequestFrames, FramesAppendedOneAfterAnotherKeepTheirOwnSequences) {
    CRequestFrame request(5, 10);
    std::string frames = "prefix";
    for (int sequence : {3, 70000, 9}) request.AppendTo(sequence, &frames);
    ASSERT_EQ(frames.size(), 6 + 3 * request.Size());
    int expected[] = {3, 70000, 9};
    for (int i = 0; i < 3; ++i) {
        Owned value(Decoded(frames.substr(6 + std::size_t(i) * request.Size(), request.Size())));
        std::string prefix = RequestPrefix(expected[i], "5");
        EXPECT_EQ(DescribeValue(value.v).substr(0, prefix.size()), prefix);
    }
}

}  // namespace
