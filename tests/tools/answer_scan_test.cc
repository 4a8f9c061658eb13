// tqbench's reading of answers: the reply tag's sequence of the shapes that
// servers send, and a verdict on well-formedness that is the decoder's own.
#include "answer_scan.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "support/owned_value.h"
#include "value/allocator.h"
#include "value_text.h"
#include "wire/decoder.h"
#include "wire/encoder.h"

namespace {

// The payload in which the module's encoder sends the value described.
std::string PayloadOf(const std::string& described, bool compact = true) {
    Owned value(ValueFromText(described));
    char* buffer = nullptr;
    int size = VxEncodeMessage(value.v, compact ? 1 : 0, &buffer);
    std::string payload(buffer + 4, std::size_t(size - 4));
    VxFree(buffer);
    return payload;
}

// What the decoder makes of payload: false when it is malformed. The budget
// is no limit here, since the scan has no tree to apply it to.
bool DecoderAccepts(std::string payload) {
    VxLimits limits;
    limits.maxDecodedBytes = std::int64_t(1) << 40;
    VxReadCursor cursor = VxMakeCursor(payload.data(), int(payload.size()), limits);
    VxTaskFreeData(VxDecodeValue(&cursor));
    return !cursor.failed;
}

AnswerScan Scan(const std::string& payload, int* sequence) {
    return ScanAnswer(payload.data(), payload.size(), sequence);
}

const char kResponse[] = "[87,[87,[~,5],[1,[~,~,~,\"127.0.0.1\",5,\"tqbench\",1],b:0102]],~]";
const char kEchoedRequest[] = "[0,[0,[0,7],[1,~,b:0102]],~]";

TEST(AnswerScan, FindsTheSequenceInEveryShapeOfAnswer) {
    const struct {
        const char* what;
        std::string payload;
        int sequence;
    } cases[] = {
        {"the listener's response", PayloadOf(kResponse), 5},
        {"the same in the plain form", PayloadOf(kResponse, false), 5},
        {"the echo server's copy of a request", PayloadOf(kEchoedRequest), 7},
        {"the largest sequence", PayloadOf("[0,[0,[0,536870911],~],~]"), 536870911},
        {"a negative sequence", PayloadOf("[87,[87,[0,-3],~],~]"), -3},
        {"a message of another code holds its tag at element 1", PayloadOf("[3,[0,9],~]"), 9},
        {"a response inside a request", PayloadOf("[0,[87,[87,[0,11],~]],~]"), 11},
        {"runs of empty slots in the result", PayloadOf("[87,[87,[0,5],[~,~,~,~,~,~,~,1]],~]"), 5},
        // [87, ...] with 87 as the number text "87", which reads as an integer.
        {"a code sent as a number text", BytesFromHex("28 24 02 38 37 28 1D 57 27 06 0D 06 06"), 5},
        // The command [1, ~, ~] ends in a run pair of 3, whose last slot is
        // the envelope's slot 2.
        {"a run pair that fills the enclosing array",
         BytesFromHex("28 08 28 08 27 08 0D 28 09 2A 03"), 5},
        {"tag words", BytesFromHex("00 00 00 28 08 28 08 00 00 00 27 08 00 00 00 0C 06 06"), 4},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(DecoderAccepts(c.payload));
        int sequence = -1;
        EXPECT_EQ(Scan(c.payload, &sequence), AnswerScan::kAnswer);
        EXPECT_EQ(sequence, c.sequence);
    }
}

TEST(AnswerScan, AWellFormedValueOfAnotherShapeHasNoReplyTag) {
    const struct {
        const char* what;
        std::string payload;
    } cases[] = {
        {"a bare value", PayloadOf("5")},
        {"an empty message", PayloadOf("~")},
        {"a request without a tag", PayloadOf("[0,[0,~,[1,~,~]],~]")},
        {"a tag that is not an array", PayloadOf("[87,[87,5,~],~]")},
        {"a sequence that is text", PayloadOf("[87,[87,[0,\"5\"],~],~]")},
        {"a sequence that is a double", PayloadOf("[0,[0,[0,d:1.5],~],~]")},
        {"a response that is not an array", PayloadOf("[87,5,~]")},
        {"a code that is text delivers it alone", PayloadOf("[\"x\",[0,[0,5]],~]")},
        {"an empty code delivers it alone", PayloadOf("[~,[0,[0,5]],~]")},
        // Tag 1 with 2^30: outside the immediate range, a double.
        {"a sequence beyond the integers", BytesFromHex("28 08 28 08 27 08 01 40 00 00 00 06 06")},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_TRUE(DecoderAccepts(c.payload));
        int sequence = -1;
        EXPECT_EQ(Scan(c.payload, &sequence), AnswerScan::kNoReplyTag);
    }
}

TEST(AnswerScan, MalformedPayloadsAreRefusedAsTheDecoderRefusesThem) {
    const struct {
        const char* what;
        const char* hex;
    } cases[] = {
        {"nothing", ""},
        {"an array cut short", "28 08 28"},
        {"a count the bytes cannot hold", "21 FF 08"},
        {"a long array count the bytes cannot hold", "04 7F FF FF FF 08"},
        {"a negative length", "03 FF FF FF FF"},
        {"a string longer than the payload", "22 05 61 62"},
        {"a run pair without its count", "29 08 2A"},
        {"a number text above 99 characters", "24 64 31"},
        {"an odd packed length", "2B 00 00 00 01 00 00 00 03 01 41 00"},
        {"pairs that expand past the length", "2B 00 00 00 01 00 00 00 02 02 41"},
        {"a length that the pairs cannot reach", "2B 00 00 01 00 00 00 00 00"},
        {"two-byte characters cut short", "2D 02 00 41 00"},
        {"a tag word cut short", "00 00 00"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        std::string payload = BytesFromHex(c.hex);
        EXPECT_FALSE(DecoderAccepts(payload));
        int sequence = -1;
        EXPECT_EQ(Scan(payload, &sequence), AnswerScan::kMalformed);
    }
    // Arrays of one slot around a 0: 1024 deep is the most there may be.
    std::string deepest = BytesFromHex((Repeat("26 ", 1024) + "08").c_str());
    std::string deeper = BytesFromHex((Repeat("26 ", 1025) + "08").c_str());
    EXPECT_TRUE(DecoderAccepts(deepest));
    EXPECT_FALSE(DecoderAccepts(deeper));
    int sequence = -1;
    EXPECT_EQ(Scan(deepest, &sequence), AnswerScan::kNoReplyTag);
    EXPECT_EQ(Scan(deeper, &sequence), AnswerScan::kMalformed);
}

// Every cut of an answer, and thousands of answers with bytes changed, put
// in or taken out: the scan calls malformed exactly what the decoder does.
TEST(AnswerScan, AgreesWithTheDecoderOnCutAndDamagedAnswers) {
    const std::vector<std::string> answers = {
        PayloadOf(kResponse), PayloadOf(kResponse, false), PayloadOf(kEchoedRequest),
        PayloadOf("[87,[87,[0,5],[~,~,~,~,~,~,\"text of some length\",d:2.5,[1,[2,[3]]]]],~]"),
        PayloadOf("[87,[87,[0,5],[b:000000000000000000000000,b:41414141414141]],~]")};
    auto expectAgreement = [](const std::string& payload) {
        int sequence = 0;
        bool scanned = Scan(payload, &sequence) != AnswerScan::kMalformed;
        ASSERT_EQ(scanned, DecoderAccepts(payload)) << HexFromBytes(payload);
    };
    for (const std::string& answer : answers) {
        for (std::size_t cut = 0; cut <= answer.size(); ++cut) {
            expectAgreement(answer.substr(0, cut));
        }
    }
    std::mt19937 random(20261231);
    for (int round = 0; round < 20000; ++round) {
        std::string payload = answers[random() % answers.size()];
        for (int changes = 1 + int(random() % 3); changes > 0; --changes) {
            std::size_t at = random() % payload.size();
            auto byte = char(random() % 3 == 0 ? random() % 48 : random());
            switch (random() % 3) {
                case 0:
                    payload[at] = byte;
                    break;
                case 1:
                    payload.insert(at, 1, byte);
                    break;
                default:
                    if (payload.size() > 1) payload.erase(at, 1);
            }
        }
        expectAgreement(payload);
    }
}

}  // namespace
