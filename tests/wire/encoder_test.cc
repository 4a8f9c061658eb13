#include "wire/encoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "value/allocator.h"
#include "value/allocator_test_helper.h"
#include "value_text.h"
#include "wire_vectors.h"

namespace {

// The wire form alone, without the message's length prefix.
std::string Encode(data_any* v, int compact) {
    // Sixteen bytes are too few for the longer cases, so the buffer grows along the way. Growth
    // can replace the data pointer, which is why the result is read and freed through out.data.
    VxWriteBuffer out{16, 0, static_cast<char*>(VxMalloc(16))};
    VxEncodeValue(&out, v, compact);
    std::string bytes(out.data, std::size_t(out.length));
    VxFree(out.data);
    return bytes;
}

// The value is in the notation ValueFromText reads, compact selects the form (1 compact, 0 plain),
// and hex is the whole expected output.
struct EncodeCase {
    std::string value;
    int compact;
    std::string hex;
};

// The shared vectors' "encode" examples.
const std::vector<EncodeCase>& EncodeCases() {
    static const std::vector<EncodeCase> cases = [] {
        std::vector<EncodeCase> all;
        for (const auto& [group, c] : VectorCases(WireVectors().at("encode"))) {
            all.push_back({VectorText(c[0]), c[1] == "compact" ? 1 : 0, VectorText(c[2])});
        }
        return all;
    }();
    return cases;
}

TEST(Encoder, WritesEachValueByteForByte) {
    for (const EncodeCase& c : EncodeCases()) {
        data_any* v = ValueFromText(c.value);
        // The expected hex is parsed and printed again, so that spacing in the table can't cause a
        // mismatch.
        EXPECT_EQ(HexFromBytes(Encode(v, c.compact)), HexFromBytes(BytesFromHex(c.hex.c_str())))
            << c.value << (c.compact ? " compact" : " plain");
        VxTaskFreeData(v);
    }
}

// An entry block yields no bytes and no fatal error here, whereas copying or freeing one stops the
// process.
TEST(Encoder, BlocksWithoutAWireFormWriteNothing) {
    // Aligned like a heap block, so that the low bits of its address are clear and it can't be
    // taken for an immediate. It lives on the stack and must not be freed.
    alignas(8) std::uint16_t entry[8] = {VxKindEntry};
    EXPECT_EQ(Encode(reinterpret_cast<data_any*>(entry), 1), "");
    EXPECT_EQ(Encode(reinterpret_cast<data_any*>(entry), 0), "");
}

TEST(Encoder, MessageStartsWithThePayloadLength) {
    char* buffer = nullptr;
    // The returned length counts the four prefix bytes, but the prefix itself doesn't: 5 in all,
    // with 1 in the prefix.
    ASSERT_EQ(VxEncodeMessage(VxFromInt(5), 1, &buffer), 5);
    EXPECT_EQ(HexFromBytes(std::string(buffer, 5)), "00 00 00 01 0D");
    VxFree(buffer);

    data_any* text = VxNewString(-1, std::string(70000, 'x').c_str());
    int length = VxEncodeMessage(text, 1, &buffer);
    // Prefix, then tag and 32-bit count, text, terminator. The count is 70001 (0x11171) and the
    // prefix 70006 (0x11176), five more for the tag and count.
    ASSERT_EQ(length, 4 + 5 + 70000 + 1);
    EXPECT_EQ(HexFromBytes(std::string(buffer, 9)), "00 01 11 76 02 00 01 11 71");
    VxFree(buffer);
    VxTaskFreeData(text);
}

// A message of up to 1000 bytes, prefix included, keeps its first buffer; a
// longer one grows it to 2000, one longer than 2000 to 4000. The messages end
// in each kind of value, so that every writer's reservation is what it writes.
TEST(Encoder, MessageBufferGrowsOnlyWhenTheMessageOutgrowsIt) {
    const std::string lasts[] = {"~",
                                 "7",
                                 "-100",
                                 "1000",
                                 "100000",
                                 "d:0.5",
                                 "d:-1.2345678901234567e-300",
                                 "\"\"",
                                 "\" \"",
                                 "\"a\"",
                                 "\"abc\"",
                                 "[]",
                                 "[1,2,3,4,5]",
                                 "[1,~,~,~,~]",
                                 "b:",
                                 "b:41414141",
                                 "b:4142",
                                 "b:" + Repeat("0102", 20)};
    // Each capacity is tried exactly full and one byte over, so a writer that reserves even one
    // byte more than it writes grows the buffer too early and fails.
    struct Size {
        int message;
        int buffer;
    } sizes[] = {{1000, 1000}, {1001, 2000}, {2000, 2000}, {2001, 4000}};
    for (int compact : {1, 0}) {
        for (const std::string& last : lasts) {
            for (const Size& size : sizes) {
                // A long string first, sized so that the message has the size wanted.
                int filler = 500;
                char* buffer = nullptr;
                int length = 0;
                // The first pass measures, the second hits the target. In compact form with "~"
                // last, 500 filler bytes give a message of 512, so 488 are added and the next one
                // is 1000. This relies on one filler byte adding one message byte, which holds as
                // long as the string stays above 255 characters.
                for (int attempt = 0; attempt < 2; ++attempt) {
                    // Null on the first pass; on the second, the buffer of the measuring pass.
                    VxFree(buffer);
                    data_any* v =
                        ValueFromText("[\"" + std::string(filler, 'x') + "\"," + last + "]");
                    length = VxEncodeMessage(v, compact, &buffer);
                    VxTaskFreeData(v);
                    filler += size.message - length;
                }
                ASSERT_EQ(length, size.message) << last;
                // Looks at the size of the allocation itself, since the returned length doesn't
                // reveal whether the buffer grew.
                EXPECT_EQ(VxAllocatorTestHelper::BlockBytes(buffer), size.buffer)
                    << "a message of " << length << " bytes ending in " << last
                    << (compact ? " (compact)" : " (plain)");
                VxFree(buffer);
            }
        }
    }
}

// Requests of more than 1 MiB fail, so a buffer can grow to 1,024,000 bytes
// and no further. Whichever writer meets the shortage, the tolerant encoding
// gives -1 and keeps nothing; with memory again it writes what
// VxEncodeMessage writes.
TEST(Encoder, TryEncodeGivesMinusOneWhenTheMessageCannotBeMade) {
    // Runs of two: the pairs take as many bytes as the binary, so it packs.
    std::string runs(600000, '\0');
    for (std::size_t i = 0; i < runs.size(); ++i) runs[i] = char(i / 2);
    std::string unpackable(2 << 20, '\0');
    for (std::size_t i = 0; i < unpackable.size(); ++i) unpackable[i] = char(i * 7 + i / 251);
    data_any* packedAfterText =
        VxWriteArray(VxWriteArrayText(VxNewArray(2), 0, std::string(600000, 'x').c_str()), 1,
                     VxNewBinary(int(runs.size()), runs.data()));
    auto many = [](int count, int n) {
        data_any* array = VxNewArray(count);
        for (int i = 0; i < count; ++i) VxAsArray(array)->slots[i] = VxImmediate(n);
        return array;
    };
    struct Case {
        const char* what;
        data_any* value;
        int compact;
    };
    const Case cases[] = {
        {"long string", VxNewString(-1, std::string(2 << 20, 'x').c_str()), 1},
        {"long string, plain form", VxNewString(-1, std::string(2 << 20, 'x').c_str()), 0},
        {"binary packed aside", VxNewBinary(int(unpackable.size()), unpackable.data()), 1},
        {"packed aside, then the buffer cannot grow", packedAfterText, 1},
        {"many small values", many(300000, 100000), 1},
        {"many small values, plain form", many(150000, 1), 0},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.what);
        char kept = 0;
        char* buffer = &kept;
        VxAllocatorTestHelper::FailSystemRequestsOver(1 << 20);
        EXPECT_EQ(VxTryEncodeMessage(test.value, test.compact, &buffer), -1);
        VxAllocatorTestHelper::FailSystemRequestsOver(SIZE_MAX);
        EXPECT_EQ(buffer, &kept);
        char* expected = nullptr;
        int length = VxEncodeMessage(test.value, test.compact, &expected);
        ASSERT_EQ(VxTryEncodeMessage(test.value, test.compact, &buffer), length);
        EXPECT_EQ(std::memcmp(buffer, expected, std::size_t(length)), 0);
        VxFree(buffer);
        VxFree(expected);
        VxTaskFreeData(test.value);
    }
}

