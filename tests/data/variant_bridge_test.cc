#include "data/variant_bridge.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "data/data_access.h"
#include "listener/tree_bytes.h"
#include "platform/automation_values.h"
#include "tarquen/platform/code_page.h"
#include "tarquen/platform/safe_array.h"
#include "tarquen/platform/variant.h"
#include "tarquen/tq_data.h"
#include "value/convert.h"
#include "value/value.h"

namespace {

// Seventeen significant digits tell distinct finite doubles apart, so 1e300 shows as
// 1.0000000000000001e+300.
std::string Number(double x) {
    char text[32];
    std::snprintf(text, sizeof text, "%.17g", x);
    return text;
}

// ~ empty, 7 integer, d:2.5 double, "ab" string, b:3 binary, [..] array.
std::string Describe(data_any* v) {
    if (v == nullptr) return "~";
    if (VxIsInt(v)) return std::to_string(VxImmediateValue(v));
    if (VxIsDouble(v)) return "d:" + Number(VxAsDouble(v)->value);
    if (VxIsString(v)) return "\"" + std::string(VxAsString(v)->text) + "\"";
    if (VxIsBinary(v)) return "b:" + std::to_string(VxAsBinary(v)->length);
    std::string text = "[";
    for (int i = 0; i < VxArraySize(v); ++i) {
        text += (i > 0 ? "," : "") + Describe(VxArrayElement(v, i));
    }
    return text + "]";
}

std::string Utf8(BSTR text) {
    unsigned length = SysStringLen(text);
    if (length == 0) return "";
    // The first call, without a buffer, only measures. Passing the length means no terminator is
    // counted, so the size is exactly that of the text.
    std::string out(std::size_t(WideCharToMultiByte(CP_ACP, text, int(length), nullptr, 0)), '\0');
    WideCharToMultiByte(CP_ACP, text, int(length), out.data(), int(out.size()));
    return out;
}

// I4:1, R8:2.5, BSTR:ab, ERROR:-1; an array of VARIANTs as [..]. Anything
// else, and arrays that are not one-dimensional from 0, show as "odd".
std::string Describe(const VARIANT& v) {
    switch (v.vt) {
        case VT_I4:
            return "I4:" + std::to_string(v.i4);
        case VT_R8:
            return "R8:" + Number(v.r8);
        case VT_BSTR:
            return "BSTR:" + Utf8(v.bstr);
        case VT_ERROR:
            return "ERROR:" + std::to_string(v.error);
        case VT_ARRAY | VT_VARIANT: {
            int lower, upper;
            VARTYPE type;
            // The bounds are compared only after the calls that fill them succeed, so no unset
            // number is read.
            if (SafeArrayGetDim(v.array) != 1 || FAILED(SafeArrayGetLBound(v.array, 1, &lower)) ||
                FAILED(SafeArrayGetUBound(v.array, 1, &upper)) || lower != 0 ||
                FAILED(SafeArrayGetVartype(v.array, &type)) || type != VT_VARIANT) {
                return "odd array";
            }
            std::string text = "[";
            for (int i = 0; i <= upper; ++i) {
                // Each element is fetched as a copy, and the ScopedVariant clears it before the
                // next one. An empty array has upper bound -1, so the loop is skipped.
                ScopedVariant element;
                EXPECT_EQ(SafeArrayGetElement(v.array, &i, element.get()), S_OK);
                text += (i > 0 ? "," : "") + Describe(element.get()[0]);
            }
            return text + "]";
        }
        default:
            return "odd vt " + std::to_string(v.vt);
    }
}

data_any* Str(const char* text) {
    return VxNewString(-1, text);
}
// Writes the slots in order and passes each value on without freeing it, so the calls can nest and
// the caller owns just the outermost array. A nullptr makes an empty slot.
data_any* Array(std::initializer_list<data_any*> slots) {
    data_any* array = VxNewArray(int(slots.size()));
    int i = 0;
    for (data_any* slot : slots) array = VxWriteArray(array, i++, slot);
    return array;
}

// Takes over the value, which goes with data at the end, so a value from a table can be converted
// only once.
std::string Converted(data_any* value) {
    CTqData data;
    CTqDataAccess::Adopt(data, value);
    ScopedVariant variant;
    data.TqDataToVariant(variant.get());
    return Describe(variant.get()[0]);
}

std::string Converted(const VARIANT& variant) {
    CTqData data(123);  // replaced, and released, by the conversion
    data.VariantToTqData(variant);
    return Describe(data.GetOrnDataPtr());
}

// A server charges TqValueFormBytes to its budget before it converts: the
// tree made must not hold more.
void ExpectCountedBeforehand(const VARIANT& variant, const char* name) {
    data_any* value = TqVariantToValue(variant);
    EXPECT_LE(TqTreeBytes(value), TqValueFormBytes(variant)) << name;
    VxTaskFreeData(value);
}

TEST(VariantBridge, ValuesBecomeVariants) {
    // Empty and binary values become VT_ERROR with -1, at the top or inside an array. The
    // immediate range starts at -536870912; 600000000 lies above its other end, so VxFromInt makes
    // a double and the VARIANT is VT_R8.
    struct Case {
        const char* name;
        data_any* value;
        const char* variant;
    } cases[] = {
        {"mixed array", Array({VxFromInt(1), Str("ab"), Array({VxFromDouble(2.5)}), nullptr}),
         "[I4:1,BSTR:ab,[R8:2.5],ERROR:-1]"},
        {"empty array", VxNewArray(0), "[]"},
        {"empty value", nullptr, "ERROR:-1"},
        {"binary", VxNewBinary(3, "xyz"), "ERROR:-1"},
        {"binary in an array", Array({VxNewBinary(1, "x")}), "[ERROR:-1]"},
        {"smallest immediate", VxFromInt(VxImmediateMin), "I4:-536870912"},
        {"integer as a double block", VxFromInt(600000000), "R8:600000000"},
        {"double", VxFromDouble(-0.125), "R8:-0.125"},
        {"empty string", Str(""), "BSTR:"},
        {"non-ASCII string", Str("Grüße 東京"), "BSTR:Grüße 東京"},
    };
    for (const Case& c : cases) EXPECT_EQ(Converted(c.value), c.variant) << c.name;
}

TEST(VariantBridge, StringsBecomeExactUtf16) {
    CTqData data("Grüße, 東京 \xF0\x9F\x98\x80");
    ScopedVariant variant;
    data.TqDataToVariant(variant.get());
    ASSERT_EQ(variant->vt, VT_BSTR);
    // Compares the UTF-16 units directly, since the other tests go back through UTF-8; the last
    // character needs a surrogate pair.
    EXPECT_EQ(Utf16(variant->bstr), u"Grüße, 東京 \U0001F600");
}

VARIANT Scalar(VARTYPE vt, void (*fill)(VARIANT&)) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    fill(v);
    return v;
}

