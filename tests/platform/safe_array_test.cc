/*
 * Checks the SAFEARRAY functions: element sizes and layout, bounds, index checks, ownership of
 * elements, deep copies and locking. The tests create an array, put elements in by index and then
 * look at them through SafeArrayGetElement or directly in the data block. Ownership is followed by
 * comparing string pointers and by the reference count of a CountedObject. An array can be
 * destroyed only when each SafeArrayAccessData has been matched by SafeArrayUnaccessData.
 */
#include "tarquen/platform/safe_array.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <cstring>
#include <vector>

#include "automation_values.h"

namespace {

// Destroys the array at the end of its scope and fails the test if that is refused, for example
// because a lock was left on it.
struct ArrayDestroy {
    void operator()(SAFEARRAY* array) const { EXPECT_EQ(SafeArrayDestroy(array), S_OK); }
};
using OwnedArray = std::unique_ptr<SAFEARRAY, ArrayDestroy>;

// Stores one element at index 1 of an array of two and finds the element size from where its bytes
// appear.
TEST(SafeArray, ElementSizesFollowTheirTypes) {
    struct Case {
        VARTYPE type;
        std::size_t size;
    } cases[] = {{VT_UI1, 1},      {VT_I2, 2},      {VT_BOOL, 2},    {VT_I4, 4},   {VT_R4, 4},
                 {VT_ERROR, 4},    {VT_R8, 8},      {VT_CY, 8},      {VT_DATE, 8}, {VT_BSTR, 8},
                 {VT_DISPATCH, 8}, {VT_UNKNOWN, 8}, {VT_VARIANT, 16}};
    CountedObject object;
    OwnedBstr text(NewBstr(u"x"));
    for (const Case& c : cases) {
        SAFEARRAYBOUND bound = {2, 0};
        OwnedArray array(SafeArrayCreate(c.type, 1, &bound));
        ASSERT_NE(array, nullptr) << c.type;
        // A non-zero element of the type, stored at index 1.
        alignas(VARIANT) unsigned char element[16];
        // Bytes of 1 will do for plain numbers. Strings, interface pointers and variants are
        // copied by the array when put, so the lines below replace the pattern with real ones.
        std::memset(element, 1, sizeof element);
        // Takes the BSTR from the bytes of the owner itself, which requires OwnedBstr to hold its
        // pointer at the start.
        if (c.type == VT_BSTR) std::memcpy(element, &text, sizeof(BSTR));
        IDispatch* pointer = &object;
        if (c.type == VT_DISPATCH || c.type == VT_UNKNOWN) std::memcpy(element, &pointer, 8);
        VARIANT number = {};
        // The number is 0, but the type field is not, so the stored variant still differs from a
        // zeroed one.
        number.vt = VT_I4;
        if (c.type == VT_VARIANT) std::memcpy(element, &number, sizeof number);
        int second[] = {1};
        ASSERT_EQ(SafeArrayPutElement(array.get(), second, element), S_OK) << c.type;
        // In the data, element 0 is all zero and element 1 starts size bytes in;
        // the data block is exactly two elements long (the address sanitizer
        // catches reading past it).
        unsigned char* data;
        ASSERT_EQ(SafeArrayAccessData(array.get(), reinterpret_cast<void**>(&data)), S_OK);
        std::vector<unsigned char> zeros(c.size, 0);
        EXPECT_EQ(std::vector<unsigned char>(data, data + c.size), zeros) << c.type;
        // With a size of 4, bytes 0 to 3 must be zero and bytes 4 to 7 must not. An element stored
        // at too small an offset would spoil the first check.
        EXPECT_NE(std::vector<unsigned char>(data + c.size, data + 2 * c.size), zeros) << c.type;
        SafeArrayUnaccessData(array.get());
        VARTYPE type;
        EXPECT_EQ(SafeArrayGetVartype(array.get(), &type), S_OK);
        EXPECT_EQ(type, c.type);
    }
    // The arrays holding the object were destroyed at the end of their rounds and gave back their
    // references, leaving the one it started with.
    EXPECT_EQ(object.references(), 1u);
}

TEST(SafeArray, BoundsOfEveryDimension) {
    // Each bound is a count followed by a lower bound, and the upper bound is lower + count - 1: 1
    // + 3 - 1 = 3, -1 + 2 - 1 = 0 and 5 + 0 - 1 = 4. An empty dimension thus ends below its start.
    SAFEARRAYBOUND bounds[] = {{3, 1}, {2, -1}, {0, 5}};
    OwnedArray array(SafeArrayCreate(VT_I4, 3, bounds));
    ASSERT_NE(array, nullptr);
    EXPECT_EQ(SafeArrayGetDim(array.get()), 3u);
    int expected[][2] = {{1, 3}, {-1, 0}, {5, 4}};
    for (unsigned dim = 1; dim <= 3; ++dim) {
        int lower, upper;
        EXPECT_EQ(SafeArrayGetLBound(array.get(), dim, &lower), S_OK);
        EXPECT_EQ(SafeArrayGetUBound(array.get(), dim, &upper), S_OK);
        EXPECT_EQ(lower, expected[dim - 1][0]) << dim;
        EXPECT_EQ(upper, expected[dim - 1][1]) << dim;
    }
    int bound;
    // Dimensions are numbered from 1, so 0 and 4 both lie outside an array of three.
    EXPECT_EQ(SafeArrayGetLBound(array.get(), 0, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 4, &bound), DISP_E_BADINDEX);
    EXPECT_EQ(SafeArrayGetLBound(nullptr, 1, &bound), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetUBound(array.get(), 1, nullptr), E_INVALIDARG);
    EXPECT_EQ(SafeArrayGetDim(nullptr), 0u);
}

TEST(SafeArray, CreateRefusesWhatItCannotDescribe) {
    SAFEARRAYBOUND one = {1, 0};
    // Two elements from INT_MAX would end at INT_MAX + 1. The empty bound below would end at
    // INT_MIN - 1.
    SAFEARRAYBOUND tooHigh = {2, INT_MAX};
    SAFEARRAYBOUND emptyAtBottom = {0, INT_MIN};
    // 65536 * 65536 is 2^32, which becomes 0 in 32 bits, so the product has to be checked in a
    // wider type or before multiplying.
    SAFEARRAYBOUND big[] = {{65536, 0}, {65536, 0}};
    struct Case {
        const char* name;
        VARTYPE type;
        unsigned dims;
        const SAFEARRAYBOUND* bounds;
    } cases[] = {
        {"empty element type", VT_EMPTY, 1, &one},
        {"null element type", VT_NULL, 1, &one},
        {"array element type", VT_ARRAY | VT_I4, 1, &one},
        {"no dimensions", VT_I4, 0, &one},
        {"null bounds", VT_I4, 1, nullptr},
        {"upper bound past INT_MAX", VT_I4, 1, &tooHigh},
        {"upper bound below INT_MIN", VT_I4, 1, &emptyAtBottom},
        {"more than 2^31 - 1 elements", VT_UI1, 2, big},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(SafeArrayCreate(c.type, c.dims, c.bounds), nullptr) << c.name;
    }
    // One element at INT_MAX ends exactly there and is still allowed, which marks the limit that
    // tooHigh passes by one.
    SAFEARRAYBOUND topmost = {1, INT_MAX};
    OwnedArray array(SafeArrayCreate(VT_I4, 1, &topmost));
    EXPECT_NE(array, nullptr);
}

TEST(SafeArray, IndicesFollowDimensionOrderAndRowsLieTogether) {
    SAFEARRAYBOUND bounds[] = {{2, 1}, {3, 10}};  // rows 1..2, columns 10..12
    OwnedArray array(SafeArrayCreate(VT_I4, 2, bounds));
    for (int row = 1; row <= 2; ++row) {
        for (int column = 10; column <= 12; ++column) {
            int indices[] = {row, column};
            // The value spells out its indices, so row 2 and column 11 give 211 and a misplaced
            // element can be recognised.
            int value = row * 100 + column;
            ASSERT_EQ(SafeArrayPutElement(array.get(), indices, &value), S_OK);
        }
    }
    int* data;
    ASSERT_EQ(SafeArrayAccessData(array.get(), reinterpret_cast<void**>(&data)), S_OK);
    // The last index runs fastest: the three columns of row 1 come first, then those of row 2.
    EXPECT_EQ(std::vector<int>(data, data + 6), (std::vector<int>{110, 111, 112, 210, 211, 212}));
    EXPECT_EQ(SafeArrayUnaccessData(array.get()), S_OK);

    // The first four pairs miss a bound by one in a single dimension. In the last, INT_MIN minus
    // the lower bound 1 does not fit an int, so the check must not rely on that difference.
    int outside[][2] = {{0, 10}, {3, 10}, {1, 9}, {1, 13}, {INT_MIN, INT_MAX}};
    for (auto& indices : outside) {
        int value = 7;
        EXPECT_EQ(SafeArrayGetElement(array.get(), indices, &value), DISP_E_BADINDEX);
        // A refused read leaves the caller's variable as it was.
        EXPECT_EQ(value, 7);
        EXPECT_EQ(SafeArrayPutElement(array.get(), indices, &value), DISP_E_BADINDEX);
    }
}

// Puts a string, a variant and an interface pointer into arrays and takes them out again. The
// caller keeps what it put and owns what it gets.
TEST(SafeArray, ElementsAreCopiedInAndOut) {
    CountedObject object;
    SAFEARRAYBOUND bound = {2, 0};
    OwnedArray strings(SafeArrayCreate(VT_BSTR, 1, &bound));
    OwnedArray variants(SafeArrayCreate(VT_VARIANT, 1, &bound));
    OwnedArray objects(SafeArrayCreate(VT_UNKNOWN, 1, &bound));
    int first[] = {0};
    int second[] = {1};

    OwnedBstr text(NewBstr(u"Grüße"));
    BSTR put = text.get();
    ASSERT_EQ(SafeArrayPutElement(strings.get(), first, &put), S_OK);
    ASSERT_EQ(SafeArrayPutElement(strings.get(), first, &put), S_OK);  // replaced: freed
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(strings.get(), first, &got), S_OK);
    // The string fetched is a separate copy that the caller must free.
    OwnedBstr owned(got);
    EXPECT_NE(got, put);
    EXPECT_EQ(Utf16(got), u"Grüße");
    ASSERT_EQ(SafeArrayGetElement(strings.get(), second, &got), S_OK);
    EXPECT_EQ(got, nullptr);  // new elements are null strings

