#include "framing/frame_assembler.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <string>
#include <vector>

#include "frame_bytes.h"
#include "value/value.h"

namespace {

// What one Take gave: a binary's bytes, or the error of a failed read.
struct Taken {
    std::string bytes;
    int error = 0;
    std::int64_t announced = 0;
};

// Feeds stream to an assembler in pieces of pieceSize bytes and collects
// every frame, up to the first failure; each value's budget is given back.
std::vector<Taken> Assemble(const std::string& stream, int pieceSize, const TqReadPolicy& policy) {
    CTqFrameAssembler assembler(policy.budget);
    std::vector<Taken> taken;
    std::string copy = stream;  // the decoder may change the bytes where they lie
    for (std::size_t at = 0; at < copy.size(); at += std::size_t(pieceSize)) {
        char* piece = copy.data() + at;
        int size = int(std::min(copy.size() - at, std::size_t(pieceSize)));
        while (size > 0) {
            CTqFrameAssembler::COutcome outcome;
            CTqFrameAssembler::Result result = assembler.Take(&piece, &size, policy, &outcome);
            if (result == CTqFrameAssembler::Result::kNeedMore) continue;
            Taken one;
            one.announced = outcome.announced;
            if (result == CTqFrameAssembler::Result::kFailed) {
                one.error = outcome.error;
                taken.push_back(one);
                return taken;
            }
            if (outcome.value != nullptr && VxIsBinary(outcome.value)) {
                VxBinaryBlock* binary = VxAsBinary(outcome.value);
                one.bytes.assign(reinterpret_cast<const char*>(binary->bytes), binary->length);
            }
            VxTaskFreeData(outcome.value);
            if (policy.budget != nullptr) policy.budget->Give(outcome.heldBytes);
            taken.push_back(one);
        }
    }
    EXPECT_FALSE(assembler.InFrame()) << "the stream ended inside a frame";
    return taken;
}

// Frames that come in any pieces are the frames of the whole stream: frames
// smaller than a piece, across pieces, and larger than the buffer's first
// step, so that it grows.
TEST(FrameAssembler, AnyPiecesGiveTheFramesOfTheWholeStream) {
    const int lengths[] = {1, 56, 3, 200 * 1000, 10, 70 * 1000, 2};
    std::string stream;
    for (int i = 0; i < int(std::size(lengths)); ++i)
        stream += BareBinaryFrame(Pattern(i, lengths[i]));
    CTqByteBudget budget(std::int64_t(1) << 30);
    TqReadPolicy policy;
    policy.budget = &budget;
    for (int pieceSize : {1, 3, 7, 4096, 64 * 1024, int(stream.size())}) {
        SCOPED_TRACE(pieceSize);
        std::vector<Taken> taken = Assemble(stream, pieceSize, policy);
        ASSERT_EQ(taken.size(), std::size(lengths));
        for (int i = 0; i < int(std::size(lengths)); ++i) {
            EXPECT_EQ(taken[std::size_t(i)].error, 0) << "frame " << i;
            EXPECT_EQ(taken[std::size_t(i)].bytes, Pattern(i, lengths[i])) << "frame " << i;
        }
        EXPECT_EQ(budget.Held(), 0);
    }
}

// A read fails as the blocking reader's does, at the frame that fails, and
// whatever it had taken of the budget comes back.
TEST(FrameAssembler, FailuresAreTheReadersAndGiveTheBudgetBack) {
    VxLimits limits;
    limits.maxPayloadBytes = 100 * 1000;
    struct Case {
        const char* name;
        std::string bytes;
        std::int64_t budgetBytes;
        int error;
        std::int64_t announced;
    };
    const std::string good = BareBinaryFrame(Pattern(1, 20));
    const Case cases[] = {
        {"length above the limit", good + Hex("00 01 86 A1"), 1 << 30, EMSGSIZE, 100001},
        {"negative length", good + Hex("FF FF FF FF 28 08"), 1 << 30, EMSGSIZE, 0xFFFFFFFF},
        {"zero-length frame, read as a close", good + Hex("00 00 00 00"), 1 << 30, ESHUTDOWN, 0},
        {"payload that does not decode", good + Frame(Hex("28 08")), 1 << 30, EBADMSG, 2},
        {"a buffer step the budget refuses", good + BareBinaryFrame(Pattern(2, 90 * 1000)), 4096,
         ENOBUFS, 90 * 1000 + 8},
    };
    for (const Case& c : cases) {
        for (int pieceSize : {1, 1000, int(c.bytes.size())}) {
            SCOPED_TRACE(std::string(c.name) + ", pieces of " + std::to_string(pieceSize));
            CTqByteBudget budget(c.budgetBytes);
            TqReadPolicy policy;
            policy.limits = limits;
            policy.budget = &budget;
            std::vector<Taken> taken = Assemble(c.bytes, pieceSize, policy);
            ASSERT_EQ(taken.size(), 2u);
            EXPECT_EQ(taken[0].bytes, Pattern(1, 20));
            EXPECT_EQ(taken[1].error, c.error);
            EXPECT_EQ(taken[1].announced, c.announced);
            EXPECT_EQ(budget.Held(), 0);
        }
    }
}

// A frame that has begun holds its buffer until the assembler goes.
TEST(FrameAssembler, AFrameCutShortGivesItsBufferBackWithTheAssembler) {
    CTqByteBudget budget(std::int64_t(1) << 30);
    TqReadPolicy policy;
    policy.budget = &budget;
    std::string partial = BareBinaryFrame(Pattern(5, 300 * 1000)).substr(0, 150 * 1000);
    {
        CTqFrameAssembler assembler(&budget);
        char* piece = partial.data();
        int size = int(partial.size());
        CTqFrameAssembler::COutcome outcome;
        EXPECT_EQ(assembler.Take(&piece, &size, policy, &outcome),
                  CTqFrameAssembler::Result::kNeedMore);
        EXPECT_TRUE(assembler.InFrame());
        EXPECT_GE(budget.Held(), 150 * 1000);
    }
    EXPECT_EQ(budget.Held(), 0);
}

}  // namespace