TEST(VariantBridge, ScalarVariantsBecomeValues) {
    CountedObject object;
    static CountedObject* target;
    target = &object;
    struct Case {
        const char* name;
        VARIANT variant;
        const char* value;
    } cases[] = {
        {"empty", Scalar(VT_EMPTY, [](VARIANT&) {}), "~"},
        {"null", Scalar(VT_NULL, [](VARIANT&) {}), "~"},
        {"i2 sign-extended", Scalar(VT_I2, [](VARIANT& v) { v.i2 = -2; }), "-2"},
        {"i4", Scalar(VT_I4, [](VARIANT& v) { v.i4 = 42; }), "42"},
        {"i4 outside the immediate range", Scalar(VT_I4, [](VARIANT& v) { v.i4 = 0x7FFFFFFF; }),
         "d:2147483647"},
        {"r4", Scalar(VT_R4, [](VARIANT& v) { v.r4 = 2.5f; }), "d:2.5"},
        {"r8 integral", Scalar(VT_R8, [](VARIANT& v) { v.r8 = 3.0; }), "3"},
        {"r8", Scalar(VT_R8, [](VARIANT& v) { v.r8 = 3.5; }), "d:3.5"},
        {"date drops the time", Scalar(VT_DATE, [](VARIANT& v) { v.date = 36504.75; }), "36504"},
        {"date toward zero", Scalar(VT_DATE, [](VARIANT& v) { v.date = -1.5; }), "-1"},
        {"date beyond int", Scalar(VT_DATE, [](VARIANT& v) { v.date = 1e12 + 0.5; }),
         "d:1000000000000"},
        {"error", Scalar(VT_ERROR, [](VARIANT& v) { v.error = 7; }), "7"},
        {"error outside the immediate range",
         Scalar(VT_ERROR, [](VARIANT& v) { v.error = DISP_E_PARAMNOTFOUND; }), "d:-2147352572"},
        {"bool true", Scalar(VT_BOOL, [](VARIANT& v) { v.boolean = VARIANT_TRUE; }), "-1"},
        {"bool other non-zero", Scalar(VT_BOOL, [](VARIANT& v) { v.boolean = 1; }), "-1"},
        {"bool false", Scalar(VT_BOOL, [](VARIANT& v) { v.boolean = VARIANT_FALSE; }), "0"},
        {"ui1", Scalar(VT_UI1, [](VARIANT& v) { v.ui1 = 255; }), "255"},
        {"currency", Scalar(VT_CY, [](VARIANT& v) { v.cy.scaled = 10000; }), "-1"},
        {"dispatch", Scalar(VT_DISPATCH, [](VARIANT& v) { v.dispatch = target; }), "-1"},
        {"unknown", Scalar(VT_UNKNOWN, [](VARIANT& v) { v.unknown = target; }), "-1"},
        {"unnamed code", Scalar(14, [](VARIANT&) {}), "-1"},
        {"vector flag is no array", Scalar(0x1000 | VT_I4, [](VARIANT& v) { v.i4 = 1; }), "-1"},
        {"reserved flag is no array", Scalar(0x8000 | VT_I4, [](VARIANT& v) { v.i4 = 1; }), "-1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Converted(c.variant), c.value) << c.name;
        ExpectCountedBeforehand(c.variant, c.name);
    }
    EXPECT_EQ(object.references(), 1u);  // only read: no reference taken or dropped
}

TEST(VariantBridge, AutomationStringsKeepEveryCharacter) {
    // The text with a zero inside holds five units, of which only the two before the zero are
    // kept. A lone surrogate 0xD800 is no character and turns into U+FFFD, the bytes EF BF BD.
    struct Case {
        const char* name;
        std::u16string text;
        const char* value;
    } cases[] = {
        {"ascii", u"abc", "\"abc\""},
        {"latin", u"Grüße", "\"Grüße\""},
        {"cjk", u"東京の天気", "\"東京の天気\""},
        {"outside the basic plane", u"\U0001F600", "\"\xF0\x9F\x98\x80\""},
        {"stops at the first zero", std::u16string(u"ab\0cd", 5), "\"ab\""},
        {"unpaired surrogate", std::u16string(1, char16_t(0xD800)), "\"\xEF\xBF\xBD\""},
        {"empty", u"", "\"\""},
    };
    for (const Case& c : cases) {
        OwnedBstr text(NewBstr(c.text));
        VARIANT variant;
        VariantInit(&variant);
        variant.vt = VT_BSTR;
        // The VARIANT only borrows the string, which text frees, so it must not be cleared.
        variant.bstr = text.get();
        EXPECT_EQ(Converted(variant), c.value) << c.name;
        EXPECT_EQ(Utf16(text.get()), c.text) << c.name;  // the argument is only read

        CTqData assigned("old");
        assigned = text.get();
        EXPECT_EQ(Describe(assigned.GetOrnDataPtr()), c.value) << "assigned " << c.name;
    }
    // A null BSTR counts as an empty string, not as an empty value.
    VARIANT null;
    VariantInit(&null);
    null.vt = VT_BSTR;
    null.bstr = nullptr;
    EXPECT_EQ(Converted(null), "\"\"");
    CTqData assigned(5);
    assigned = static_cast<const unsigned short*>(nullptr);
    EXPECT_EQ(assigned.IsString(), 1);
    EXPECT_STREQ(assigned.GetStr(), "");
}

// A one-dimensional array of type from lower, holding elements.
template <typename Element>
SAFEARRAY* Vector(VARTYPE type, int lower, const std::vector<Element>& elements) {
    SAFEARRAYBOUND bound = {std::uint32_t(elements.size()), lower};
    SAFEARRAY* array = SafeArrayCreate(type, 1, &bound);
    for (std::size_t i = 0; i < elements.size(); ++i) {
        // Indices count from the lower bound: with lower -2, the second element goes to index -1.
        int index = lower + int(i);
        EXPECT_EQ(SafeArrayPutElement(array, &index, &elements[i]), S_OK);
    }
    return array;
}

// A VARIANT owning array as type vt; cleared by the ScopedVariant.
void Hold(ScopedVariant& variant, VARTYPE vt, SAFEARRAY* array) {
    variant->vt = vt;
    variant->array = array;
}

TEST(VariantBridge, OneDimensionalArraysOfEveryElementType) {
    OwnedBstr a(NewBstr(u"a")), cjk(NewBstr(u"東京"));
    VARIANT nested;
    VariantInit(&nested);
    nested.vt = VT_ARRAY | VT_I4;
    nested.array = Vector<std::int32_t>(VT_I4, 0, {5, 6});
    VARIANT text;
    VariantInit(&text);
    text.vt = VT_BSTR;
    // Borrowed from cjk, so only nested, which owns its array, is cleared at the end.
    text.bstr = cjk.get();
    VARIANT number;
    VariantInit(&number);
    number.vt = VT_R8;
    number.r8 = 0.5;
    // The result counts from 0 whatever the lower bound, so "i2 from 1" puts its first element in
    // slot 0. Elements are read for shorts, 32-bit integers, floats, doubles, strings and
    // VARIANTs; bytes, booleans and dates keep the length but leave each slot empty, though a lone
    // date VARIANT does convert.
    struct Case {
        const char* name;
        VARTYPE vt;
        SAFEARRAY* array;
        const char* value;
    } cases[] = {
        {"i2 from 1", VT_I2, Vector<std::int16_t>(VT_I2, 1, {-1, 2, 3}), "[-1,2,3]"},
        {"i4", VT_I4, Vector<std::int32_t>(VT_I4, -2, {7, 0x7FFFFFFF}), "[7,d:2147483647]"},
        {"r4", VT_R4, Vector<float>(VT_R4, 0, {2.5f, 3.0f}), "[d:2.5,3]"},
        {"r8", VT_R8, Vector<double>(VT_R8, 0, {-0.25, 1e300}),
         "[d:-0.25,d:1.0000000000000001e+300]"},
        {"bstr", VT_BSTR, Vector<BSTR>(VT_BSTR, 0, {a.get(), nullptr, cjk.get()}),
         "[\"a\",\"\",\"東京\"]"},
        {"variant", VT_VARIANT, Vector<VARIANT>(VT_VARIANT, 3, {number, text, nested}),
         "[d:0.5,\"東京\",[5,6]]"},
        {"no elements", VT_VARIANT, Vector<VARIANT>(VT_VARIANT, 0, {}), "[]"},
        {"ui1 gives empty slots", VT_UI1,
         Vector<std::uint8_t>(VT_UI1, 0, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}), "[~,~,~,~,~,~,~,~,~,~]"},
        {"bool gives empty slots", VT_BOOL, Vector<VARIANT_BOOL>(VT_BOOL, 0, {VARIANT_TRUE}),
         "[~]"},
        {"date gives empty slots", VT_DATE, Vector<DATE>(VT_DATE, 0, {1.0, 2.0}), "[~,~]"},
    };
    for (const Case& c : cases) {
        ScopedVariant variant;
        Hold(variant, VT_ARRAY | c.vt, c.array);
        EXPECT_EQ(Converted(variant.get()[0]), c.value) << c.name;
    }
    // The array of VARIANTs got its own copy of nested, so this one is still to be freed.
    VariantClear(&nested);
}

