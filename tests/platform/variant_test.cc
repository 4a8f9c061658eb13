/*
 * Checks how variants are cleared, copied and converted. Ownership is made visible by a counted
 * object, whose references show what each variant holds, and by comparing string and array
 * pointers after a copy. The conversion tests run tables of cases through VariantChangeType, one
 * table for each target type, and for most failures also check that the destination kept its type.
 * Variants that own something are mostly ScopedVariant, which clears them at the end of the scope;
 * plain VARIANTs here own nothing or are cleared by hand.
 */
#include "tarquen/platform/variant.h"

#include <gtest/gtest.h>

#include <cmath>

#include "automation_values.h"
#include "tarquen/platform/safe_array.h"

namespace {

// Makes an array of one dimension whose indexes start at 0. The caller owns it, unless it is put
// into a variant, which then frees it when cleared.
SAFEARRAY* NewVector(VARTYPE type, unsigned count) {
    SAFEARRAYBOUND bound = {count, 0};
    return SafeArrayCreate(type, 1, &bound);
}

TEST(Variant, ClearReleasesWhatItHolds) {
    // Counts one reference from the start, the test's own. The two variants below each release one
    // when cleared, so each needs its own AddRef: the count goes from 1 to 3 and back to 1.
    CountedObject object;
    {
        ScopedVariant dispatch;
        dispatch->vt = VT_DISPATCH;
        dispatch->dispatch = &object;
        object.AddRef();
        ScopedVariant unknown;
        unknown->vt = VT_UNKNOWN;
        unknown->unknown = &object;
        object.AddRef();
        ScopedVariant text;  // the address sanitizer reports a string not freed
        text->vt = VT_BSTR;
        text->bstr = NewBstr(u"text");
    }
    EXPECT_EQ(object.references(), 1u);

    VARIANT reference;
    VariantInit(&reference);
    BSTR owner = NewBstr(u"kept");
    reference.vt = VT_BYREF | VT_BSTR;
    // byref holds the address of the BSTR variable, not the string pointer itself.
    reference.byref = &owner;
    EXPECT_EQ(VariantClear(&reference), S_OK);  // a reference owns nothing
    EXPECT_EQ(reference.vt, VT_EMPTY);
    EXPECT_EQ(Utf16(owner), u"kept");
    SysFreeString(owner);
}

TEST(Variant, BadTypesAreRefusedAndLeftAlone) {
    // VT_VARIANT is refused only when it stands alone; tests below use it with VT_BYREF and with
    // VT_ARRAY. VT_EMPTY and VT_NULL are the reverse: valid alone, but not as the element of an
    // array or the target of a reference.
    VARTYPE bad[] = {
        VT_VARIANT,         14, 0x1003, 0x8003, VT_ARRAY | VT_EMPTY, VT_ARRAY | VT_NULL,
        VT_BYREF | VT_EMPTY};
    for (VARTYPE vt : bad) {
        VARIANT variant;
        VariantInit(&variant);
        variant.vt = vt;
        VARIANT copy;
        VariantInit(&copy);
        EXPECT_EQ(VariantClear(&variant), DISP_E_BADVARTYPE) << vt;
        EXPECT_EQ(variant.vt, vt);
        EXPECT_EQ(VariantCopy(&copy, &variant), DISP_E_BADVARTYPE) << vt;
        // The destination started as VT_EMPTY, so a refused copy has put nothing into it.
        EXPECT_EQ(copy.vt, VT_EMPTY);
    }
    EXPECT_EQ(VariantClear(nullptr), E_INVALIDARG);
}

TEST(Variant, CopyIsDeepAndCountsReferences) {
    // Declared before the variants so that it is destroyed after them; they still release it when
    // they go out of scope.
    CountedObject object;
    ScopedVariant source;
    source->vt = VT_ARRAY | VT_VARIANT;
    source->array = NewVector(VT_VARIANT, 2);
    VARIANT* elements;
    ASSERT_EQ(SafeArrayAccessData(source->array, reinterpret_cast<void**>(&elements)), S_OK);
    elements[0].vt = VT_BSTR;
    elements[0].bstr = NewBstr(u"Grüße");
    elements[1].vt = VT_DISPATCH;
    elements[1].dispatch = &object;
    // The count is now 2: the test's own reference and the one held by the array element.
    object.AddRef();
    // Ends the access before the array has to be freed. While it is accessed, the copy over source
    // at the end of the test would fail with DISP_E_ARRAYISLOCKED.
    SafeArrayUnaccessData(source->array);
    {
        ScopedVariant copy;
        copy->vt = VT_BSTR;  // replaced, and freed, by the copy
        copy->bstr = NewBstr(u"old");
        ASSERT_EQ(VariantCopy(copy.get(), source.get()), S_OK);
        EXPECT_EQ(copy->vt, VT_ARRAY | VT_VARIANT);
        EXPECT_NE(copy->array, source->array);
        // The new array holds a reference of its own to the object, the third.
        EXPECT_EQ(object.references(), 3u);
        VARIANT* copied;
        ASSERT_EQ(SafeArrayAccessData(copy->array, reinterpret_cast<void**>(&copied)), S_OK);
        // A different pointer with the same text shows that the strings inside the array are
        // copied too, not just the array around them.
        EXPECT_NE(copied[0].bstr, elements[0].bstr);
        EXPECT_EQ(Utf16(copied[0].bstr), u"Grüße");
        // Without this the copy could not free its array at the end of the scope, and the count of
        // 2 expected below would not be reached.
        SafeArrayUnaccessData(copy->array);
        EXPECT_EQ(VariantCopy(copy.get(), copy.get()), S_OK);  // onto itself: no change
        EXPECT_EQ(copy->vt, VT_ARRAY | VT_VARIANT);
    }
    EXPECT_EQ(object.references(), 2u);
    ScopedVariant empty;
    // Copying an empty variant over source frees its array and with it the element's reference,
    // leaving the test's own.
    ASSERT_EQ(VariantCopy(source.get(), empty.get()), S_OK);
    EXPECT_EQ(object.references(), 1u);
}

TEST(Variant, ClearAndCopyFailWhileTheArrayIsAccessed) {
    ScopedVariant variant;
    variant->vt = VT_ARRAY | VT_I4;
    variant->array = NewVector(VT_I4, 1);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(variant->array, &data), S_OK);
    // Clearing would free memory that data still points to, so it is refused and the variant keeps
    // its type and array.
    EXPECT_EQ(VariantClear(variant.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(variant->vt, VT_ARRAY | VT_I4);
    ScopedVariant source;
    source->vt = VT_I4;
    // A copy must first clear its destination, so the locked array stops it as well, although the
    // source is a plain number.
    EXPECT_EQ(VariantCopy(variant.get(), source.get()), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(variant->vt, VT_ARRAY | VT_I4);
    // Lets the ScopedVariant free the array at the end of the test.
    SafeArrayUnaccessData(variant->array);
}

TEST(Variant, CopyIndFollowsOneReference) {
    int number = 42;
    BSTR text = NewBstr(u"東京");
    SAFEARRAY* array = NewVector(VT_I2, 3);
    VARIANT inner;
    VariantInit(&inner);
    inner.vt = VT_R8;
    inner.r8 = 2.5;
    VARIANT reference;
    VariantInit(&reference);
    // Each target is the address of a variable of the referenced type: a BSTR* for a string and a
    // SAFEARRAY** for an array.
    struct Case {
        VARTYPE vt;
        void* target;
    } cases[] = {{VT_BYREF | VT_I4, &number},
                 {VT_BYREF | VT_BSTR, &text},
                 {VT_BYREF | VT_ARRAY | VT_I2, &array},
                 {VT_BYREF | VT_VARIANT, &inner}};
    for (const Case& c : cases) {
        reference.vt = c.vt;
        reference.byref = c.target;
        ScopedVariant copy;
        ASSERT_EQ(VariantCopyInd(copy.get(), &reference), S_OK) << c.vt;
        // The copy has the type without VT_BYREF. A reference to a variant takes the type of the
        // variant it points to, here VT_R8.
        EXPECT_EQ(copy->vt, c.vt == (VT_BYREF | VT_VARIANT) ? VT_R8 : c.vt & ~VT_BYREF);
    }
    ScopedVariant copy;
    reference.vt = VT_BYREF | VT_BSTR;
    reference.byref = &text;
    ASSERT_EQ(VariantCopyInd(copy.get(), &reference), S_OK);
    EXPECT_NE(copy->bstr, text);
    EXPECT_EQ(Utf16(copy->bstr), u"東京");

    // The type is still a valid reference; the null address alone makes the call fail.
    reference.byref = nullptr;
    EXPECT_EQ(VariantCopyInd(copy.get(), &reference), E_INVALIDARG);
    VARIANT outer;
    VariantInit(&outer);
    outer.vt = VT_BYREF | VT_VARIANT;
    outer.byref = &reference;  // a reference to a reference
    // Makes the inner reference valid again, so that the nesting is the only reason for the
    // refusal. Following outer gives another reference, and only one is followed.
    reference.byref = &text;
    EXPECT_EQ(VariantCopyInd(copy.get(), &outer), E_INVALIDARG);
    EXPECT_EQ(copy->vt, VT_BSTR);  // unchanged by the failures

    // The copies above own their own string and array, so the originals are still the test's to
    // free.
    SysFreeString(text);
    SafeArrayDestroy(array);
}

TEST(Variant, ChangeTypeToI4) {
    struct Case {
        const char* name;
        VARIANT source;
        HRESULT result;
        int value;
    };
    // Returns the variant by plain structure copy, so a BSTR put in by fill is shared and not
    // duplicated.
    auto make = [](VARTYPE vt, auto fill) {
        VARIANT v;
        VariantInit(&v);
        v.vt = vt;
        fill(v);
        return v;
    };
    // The test owns these strings and the cases only borrow them. No case source is cleared, so
    // each string is freed once, after the loop.
    BSTR texts[] = {NewBstr(u" 6000 "), NewBstr(u"-2.5"), NewBstr(u"3.5"), NewBstr(u"orders"),
                    NewBstr(u""),       NewBstr(u"1e3"),  NewBstr(u"+7"),  NewBstr(u"99999999999"),
                    NewBstr(u"inf"),    NewBstr(u"12x")};
    // Halves go to the even neighbour: 2.5 gives 2, and -3.5 gives -4. Currency counts
    // ten-thousandths, so 125000 is 12.5 and gives 12. Text follows the same rounding, may have
    // blanks around it, a plus sign or an exponent, but must be a number as a whole. A number
    // beyond 32 bits, such as 3e9, is an overflow, while text that is no number, "inf" included,
    // is a type mismatch.
    Case cases[] = {
        {"empty", make(VT_EMPTY, [](VARIANT&) {}), S_OK, 0},
        {"i2", make(VT_I2, [](VARIANT& v) { v.i2 = -7; }), S_OK, -7},
        {"ui1", make(VT_UI1, [](VARIANT& v) { v.ui1 = 200; }), S_OK, 200},
        {"bool", make(VT_BOOL, [](VARIANT& v) { v.boolean = VARIANT_TRUE; }), S_OK, -1},
        {"r8 half to even", make(VT_R8, [](VARIANT& v) { v.r8 = 2.5; }), S_OK, 2},
        {"r8 half to even up", make(VT_R8, [](VARIANT& v) { v.r8 = -3.5; }), S_OK, -4},
        {"r4", make(VT_R4, [](VARIANT& v) { v.r4 = 1.75f; }), S_OK, 2},
        {"date", make(VT_DATE, [](VARIANT& v) { v.date = 36504.75; }), S_OK, 36505},
        {"currency", make(VT_CY, [](VARIANT& v) { v.cy.scaled = 125000; }), S_OK, 12},
        {"r8 too large", make(VT_R8, [](VARIANT& v) { v.r8 = 3e9; }), DISP_E_OVERFLOW, 0},
        {"r8 nan", make(VT_R8, [](VARIANT& v) { v.r8 = std::nan(""); }), DISP_E_OVERFLOW, 0},
        {"text", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[0]; }), S_OK, 6000},
        {"text -2.5", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[1]; }), S_OK, -2},
        {"text 3.5", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[2]; }), S_OK, 4},
        {"text word", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[3]; }), DISP_E_TYPEMISMATCH,
         0},
        {"text empty", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[4]; }), DISP_E_TYPEMISMATCH,
         0},
        {"text exponent", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[5]; }), S_OK, 1000},
        {"text plus", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[6]; }), S_OK, 7},
        {"text too large", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[7]; }), DISP_E_OVERFLOW,
         0},
        {"text inf", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[8]; }), DISP_E_TYPEMISMATCH, 0},
        {"text trailing junk", make(VT_BSTR, [&](VARIANT& v) { v.bstr = texts[9]; }),
         DISP_E_TYPEMISMATCH, 0},
        {"null text", make(VT_BSTR, [](VARIANT& v) { v.bstr = nullptr; }), DISP_E_TYPEMISMATCH, 0},
        {"null", make(VT_NULL, [](VARIANT&) {}), DISP_E_TYPEMISMATCH, 0},
        {"error", make(VT_ERROR, [](VARIANT& v) { v.error = 5; }), DISP_E_TYPEMISMATCH, 0},
    };
    for (Case& c : cases) {
        ScopedVariant dest;
        // A type other than the requested one, so that a failed conversion which still changed the
        // destination would show.
        dest->vt = VT_I2;  // left as it is on failure
        dest->i2 = 99;
        EXPECT_EQ(VariantChangeType(dest.get(), &c.source, VT_I4), c.result) << c.name;
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(dest->vt, VT_I4) << c.name;
            EXPECT_EQ(dest->i4, c.value) << c.name;
        } else {
            EXPECT_EQ(dest->vt, VT_I2) << c.name;
        }
    }
    for (BSTR text : texts) SysFreeString(text);
}

