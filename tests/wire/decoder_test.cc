#include "wire/decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "value_text.h"
#include "wire_vectors.h"

namespace {

struct DecodeCase {
    std::string hex;
    std::string value;
};

// The shared vectors' "decode" examples.
const std::vector<DecodeCase>& DecodeCases() {
    static const std::vector<DecodeCase> cases = [] {
        std::vector<DecodeCase> all;
        for (const auto& [group, c] : VectorCases(WireVectors().at("decode"))) {
            all.push_back({VectorText(c[0]), VectorText(c[1])});
        }
        return all;
    }();
    return cases;
}

TEST(Decoder, ReadsEachValueByteForByte) {
    for (const DecodeCase& c : DecodeCases()) {
        std::string payload = BytesFromHex(c.hex.c_str());
        data_any* v = VxDecodeMessage(payload.data(), int(payload.size()));
        EXPECT_EQ(DescribeValue(v), c.value) << c.hex;
        VxTaskFreeData(v);
    }
}

// Run counts are taken from the payload in place: each empty slot a pair
// stands for lowers its count, and the last one steps past it.
TEST(Decoder, RunPairsCountDownInThePayload) {
    // [payload, value, payload after decoding]: a run longer than the
    // outermost array is left with what it did not fill, and at top level a
    // pair stands for one empty value.
    for (const auto& [group, c] : VectorCases(WireVectors().at("run_pairs_count_down"))) {
        std::string hex = VectorText(c[0]);
        std::string payload = BytesFromHex(hex.c_str());
        data_any* v = VxDecodeMessage(payload.data(), int(payload.size()));
        EXPECT_EQ(DescribeValue(v), VectorText(c[1])) << hex;
        EXPECT_EQ(HexFromBytes(payload), VectorText(c[2])) << hex;
        VxTaskFreeData(v);
    }
}

TEST(Decoder, CursorReadersStopAtTheEnd) {
    std::string payload = BytesFromHex("01 02 03 04 05");
    VxReadCursor cursor = VxMakeCursor(payload.data(), int(payload.size()), VxLimits());
    int n = 0;
    ASSERT_EQ(VxGetInt32(&cursor, &n), 1);
    EXPECT_EQ(n, 0x01020304);
    EXPECT_EQ(VxGetInt32(&cursor, &n), 0);
    EXPECT_TRUE(cursor.failed);
    EXPECT_EQ(cursor.position, 4);
    EXPECT_EQ(VxGetByte(&cursor), -1) << "a failed cursor reads nothing more";

    cursor = VxMakeCursor(payload.data(), int(payload.size()), VxLimits());
    char copy[5];
    EXPECT_EQ(VxGetBytes(&cursor, copy, 5), 1);
    EXPECT_EQ(VxGetByte(&cursor), -1);
    cursor = VxMakeCursor(payload.data(), int(payload.size()), VxLimits());
    EXPECT_EQ(VxGetBytes(&cursor, copy, -1), 0);
    EXPECT_EQ(VxDecodeValue(&cursor), nullptr);
}

TEST(Decoder, DecodesValuesInSequenceFromOneCursor) {
    std::string payload = BytesFromHex("09 22 02 61 62 2A 02 0A");
    VxReadCursor cursor = VxMakeCursor(payload.data(), int(payload.size()), VxLimits());
    std::vector<std::string> values;
    while (cursor.position < cursor.end) {
        data_any* v = VxDecodeValue(&cursor);
        values.push_back(DescribeValue(v));
        VxTaskFreeData(v);
    }
    EXPECT_FALSE(cursor.failed);
    EXPECT_EQ(values, (std::vector<std::string>{"1", "\"ab\"", "~", "~", "2"}));
}

// The destination has the binary's bytes, the scratch bytes after them, and
// here a guard that must stay as it was.
TEST(UnpackBinary, RefusesPairsThatPassTheEnd) {
    // [pairs, length, the binary's bytes, or null when refused].
    for (const auto& [group, c] : VectorCases(WireVectors().at("unpack_pairs"))) {
        std::string hex = VectorText(c[0]);
        std::string pairs = BytesFromHex(hex.c_str());
        int length = c[1].get<int>();
        int result = c[2].is_null() ? 0 : 1;
        std::vector<char> out(std::size_t(length + VxBinaryScratchBytes + 8), 'x');
        EXPECT_EQ(VxUnpackBinary(pairs.data(), out.data(), int(pairs.size()), length), result)
            << hex;
        if (result == 1) {
            EXPECT_EQ(std::string(out.data(), std::size_t(length)),
                      BytesFromHex(VectorText(c[2]).c_str()))
                << hex;
        }
        EXPECT_EQ(std::string(out.end() - 8, out.end()), std::string(8, 'x'))
            << hex << ": written past the scratch bytes";
    }
}

}  // namespace