// A two-dimensional array of VARIANTs whose element (row, column) is the
// integer 10 * row + column, counted from the lower bounds.
SAFEARRAY* Grid(SAFEARRAYBOUND rows, SAFEARRAYBOUND columns) {
    SAFEARRAYBOUND bounds[] = {rows, columns};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 2, bounds);
    for (int i = 0; i < int(rows.elements); ++i) {
        for (int j = 0; j < int(columns.elements); ++j) {
            // In Grid({2, 1}, {3, -1}) the element for i = 1, j = 0 sits at indices 2 and -1 and
            // holds 10.
            int indices[] = {rows.lower + i, columns.lower + j};
            VARIANT element;
            VariantInit(&element);
            element.vt = VT_I4;
            element.i4 = 10 * i + j;
            EXPECT_EQ(SafeArrayPutElement(array, indices, &element), S_OK);
        }
    }
    return array;
}

TEST(VariantBridge, ArraysOfSeveralDimensions) {
    SAFEARRAYBOUND ints[] = {{3, 0}, {2, 0}};
    SAFEARRAYBOUND cube[] = {{4, 0}, {2, 1}, {3, -1}};
    // Two dimensions give an array of rows. Elements that are not VARIANTs keep the shape but stay
    // empty, as in the 3 by 2 grid of integers. With three dimensions only the first is kept, so 4
    // by 2 by 3 gives four empty slots.
    struct Case {
        const char* name;
        VARTYPE vt;
        SAFEARRAY* array;
        const char* value;
    } cases[] = {
        {"rows follow dimension 1", VT_VARIANT, Grid({3, 0}, {2, 0}), "[[0,1],[10,11],[20,21]]"},
        {"lower bounds are honoured", VT_VARIANT, Grid({2, 1}, {3, -1}), "[[0,1,2],[10,11,12]]"},
        {"no columns", VT_VARIANT, Grid({2, 0}, {0, 0}), "[[],[]]"},
        {"integers are not read as VARIANTs", VT_I4, SafeArrayCreate(VT_I4, 2, ints),
         "[[~,~],[~,~],[~,~]]"},
        {"three dimensions", VT_VARIANT, SafeArrayCreate(VT_VARIANT, 3, cube), "[~,~,~,~]"},
    };
    for (const Case& c : cases) {
        ScopedVariant variant;
        Hold(variant, VT_ARRAY | c.vt, c.array);
        EXPECT_EQ(Converted(variant.get()[0]), c.value) << c.name;
    }
}