TEST(WriteBuffer, DoublesItsCapacityOnlyWhenFull) {
    // Starts with 4 bytes counted as used, as after a length prefix, so 996 more fill it exactly
    // without growth. The next byte doubles it, 999 more fill 2000, and the four-byte integer then
    // forces 4000.
    VxWriteBuffer out{1000, 4, static_cast<char*>(VxMalloc(1000))};
    std::string bytes(3000, 'z');
    VxPutBytes(&out, bytes.data(), 996);
    EXPECT_EQ(out.capacity, 1000);
    VxPutByte(&out, 'a');
    EXPECT_EQ(out.capacity, 2000);
    VxPutBytes(&out, bytes.data(), 999);
    EXPECT_EQ(out.capacity, 2000);
    VxPutInt32(&out, 0x01020304);
    EXPECT_EQ(out.capacity, 4000);
    EXPECT_EQ(out.length, 2004);
    // These two bytes straddle the old end at 1000: the last one written before the growth and the
    // first after it. Both must have survived the move.
    EXPECT_EQ(HexFromBytes(std::string(out.data + 999, 2)), "7A 61");
    EXPECT_EQ(HexFromBytes(std::string(out.data + 2000, 4)), "01 02 03 04");
    VxFree(out.data);
}

TEST(WriteBuffer, TextWriters) {
    // A capacity of one makes the buffer grow in the middle of these writes. Short text has a
    // one-byte count and no terminator; long text has a four-byte count that includes its
    // terminator, so "cd" counts 3 and "" counts 1.
    VxWriteBuffer out{1, 0, static_cast<char*>(VxMalloc(1))};
    VxPutShortText(&out, "ab");
    VxPutLongText(&out, "cd");
    VxPutLongText(&out, "");
    EXPECT_EQ(HexFromBytes(std::string(out.data, std::size_t(out.length))),
              "02 61 62 00 00 00 03 63 64 00 00 00 00 01 00");
    VxFree(out.data);
}

