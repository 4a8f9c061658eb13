/*
 * Checks the conversion between JSON text and CTqData in both directions. Accepted texts go
 * through ParseJsonValue and back through FormatJsonValue, nested values are read through the
 * array accessors, and refused texts must give a telling error while the target keeps its value. A
 * last group starts from values built directly, for which JSON has no form of its own.
 */
#include "json_value.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

enum class Kind { Empty, Int, Double, String, Binary, Array };

// Array is what remains when the five other tests fail; no call asks for it directly, so a value
// of some further kind would also be reported as Array.
Kind KindOf(CTqData& v) {
    if (v.IsEmpty()) return Kind::Empty;
    if (v.IsInt()) return Kind::Int;
    if (v.IsDouble()) return Kind::Double;
    if (v.IsString()) return Kind::String;
    if (v.IsBinary()) return Kind::Binary;
    return Kind::Array;
}

TEST(JsonValue, ReadsEveryKindAndPrintsItBack) {
    struct Case {
        const char* json;
        Kind kind;
        const char* printed;  // null: printed as json
    };
    // The immediate range checked here runs from -536870912 to 536870911, that is -2^29 to 2^29 -
    // 1. Entries with a printed form of their own show what is normalised: 2.0 becomes the integer
    // 2, hex digits turn lower case and spaces go.
    const Case cases[] = {
        {"null", Kind::Empty, nullptr},
        {"0", Kind::Int, nullptr},
        {"-536870912", Kind::Int, nullptr},
        {"536870911", Kind::Int, nullptr},
        // Beyond the immediate range a number is a double, printed as written.
        {"536870912", Kind::Double, nullptr},
        {"-2147483648", Kind::Double, nullptr},
        {"4294967296", Kind::Double, nullptr},
        {"2.5", Kind::Double, nullptr},
        {"-0.125", Kind::Double, nullptr},
        {"1e300", Kind::Double, "1e+300"},
        {"2.0", Kind::Int, "2"},
        {"\"text\"", Kind::String, nullptr},
        {"\"\"", Kind::String, nullptr},
        {"\"caf\\u00e9 \\\"q\\\"\"", Kind::String, "\"café \\\"q\\\"\""},
        {"{\"binary\": \"\"}", Kind::Binary, "{\"binary\":\"\"}"},
        {"{\"binary\": \"00ff10AB\"}", Kind::Binary, "{\"binary\":\"00ff10ab\"}"},
        {"[]", Kind::Array, nullptr},
        {"[null,null]", Kind::Array, nullptr},
        {"[1,[2,[3,null,{\"binary\":\"7f\"}]],\"x\",[]]", Kind::Array, nullptr},
        {" [ 1 , 2.5 ] ", Kind::Array, "[1,2.5]"},
    };
    for (const Case& c : cases) {
        CTqData value;
        std::string error;
        // Stops the test at the first refusal, because the checks below need a parsed value.
        ASSERT_TRUE(ParseJsonValue(c.json, &value, &error)) << c.json << ": " << error;
        EXPECT_EQ(KindOf(value), c.kind) << c.json;
        EXPECT_EQ(FormatJsonValue(value), c.printed ? c.printed : c.json) << c.json;
    }
}

TEST(JsonValue, NestedValuesLandInTheirSlots) {
    CTqData value;
    std::string error;
    ASSERT_TRUE(ParseJsonValue("[7, null, [\"a\", {\"binary\": \"0102\"}]]", &value, &error));
    ASSERT_EQ(value.ArraySize(), 3);
    EXPECT_EQ(value.IntFromArray(0), 7);
    EXPECT_EQ(value.ArrayElementIsEmpty(1), 1);
    // GetElement hands over an object that the test must delete.
    CTqData* inner = value.GetElement(2);
    EXPECT_STREQ(inner->StrFromArray(0), "a");
    char* bytes = nullptr;
    ASSERT_EQ(inner->DataFromArray(1, &bytes), 2);
    EXPECT_EQ(bytes[0], 1);
    EXPECT_EQ(bytes[1], 2);
    delete inner;
}

TEST(JsonValue, RefusesWhatHasNoValueForm) {
    struct Case {
        std::string json;
        const char* reason;
    };
    // Each reason is only a part of the message. Positions in the text count from 1, so the x in
    // "[1, 2 x]" is character 7, while paths count from 0: [1][1] is the second element of the
    // second element.
    const Case cases[] = {
        {"", "not valid JSON"},
        {"[1,", "not valid JSON"},
        {"1x", "not valid JSON"},
        {"1e400", "a number too large for a double"},
        {"[1, 2 x]", "not valid JSON (the fault is at character 7)"},
        {"true", "true and false have no value form"},
        {"[1,[2,false]]", "at [1][1]: true and false have no value form"},
        {"{}", "objects other than {\"binary\": \"<hex>\"}"},
        {"{\"a\": 1}", "objects other than"},
        {"{\"binary\": 1}", "objects other than"},
        {"{\"binary\": \"00\", \"x\": 1}", "objects other than"},
        {"{\"binary\": \"abc\"}", "two hex digits per byte, but has 3"},
        {"{\"binary\": \"0g\"}", "hex digits 0-9, a-f and A-F only, not \"0g\""},
        {"[{\"binary\": \" 1\"}]", "at [0]: a binary holds hex digits"},
        {"\"a\\u0000b\"", "cannot hold the character \\u0000"},
        {std::string(kJsonMaxDepth + 1, '[') + std::string(kJsonMaxDepth + 1, ']'),
         "nest deeper than 1024"},
    };
    for (const Case& c : cases) {
        CTqData value(42);
        std::string error;
        EXPECT_FALSE(ParseJsonValue(c.json, &value, &error)) << c.json;
        EXPECT_NE(error.find(c.reason), std::string::npos) << c.json << " gave: " << error;
        EXPECT_EQ(error.find('\n'), std::string::npos) << error;
        EXPECT_EQ(value.GetInt(), 42) << "a refused value must leave the target alone";
    }
    // The other side of the limit: 1024 nested arrays are accepted, where 1025 were refused above.
    CTqData deepest;
    std::string error;
    EXPECT_TRUE(ParseJsonValue(std::string(kJsonMaxDepth, '[') + std::string(kJsonMaxDepth, ']'),
                               &deepest, &error))
        << error;
}

TEST(JsonValue, PrintsValuesThatJsonCannotWriteDirectly) {
    struct Case {
        CTqData value;
        const char* printed;
    };
    // The three bytes are given with their length because the first is zero, which would end a C
    // string.
    Case cases[] = {
        {CTqData(std::nan("")), "\"nan\""},    {CTqData(HUGE_VAL), "\"inf\""},
        {CTqData(-HUGE_VAL), "\"-inf\""},      {CTqData(3, "\0\1\xff"), "{\"binary\":\"0001ff\"}"},
        {CTqData("\xff"), "\"\xEF\xBF\xBD\""},  // not UTF-8: the replacement character
    };
    for (Case& c : cases) EXPECT_EQ(FormatJsonValue(c.value), c.printed);
}

}  // namespace