TEST(VariantBridge, ArraysThatCannotBeReadSafely) {
    SAFEARRAYBOUND grid[] = {{1, 0}, {2, 0}};
    struct Case {
        const char* name;
        VARTYPE vt;
        SAFEARRAY* array;
        const char* value;
    } cases[] = {
        {"no array", VT_ARRAY | VT_VARIANT, nullptr, "~"},
        // An array whose own type differs is not read: its elements are
        // smaller than the VARIANT's type says (the address sanitizer would
        // report the read), or are not strings.
        {"variants over shorts", VT_ARRAY | VT_VARIANT, Vector<std::int16_t>(VT_I2, 0, {1, 2}),
         "[~,~]"},
        {"doubles over bytes", VT_ARRAY | VT_R8, Vector<std::uint8_t>(VT_UI1, 0, {1, 2, 3}),
         "[0,0,0]"},
        {"strings over integers", VT_ARRAY | VT_BSTR, Vector<std::int32_t>(VT_I4, 0, {1}),
         "[\"\"]"},
        {"shorts over doubles", VT_ARRAY | VT_I2, Vector<double>(VT_R8, 0, {1.5}), "[0]"},
        {"a grid of variants over integers", VT_ARRAY | VT_VARIANT, SafeArrayCreate(VT_I4, 2, grid),
         "[[~,~]]"},
    };
    for (const Case& c : cases) {
        ScopedVariant variant;
        Hold(variant, c.vt, c.array);
        EXPECT_EQ(Converted(variant.get()[0]), c.value) << c.name;
        ExpectCountedBeforehand(variant.get()[0], c.name);
    }
}

