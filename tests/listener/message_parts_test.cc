/*
 * Checks how one slot of a message array reads as an integer, text, array or raw value, and that
 * an unsuitable slot or message gives 0, "" or null. A table of values runs through all four
 * readers, with the fixture owning one message at a time. The last test watches the heap while
 * numbers are formatted.
 */
#include "listener/message_parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>

#include "support/heap_in_use.h"

namespace {

// [element] with element owned by the fixture's array.
class MessagePartsTest : public ::testing::Test {
  protected:
    // Frees the previous message first, so pointers from an earlier call are dead after the next
    // one.
    data_any* With(data_any* element) {
        VxTaskFreeData(m_message);
        m_message = VxWriteArray(VxNewArray(1), 0, element);
        return m_message;
    }
    void TearDown() override { VxTaskFreeData(m_message); }

    data_any* m_message = nullptr;
};

struct PartCase {
    const char* label;
    // A function, not a value: the array takes ownership, so each case needs a freshly built
    // element.
    data_any* (*make)();
    int asInt;
    const char* asText;
    bool isArray;
};

// Text converts only as a whole: "1,5" is read as 1.5 and rounds to 2, while "12abc" gives 0, not
// 12. The text reading keeps the original spelling, spaces and comma included.
const PartCase kCases[] = {
    {"empty", [] { return static_cast<data_any*>(nullptr); }, 0, "", false},
    {"integer", [] { return VxFromInt(-7); }, -7, "-7", false},
    {"double rounds half away from zero", [] { return VxFromDouble(-2.5); }, -3, "-2.5", false},
    {"numeric text with spaces", [] { return VxNewString(-1, " 41 "); }, 41, " 41 ", false},
    {"decimal comma", [] { return VxNewString(-1, "1,5"); }, 2, "1,5", false},
    {"empty text", [] { return VxNewString(-1, ""); }, 0, "", false},
    {"text that is no number", [] { return VxNewString(-1, "12abc"); }, 0, "12abc", false},
    {"binary", [] { return VxNewBinary(3, "abc"); }, 0, "", false},
    {"array", [] { return VxNewArray(2); }, 0, "", true},
};

TEST_F(MessagePartsTest, PartsOfTheWrongKindReadAsAbsent) {
    for (const PartCase& part : kCases) {
        SCOPED_TRACE(part.label);
        data_any* message = With(part.make());
        EXPECT_EQ(TqIntPart(message, 0), part.asInt);
        char scratch[VxNumberTextBytes];
        EXPECT_STREQ(TqTextPart(message, 0, scratch), part.asText);
        EXPECT_EQ(TqArrayPart(message, 0) != nullptr, part.isArray);
        // The raw reader hands back the slot's own pointer, without a copy.
        EXPECT_EQ(TqAnyPart(message, 0), VxArrayElement(message, 0));
    }
}

TEST_F(MessagePartsTest, AMessageThatIsNotAnArrayHasNoParts) {
    data_any* text = VxNewString(-1, "5");
    EXPECT_EQ(TqAnyPart(text, 0), nullptr);
    EXPECT_EQ(TqIntPart(text, 0), 0);
    char scratch[VxNumberTextBytes];
    EXPECT_STREQ(TqTextPart(text, 0, scratch), "");
    EXPECT_EQ(TqArrayPart(VxFromInt(3), 1), nullptr);
    EXPECT_EQ(TqIntPart(nullptr, 0), 0);
    VxTaskFreeData(text);
}

// Client names that are numbers are formatted into the caller's scratch: a
// million of them leave the heap as it was (texts kept for the life of the
// process would take 32 MB).
TEST_F(MessagePartsTest, NumbersReadAsTextLeaveNothingBehind) {
    data_any* message = With(VxFromInt(0));
    char scratch[VxNumberTextBytes];
    const std::int64_t before = HeapBytesInUse();
    for (int i = 0; i < 1000 * 1000; ++i) {
        // Written in place, so one array serves every round.
        VxAsArray(message)->slots[0] = VxImmediate(i);
        if (std::strcmp(TqTextPart(message, 0, scratch), std::to_string(i).c_str()) != 0) {
            FAIL() << "the text of " << i;
        }
    }
    // The margin is about one byte per number, so even a tiny block kept each round would exceed
    // it.
    EXPECT_LT(HeapBytesInUse() - before, 1024 * 1024);
    data_any* fraction = With(VxFromDouble(-2.25));
    EXPECT_STREQ(TqTextPart(fraction, 0, scratch), "-2.25");
}

}  // namespace
