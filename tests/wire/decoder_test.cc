#include "wire/decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "value_text.h"

namespace {

struct DecodeCase {
    const char* hex;
    std::string value;
};

const std::vector<DecodeCase>& DecodeCases() {
    static const std::vector<DecodeCase> cases = {
        // Integers.
        {"08", "0"},
        {"17", "15"},
        {"18", "-1"},
        {"19", "127"},
        {"1A", "128"},
        {"1B", "256"},
        {"1C", "255"},
        {"1D FF", "-1"},
        {"1D 80", "-128"},
        {"1D 7F", "127"},
        {"1E FF FF", "-1"},
        {"1E 80 00", "-32768"},
        {"1E 00 81", "129"},
        {"01 FF FF FF FF", "-1"},
        {"01 7F FF FF FF", "d:2147483647"},
        {"01 80 00 00 00", "d:-2147483648"},
        {"01 1F FF FF FF", "536870911"},
        // The empty value, and tags that read as empty.
        {"06", "~"},
        {"00 00 00 06", "~"},
        {"00 00 00 00", "~"},
        {"07", "~"},
        {"2E", "~"},
        {"FF", "~"},
        // A tag word's middle bytes are not looked at; bytes after the value are ignored.
        {"00 AB CD 09", "1"},
        {"09 FF FF", "1"},
        // Strings.
        {"00 00 00 02 00 00 00 00", "\"\""},
        {"00 00 00 02 00 00 00 03 61 62 00", "\"ab\""},
        {"02 00 00 00 03 61 62 7A", "\"ab\""},
        {"22 00", "\"\""},
        {"22 02 61 62", "\"ab\""},
        {"23 41", "\"A\""},
        {"1F", "\"\""},
        {"20", "\" \""},
        {"2D 02 00 41 00 42", "\"AB\""},
        {"2C 00 00 00 01 01 41", "\"A\""},
        {"2C 00 00 00 00", "\"\""},
        // Numbers from text: integral ones in range become integers.
        {"24 03 31 2E 35", "d:1.5"},
        {"24 01 37", "7"},
        {"24 03 31 65 33", "1000"},
        {"24 0A 31 30 30 30 30 30 30 30 30 30", "d:1000000000"},
        {"00 00 00 05 00 00 00 04 31 2E 35 00", "d:1.5"},
        {"00 00 00 05 00 00 00 02 37 00", "7"},
        {"00 00 00 05 00 00 00 00", "0"},
        {"24 00", "0"},
        // Arrays, run pairs and their spill into the enclosing array.
        {"25", "[]"},
        {"27 09 0A", "[1,2]"},
        {"21 05 2A 05", "[~,~,~,~,~]"},
        {"29 2A 04", "[~,~,~,~]"},
        {"04 00 00 01 00 2A 00", "[" + Repeat("~,", 255) + "~]"},
        {"28 27 2A 03 09", "[[~,~],~,1]"},
        {"27 00 00 00 2A 02", "[~,~]"},
        {"21 05 09 2A 03 0A", "[1,~,~,~,2]"},
        {"27 FF 09", "[~,1]"},
        // Binaries; packed pairs that fall short leave zeros.
        {"00 00 00 03 00 00 00 02 41 42", "b:4142"},
        {"03 00 00 00 00", "b:"},
        {"2B 00 00 00 05 00 00 00 02 03 41", "b:4141410000"},
        {"2B 00 00 00 04 00 00 00 04 00 41 04 42", "b:42424242"},
        {"2B 00 00 00 00 00 00 00 00", "b:"},
        // Both forms mixed in one message.
        {"28 1D 57 00 00 00 01 00 00 00 2A 06", "[87,42,~]"},
    };
    return cases;
}

TEST(Decoder, ReadsEachValueByteForByte) {
    for (const DecodeCase& c : DecodeCases()) {
        std::string payload = BytesFromHex(c.hex);
        data_any* v = VxDecodeMessage(payload.data(), int(payload.size()));
        EXPECT_EQ(DescribeValue(v), c.value) << c.hex;
        VxTaskFreeData(v);
    }
}

// Run counts are taken from the payload in place: each empty slot a pair
// stands for lowers its count, and the last one steps past it.
TEST(Decoder, RunPairsCountDownInThePayload) {
    struct Case {
        const char* hex;
        const char* value;
        const char* after;
    } cases[] = {
        {"21 05 2A 05", "[~,~,~,~,~]", "21 05 2A 00"},
        {"28 27 2A 03 09", "[[~,~],~,1]", "28 27 2A 00 09"},
        {"27 00 00 00 2A 02", "[~,~]", "27 00 00 00 2A 00"},
        // A run longer than the outermost array is left with what it did not fill.
        {"28 2A 05", "[~,~,~]", "28 2A 02"},
        {"21 05 2A 00", "[~,~,~,~,~]", "21 05 2A FB"},
        // At top level a pair stands for one empty value.
        {"2A 05", "~", "2A 04"},
        {"2A 01 09", "~", "2A 00 09"},
    };
    for (const Case& c : cases) {
        std::string payload = BytesFromHex(c.hex);
        data_any* v = VxDecodeMessage(payload.data(), int(payload.size()));
        EXPECT_EQ(DescribeValue(v), c.value) << c.hex;
        EXPECT_EQ(HexFromBytes(payload), c.after) << c.hex;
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
    struct Case {
        const char* pairs;
        int length;
        int result;
        std::string bytes;  // the binary's, when the result is 1
    } cases[] = {
        {"02 41 01 42", 3, 1, "AAB"},
        {"02 41 01 42", 11, 1, std::string("AAB\0\0\0\0\0\0\0\0", 11)},
        {"01 41 01 42 01 43", 3, 1, "ABC"},
        {"20 41", 40, 1, std::string(32, 'A') + std::string(8, '\0')},
        {"", 2, 1, std::string(2, '\0')},
        {"00 41", 0, 1, ""},  // a pair of no bytes at the very end
        {"02 41 00 42", 2, 1, "AA"},
        {"02 41 03 42", 4, 0, ""},
        {"FF 41", 200, 0, ""},
        {"02 41 01", 4, 0, ""},  // an odd length splits a pair
    };
    for (const Case& c : cases) {
        std::string pairs = BytesFromHex(c.pairs);
        std::vector<char> out(std::size_t(c.length + VxBinaryScratchBytes + 8), 'x');
        EXPECT_EQ(VxUnpackBinary(pairs.data(), out.data(), int(pairs.size()), c.length), c.result)
            << c.pairs;
        if (c.result == 1) {
            EXPECT_EQ(std::string(out.data(), std::size_t(c.length)), c.bytes) << c.pairs;
        }
        EXPECT_EQ(std::string(out.end() - 8, out.end()), std::string(8, 'x'))
            << c.pairs << ": written past the scratch bytes";
    }
}

}  // namespace