TEST(VariantBridge, ReferencesAreFollowedOnce) {
    std::int32_t number = 42;
    OwnedBstr text(NewBstr(u"Grüße"));
    // A reference to a string points at a variable holding the BSTR, not at its characters, hence
    // this slot; the array is passed by its variable's address in the same way.
    BSTR textSlot = text.get();
    SAFEARRAY* array = Vector<std::int32_t>(VT_I4, 0, {1, 2});
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_R8;
    inner.r8 = 2.5;
    VARIANT toInner;
    VariantInit(&toInner);
    toInner.vt = VT_BYREF | VT_VARIANT;
    toInner.byref = &inner;
    // One step is followed and no more, so toInner, itself a reference, gives an empty value when
    // it is referred to, while inner gives 2.5.
    struct Case {
        const char* name;
        VARTYPE vt;
        void* target;
        const char* value;
    } cases[] = {
        {"integer", VT_BYREF | VT_I4, &number, "42"},
        {"string", VT_BYREF | VT_BSTR, &textSlot, "\"Grüße\""},
        {"array", VT_BYREF | VT_ARRAY | VT_I4, &array, "[1,2]"},
        {"variant", VT_BYREF | VT_VARIANT, &inner, "d:2.5"},
        {"null reference", VT_BYREF | VT_I4, nullptr, "~"},
        {"reference to a reference", VT_BYREF | VT_VARIANT, &toInner, "~"},
        {"reference to nothing", VT_BYREF | VT_EMPTY, &number, "~"},
    };
    for (const Case& c : cases) {
        // References own nothing, so the VARIANT is not cleared and the array is destroyed by hand
        // after the loop.
        VARIANT reference;
        VariantInit(&reference);
        reference.vt = c.vt;
        reference.byref = c.target;
        EXPECT_EQ(Converted(reference), c.value) << c.name;
    }
    SafeArrayDestroy(array);
}