TEST(Variant, ChangeTypeToBstr) {
    struct Case {
        const char* name;
        VARTYPE vt;
        // Carries the value for every type; the switch below stores it in the member that belongs
        // to vt. Empty, null and error need none, as their result depends on the type alone.
        double number;
        HRESULT result;
        std::u16string text;
    } cases[] = {
        {"empty", VT_EMPTY, 0, S_OK, u""},
        {"i4", VT_I4, -123, S_OK, u"-123"},
        {"i2", VT_I2, 77, S_OK, u"77"},
        {"ui1", VT_UI1, 255, S_OK, u"255"},
        {"bool true", VT_BOOL, -1, S_OK, u"True"},
        {"bool false", VT_BOOL, 0, S_OK, u"False"},
        {"r8", VT_R8, 2.5, S_OK, u"2.5"},
        {"r8 15 digits", VT_R8, 1.0 / 3, S_OK, u"0.333333333333333"},
        {"r4 7 digits", VT_R4, 0.1, S_OK, u"0.1"},
        {"currency", VT_CY, -12.5, S_OK, u"-12.5"},
        {"whole currency", VT_CY, 3, S_OK, u"3"},
        {"null", VT_NULL, 0, DISP_E_TYPEMISMATCH, u""},
        {"error", VT_ERROR, 0, DISP_E_TYPEMISMATCH, u""},
        {"date", VT_DATE, 36504, DISP_E_TYPEMISMATCH, u""},
    };
    // A double is written with 15 significant digits and a float with 7. The digits matter for 0.1
    // as a float: its nearest value is about 0.10000000149, which 7 digits turn back into 0.1.
    // Currency drops zeros at the end, so 3 is not written as 3.0000.
    for (const Case& c : cases) {
        VARIANT source;
        VariantInit(&source);
        source.vt = c.vt;
        switch (c.vt) {
            case VT_I4:
                source.i4 = int(c.number);
                break;
            case VT_I2:
                source.i2 = std::int16_t(c.number);
                break;
            case VT_UI1:
                source.ui1 = std::uint8_t(c.number);
                break;
            case VT_BOOL:
                source.boolean = VARIANT_BOOL(c.number);
                break;
            case VT_R8:
                source.r8 = c.number;
                break;
            case VT_R4:
                source.r4 = float(c.number);
                break;
            case VT_CY:
                // Currency is stored in ten-thousandths: -12.5 becomes -125000.
                source.cy.scaled = std::int64_t(c.number * 10000);
                break;
            case VT_DATE:
                source.date = c.number;
                break;
            default:
                break;
        }
        ScopedVariant dest;
        EXPECT_EQ(VariantChangeType(dest.get(), &source, VT_BSTR), c.result) << c.name;
        if (SUCCEEDED(c.result)) {
            ASSERT_EQ(dest->vt, VT_BSTR) << c.name;
            EXPECT_EQ(Utf16(dest->bstr), c.text) << c.name;
        } else {
            // dest started out empty and must still be so after a refusal.
            EXPECT_EQ(dest->vt, VT_EMPTY) << c.name;
        }
    }
}

