/*
 * Describes the interfaces of the session, virtual form, fields collection and field as constant
 * tables. Parameter rows are gathered into member rows, and member rows into one TqInterfaceDesc
 * for each interface, which the header makes known to other code. CallMember of the session and of
 * the form picks the method by a member's position in its table, so the rows, the header's
 * enumerators and those switches have to change together.
 */
#include "host/session_type_library.h"

#include <iterator>

#include "tarquen/tq_session.h"

namespace {

constexpr std::uint16_t kIn = PARAMFLAG_FIN;
constexpr std::uint16_t kOut = PARAMFLAG_FOUT;
// Marks the value that a late-bound caller gets as the call's result: CallMember writes it to
// result, whereas the two kOut parameters of CurrentUser arrive as args[0] and args[1].
constexpr std::uint16_t kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;
constexpr std::uint16_t kDual = TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE;
// The default member of collections and fields.
constexpr DISPID kDispidValue = 0;

// Takes the array by reference, so that its length is part of the type: kSetFieldParams gives 3. A
// member without parameters has no array to count and its row says nullptr and 0 instead.
template <std::size_t N>
constexpr unsigned Count(const TqParamDesc (&)[N]) {
    return unsigned(N);
}

using enum TqMemberKind;

constexpr TqParamDesc kTextValue[] = {{"pVal", VT_BYREF | VT_BSTR, kRetval, nullptr}};
constexpr TqParamDesc kCreateVirtualFormParams[] = {
    {"varFormName", VT_VARIANT, kIn, nullptr},
    {"ppForm", VT_BYREF | VT_DISPATCH, kRetval, nullptr},
};
constexpr TqParamDesc kCurrentUserParams[] = {
    {"pUserName", VT_BYREF | VT_BSTR, kOut, nullptr},
    {"pActivityTableRep", VT_BYREF | VT_BSTR, kOut, nullptr},
};

// In the order of TqSessionMember.
constexpr TqMemberDesc kSessionMembers[] = {
    {"ActivityTableRep", 1, kPropertyGet, VT_HRESULT, kTextValue, Count(kTextValue),
     "property ActivityTableRep"},
    {"CreateVirtualForm", 2, kMethod, VT_HRESULT, kCreateVirtualFormParams,
     Count(kCreateVirtualFormParams), "method CreateVirtualForm"},
    {"CurrentUser", 3, kMethod, VT_HRESULT, kCurrentUserParams, Count(kCurrentUserParams),
     "method CurrentUser"},
};
// Compares the number of rows only, so two swapped rows would still compile. Position and dispatch
// id are separate: CreateVirtualForm has id 2 but position 1, which is kCreateVirtualFormMethod.
static_assert(std::size(kSessionMembers) == kTqSessionMemberCount);

constexpr TqParamDesc kSetFieldParams[] = {
    {"table", VT_BSTR, kIn, nullptr},
    {"field", VT_BSTR, kIn, nullptr},
    {"value", VT_VARIANT, kIn, nullptr},
};
constexpr TqParamDesc kSetRequestFieldParams[] = {
    {"table", VT_BSTR, kIn, nullptr},
    {"field", VT_BSTR, kIn, nullptr},
};
constexpr TqParamDesc kFieldsValue[] = {{"ppFields", VT_BYREF | VT_DISPATCH, kRetval, nullptr}};

// In the order of TqVirtualFormMember.
constexpr TqMemberDesc kVirtualFormMembers[] = {
    {"SetField", 1, kMethod, VT_HRESULT, kSetFieldParams, Count(kSetFieldParams),
     "method SetField"},
    {"SetRequestField", 2, kMethod, VT_HRESULT, kSetRequestFieldParams,
     Count(kSetRequestFieldParams), "method SetRequestField"},
    {"Query", 3, kMethod, VT_HRESULT, nullptr, 0, "method Query"},
    {"Fields", 4, kPropertyGet, VT_HRESULT, kFieldsValue, Count(kFieldsValue), "property Fields"},
    {"NewAndOK", 5, kMethod, VT_HRESULT, nullptr, 0, "method NewAndOK"},
    {"OK", 6, kMethod, VT_HRESULT, nullptr, 0, "method OK"},
};
static_assert(std::size(kVirtualFormMembers) == kTqVirtualFormMemberCount);

constexpr TqParamDesc kItemParams[] = {
    {"index", VT_BYREF | VT_VARIANT, kIn, nullptr},
    {"ppField", VT_BYREF | VT_DISPATCH, kRetval, nullptr},
};
// Id 0 is automation's default member, so a late-bound caller can index the collection without
// writing Item.
constexpr TqMemberDesc kFieldsMembers[] = {
    {"Item", kDispidValue, kMethod, VT_HRESULT, kItemParams, Count(kItemParams), "method Item"},
};
static_assert(std::size(kFieldsMembers) == kTqFieldsMemberCount);

constexpr TqParamDesc kVariantValue[] = {{"pVal", VT_BYREF | VT_VARIANT, kRetval, nullptr}};
constexpr TqMemberDesc kFieldMembers[] = {
    {"Value", kDispidValue, kPropertyGet, VT_HRESULT, kVariantValue, Count(kVariantValue),
     "property Value"},
};
static_assert(std::size(kFieldMembers) == kTqFieldMemberCount);

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it the
// name would be local to this file.
const TqInterfaceDesc g_tqSessionInterface = {
    "ITqSession",
    IID_ITqSession,
    TqInterfaceKind::kDual,
    kDual,
    "ITqSession Interface",
    kSessionMembers,
    unsigned(std::size(kSessionMembers)),
};

const TqInterfaceDesc g_tqVirtualFormInterface = {
    "ITqVirtualForm",
    IID_ITqVirtualForm,
    TqInterfaceKind::kDual,
    kDual,
    "ITqVirtualForm Interface",
    kVirtualFormMembers,
    unsigned(std::size(kVirtualFormMembers)),
};

const TqInterfaceDesc g_tqFieldsInterface = {
    "ITqFields",
    IID_ITqFields,
    TqInterfaceKind::kDual,
    kDual,
    "ITqFields Interface",
    kFieldsMembers,
    unsigned(std::size(kFieldsMembers)),
};

const TqInterfaceDesc g_tqFieldInterface = {
    "ITqField",
    IID_ITqField,
    TqInterfaceKind::kDual,
    kDual,
    "ITqField Interface",
    kFieldMembers,
    unsigned(std::size(kFieldMembers)),
};