    ScopedVariant variant;
    variant->vt = VT_BSTR;
    variant->bstr = NewBstr(u"東京");
    // A variant is passed by its own address, while strings and interfaces are passed as the
    // address of the pointer.
    ASSERT_EQ(SafeArrayPutElement(variants.get(), second, variant.get()), S_OK);
    ScopedVariant fetched;
    ASSERT_EQ(SafeArrayGetElement(variants.get(), second, fetched.get()), S_OK);
    EXPECT_NE(fetched->bstr, variant->bstr);
    EXPECT_EQ(Utf16(fetched->bstr), u"東京");

    IUnknown* pointer = &object;
    // The array adds a reference of its own, 1 to 2, and the fetch below adds the caller's, 2 to
    // 3. Release and the destruction of the array bring it back to 1.
    ASSERT_EQ(SafeArrayPutElement(objects.get(), first, &pointer), S_OK);
    EXPECT_EQ(object.references(), 2u);
    IUnknown* fetchedPointer = nullptr;
    ASSERT_EQ(SafeArrayGetElement(objects.get(), first, &fetchedPointer), S_OK);
    EXPECT_EQ(object.references(), 3u);
    fetchedPointer->Release();
    objects.reset();
    EXPECT_EQ(object.references(), 1u);
}

// Nests a string array in a variant array, so that a copy of only the outer level would be left
// with pointers into destroyed data.
TEST(SafeArray, CopyIsDeep) {
    SAFEARRAYBOUND bound = {1, 5};
    OwnedArray outer(SafeArrayCreate(VT_VARIANT, 1, &bound));
    VARIANT nested;
    VariantInit(&nested);
    nested.vt = VT_ARRAY | VT_BSTR;
    nested.array = SafeArrayCreate(VT_BSTR, 1, &bound);
    int index[] = {5};
    OwnedBstr text(NewBstr(u"deep"));
    BSTR put = text.get();
    ASSERT_EQ(SafeArrayPutElement(nested.array, index, &put), S_OK);
    ASSERT_EQ(SafeArrayPutElement(outer.get(), index, &nested), S_OK);
    // The outer array took its own copy when the element was put, so this frees the inner array
    // and its string.
    VariantClear(&nested);

    SAFEARRAY* raw = nullptr;
    ASSERT_EQ(SafeArrayCopy(outer.get(), &raw), S_OK);
    OwnedArray copy(raw);
    outer.reset();  // the copy shares nothing with the original
    ScopedVariant element;
    ASSERT_EQ(SafeArrayGetElement(copy.get(), index, element.get()), S_OK);
    ASSERT_EQ(element->vt, VT_ARRAY | VT_BSTR);
    BSTR got = nullptr;
    ASSERT_EQ(SafeArrayGetElement(element->array, index, &got), S_OK);
    OwnedBstr owned(got);
    EXPECT_EQ(Utf16(got), u"deep");

    // Copying null succeeds and gives null. raw still held the copy's address before, so this also
    // shows that the output is written.
    EXPECT_EQ(SafeArrayCopy(nullptr, &raw), S_OK);
    EXPECT_EQ(raw, nullptr);
    EXPECT_EQ(SafeArrayCopy(copy.get(), nullptr), E_INVALIDARG);
}

// Uses a bare pointer because destruction is meant to be refused twice before it succeeds.
TEST(SafeArray, AccessLocksAgainstDestruction) {
    SAFEARRAYBOUND bound = {1, 0};
    SAFEARRAY* array = SafeArrayCreate(VT_R8, 1, &bound);
    void* data;
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    // Locks are counted: after two accesses, one release still leaves the array locked, and only
    // the second allows it to be destroyed.
    ASSERT_EQ(SafeArrayAccessData(array, &data), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(array), DISP_E_ARRAYISLOCKED);
    EXPECT_EQ(SafeArrayUnaccessData(array), S_OK);
    // A release without a matching access is refused, and the array can still be destroyed
    // afterwards.
    EXPECT_EQ(SafeArrayUnaccessData(array), E_UNEXPECTED);
    EXPECT_EQ(SafeArrayDestroy(array), S_OK);
    EXPECT_EQ(SafeArrayDestroy(nullptr), S_OK);
    EXPECT_EQ(SafeArrayAccessData(nullptr, &data), E_INVALIDARG);
}

}  // namespace