TEST(VariantBridge, ValuesWithAFormRoundTrip) {
    // Empty and binary values are left out since they do not come back: both become VT_ERROR with
    // -1, which reads back as the integer -1.
    data_any* values[] = {
        VxFromInt(7),
        VxFromInt(VxImmediateMax),
        VxFromInt(VxImmediateMin),
        VxFromInt(600000000),
        VxFromInt(-2147483647 - 1),
        VxFromDouble(2.5),
        VxFromDouble(-1e-300),
        VxFromDouble(std::nan("")),
        Str(""),
        Str("abc"),
        Str("Grüße"),
        Str("東京の天気 \xF0\x9F\x98\x80"),
        VxNewArray(0),
        Array({VxFromInt(1), Array({VxFromDouble(2.5), Array({Str("東京"), VxNewArray(0)})}),
               Str("Grüße")}),
    };
    for (data_any* value : values) {
        CTqData original;
        CTqDataAccess::Adopt(original, value);
        // Comparing descriptions instead of numbers lets NaN match itself.
        std::string before = Describe(original.GetOrnDataPtr());
        ScopedVariant variant;
        original.TqDataToVariant(variant.get());
        EXPECT_EQ(Describe(original.GetOrnDataPtr()), before);  // the object is unchanged
        CTqData back;
        back.VariantToTqData(variant.get()[0]);
        EXPECT_EQ(Describe(back.GetOrnDataPtr()), before);
    }
}

// levels arrays nested in one another around the integer 1.
data_any* Nested(int levels) {
    data_any* value = VxFromInt(1);
    // Each pass wraps the value once more, so two levels give [[1]].
    for (int i = 0; i < levels; ++i) value = Array({value});
    return value;
}

TEST(VariantBridge, DeepTreesConvertUpToTheLimitAndAreRefusedBeyondIt) {
    CTqData deepest;
    // VxMaxDepth itself is still allowed; the refusal starts one level above it.
    CTqDataAccess::Adopt(deepest, Nested(VxMaxDepth));
    ScopedVariant variant;
    deepest.TqDataToVariant(variant.get());
    ASSERT_EQ(variant->vt, VT_ARRAY | VT_VARIANT);
    CTqData back;
    back.VariantToTqData(variant.get()[0]);
    data_any* inner = back.GetOrnDataPtr();
    for (int level = 0; level < VxMaxDepth; ++level) {
        ASSERT_EQ(VxArraySize(inner), 1) << level;
        inner = VxArrayElement(inner, 0);
    }
    EXPECT_EQ(Describe(inner), "1");

    CTqData tooDeep;
    CTqDataAccess::Adopt(tooDeep, Nested(VxMaxDepth + 1));
    ScopedVariant refused;
    tooDeep.TqDataToVariant(refused.get());
    // The whole tree is refused, not cut off at the limit.
    EXPECT_EQ(Describe(refused.get()[0]), "ERROR:-1");

    // One more level around the deepest VARIANT, moved into place.
    SAFEARRAYBOUND one = {1, 0};
    ScopedVariant wrapper;
    Hold(wrapper, VT_ARRAY | VT_VARIANT, SafeArrayCreate(VT_VARIANT, 1, &one));
    VARIANT* slot;
    ASSERT_EQ(SafeArrayAccessData(wrapper->array, reinterpret_cast<void**>(&slot)), S_OK);
    *slot = variant.get()[0];
    // The struct assignment above moved ownership of the array into the slot; resetting the source
    // with VariantInit, which frees nothing, keeps the two ScopedVariants from releasing the same
    // array.
    VariantInit(variant.get());
    // A locked array cannot be destroyed, so the lock taken by SafeArrayAccessData must go before
    // wrapper is cleared.
    SafeArrayUnaccessData(wrapper->array);
    // Starting from 5 shows that a refusal empties the object instead of leaving the old value.
    CTqData refusedBack(5);
    refusedBack.VariantToTqData(wrapper.get()[0]);
    EXPECT_EQ(refusedBack.IsEmpty(), 1);
}

}  // namespace