TEST(Variant, ChangeTypeToBool) {
    struct Case {
        const char* name;
        VARTYPE vt;
        double number;
        std::u16string text;
        HRESULT result;
        VARIANT_BOOL value;
    } cases[] = {
        {"empty", VT_EMPTY, 0, u"", S_OK, VARIANT_FALSE},
        {"i4 zero", VT_I4, 0, u"", S_OK, VARIANT_FALSE},
        {"i4 not zero", VT_I4, 2, u"", S_OK, VARIANT_TRUE},
        {"r8 fraction", VT_R8, 0.25, u"", S_OK, VARIANT_TRUE},
        {"text true", VT_BSTR, 0, u" TRUE ", S_OK, VARIANT_TRUE},
        {"text false", VT_BSTR, 0, u"False", S_OK, VARIANT_FALSE},
        {"text number", VT_BSTR, 0, u"-1", S_OK, VARIANT_TRUE},
        {"text zero", VT_BSTR, 0, u"0", S_OK, VARIANT_FALSE},
        {"text huge", VT_BSTR, 0, u"1e30", S_OK, VARIANT_TRUE},
        {"text word", VT_BSTR, 0, u"yes", DISP_E_TYPEMISMATCH, 0},
        {"null", VT_NULL, 0, u"", DISP_E_TYPEMISMATCH, 0},
    };
    for (const Case& c : cases) {
        VARIANT source;
        VariantInit(&source);
        source.vt = c.vt;
        if (c.vt == VT_I4) source.i4 = int(c.number);
        if (c.vt == VT_R8) source.r8 = c.number;
        // The source owns this string, unlike in the VT_I4 test, so it is cleared at the end of
        // each round.
        if (c.vt == VT_BSTR) source.bstr = NewBstr(c.text);
        ScopedVariant dest;
        EXPECT_EQ(VariantChangeType(dest.get(), &source, VT_BOOL), c.result) << c.name;
        if (SUCCEEDED(c.result)) {
            EXPECT_EQ(dest->vt, VT_BOOL) << c.name;
            EXPECT_EQ(dest->boolean, c.value) << c.name;
        }
        VariantClear(&source);
    }
}