// The pairs as a plain walk over the bytes makes them.
std::string ReferencePairs(const std::string& bytes) {
    std::string pairs;
    // Each step emits a count and a byte, then skips the run. Runs are cut at 127, so 300 equal
    // bytes become pairs of 127, 127 and 46.
    for (std::size_t i = 0; i < bytes.size();) {
        std::size_t run = 1;
        while (i + run < bytes.size() && run < 127 && bytes[i + run] == bytes[i]) ++run;
        pairs += char(run);
        pairs += bytes[i];
        i += run;
    }
    return pairs;
}

TEST(PackBinary, MatchesAPlainWalkOnMixedData) {
    // A fixed seed repeats the same draws on each run, so a failing round number can be
    // reproduced.
    std::mt19937 random(7);
    for (int round = 0; round < 3000; ++round) {
        int length = int(random() % 5000);
        // Runs of up to 300 bytes go well past the 127 limit, which exercises the splitting of
        // long runs.
        int most_run = 1 + int(random() % 300);
        // With three byte values, neighbouring chunks often join into longer runs; with 256 they
        // seldom do.
        unsigned alphabet = round % 2 == 0 ? 3 : 256;
        std::string bytes;
        while (int(bytes.size()) < length) {
            bytes.append(std::size_t(1 + random() % most_run), char(random() % alphabet));
        }
        // The last chunk may overshoot, so the excess is trimmed. A length of 0 is possible too,
        // and then there are no pairs.
        bytes.resize(std::size_t(length));
        data_any* binary = VxNewBinary(length, bytes.data());
        std::string expected = ReferencePairs(bytes);
        char* packed = nullptr;
        int packed_length = -1;
        int packs = VxPackBinary(binary, &packed, &packed_length);
        // Packing must succeed exactly when the pairs are no longer than the data, equality
        // included. An empty binary therefore packs, to nothing.
        ASSERT_EQ(packs, expected.size() <= bytes.size() ? 1 : 0) << round;
        if (packs) {
            EXPECT_EQ(std::string(packed, std::size_t(packed_length)), expected) << round;
            VxFree(packed);
        }
        VxTaskFreeData(binary);
    }
}

}  // namespace