TEST(Variant, ChangeTypeInPlaceAndThroughAReference) {
    ScopedVariant variant;
    variant->vt = VT_BSTR;
    variant->bstr = NewBstr(u"5994");
    // Source and destination are the same variant, so the text must be read before it is freed to
    // make room for the number.
    ASSERT_EQ(VariantChangeType(variant.get(), variant.get(), VT_I4), S_OK);
    EXPECT_EQ(variant->vt, VT_I4);
    EXPECT_EQ(variant->i4, 5994);
    ASSERT_EQ(VariantChangeType(variant.get(), variant.get(), VT_BSTR), S_OK);
    EXPECT_EQ(Utf16(variant->bstr), u"5994");

    // VT_I2 refers to 16 bits, so the variable behind byref must have exactly that size.
    std::int16_t number = 12;
    VARIANT reference;
    VariantInit(&reference);
    reference.vt = VT_BYREF | VT_I2;
    reference.byref = &number;
    ASSERT_EQ(VariantChangeType(variant.get(), &reference, VT_BSTR), S_OK);
    EXPECT_EQ(Utf16(variant->bstr), u"12");

    // Declared before the variant that holds it, so that it outlives the release. With the AddRef
    // below the count is 2.
    CountedObject counted;
    ScopedVariant object;
    object->vt = VT_DISPATCH;
    object->dispatch = &counted;
    counted.AddRef();
    EXPECT_EQ(VariantChangeType(variant.get(), object.get(), VT_BSTR), DISP_E_TYPEMISMATCH);
    EXPECT_EQ(counted.references(), 2u);  // the conversion's own copy was released
}

}  // namespace
