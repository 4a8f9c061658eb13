// Late binding from a description, as a scripting host uses it, on a small
// object described here: names, argument order, property puts, optional,
// named and by-reference arguments, conversions and every refusal.
#include "tarquen/platform/late_binding.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/automation_values.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/type_info.h"

namespace {

constexpr DISPID kCount = 1, kLabel = 2, kCombine = 3, kSwap = 4, kFail = 5;

// The returned value is declared as a last parameter marked FRETVAL. It is included in the
// member's parameter count, but a caller does not pass it: a get of Count with one argument is
// refused.
constexpr TqParamDesc kIntValue[] = {
    {"pVal", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr}};
constexpr TqParamDesc kNewInt[] = {{"newValue", VT_I4, PARAMFLAG_FIN, nullptr}};
constexpr TqParamDesc kTextValue[] = {
    {"pVal", VT_BYREF | VT_BSTR, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr}};
// A parameter's position is also the identifier for naming it in a call: first is 0, second is 1,
// flag is 2. The parameter second is a VARIANT, so its argument arrives with the type it was
// given, while text passed for first or flag is converted.
constexpr TqParamDesc kCombineParams[] = {
    {"first", VT_I4, PARAMFLAG_FIN, nullptr},
    {"second", VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOPT, nullptr},
    {"flag", VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOPT, nullptr},
    {"pVal", VT_BYREF | VT_I4, PARAMFLAG_FOUT | PARAMFLAG_FRETVAL, nullptr},
};
constexpr TqParamDesc kSwapParams[] = {
    {"value", VT_BYREF | VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOUT, nullptr}};

using enum TqMemberKind;
// Count has two entries with one identifier, and the kind of access picks between them. The number
// after each parameter table must match its length. The order matters too, as a later test takes
// Fail as kMembers[5].
constexpr TqMemberDesc kMembers[] = {
    {"Count", kCount, kPropertyGet, VT_HRESULT, kIntValue, 1, "property Count"},
    {"Count", kCount, kPropertyPut, VT_HRESULT, kNewInt, 1, "property Count"},
    {"Label", kLabel, kPropertyGet, VT_HRESULT, kTextValue, 1, "property Label"},
    {"Combine", kCombine, kMethod, VT_HRESULT, kCombineParams, 4, "method Combine"},
    {"Swap", kSwap, kMethod, VT_HRESULT, kSwapParams, 1, "method Swap"},
    {"Fail", kFail, kMethod, VT_HRESULT, nullptr, 0, "method Fail"},
};
constexpr TqInterfaceDesc kCalculator = {"ICalculator",
                                         {0x11111111, 0x2222, 0x3333, {4, 4, 5, 5, 5, 5, 5, 5}},
                                         TqInterfaceKind::kDual,
                                         TYPEFLAG_FDUAL,
                                         "ICalculator Interface",
                                         kMembers,
                                         6};

// Records what each call received; Combine answers first * 100 + second's
// type * 10 + (flag ? 1 : 0), so the order of its arguments shows.
class CCalculator : public ITqDispatchTarget {
  public:
    // Receives the arguments in declaration order and already converted, so it can read the union
    // fields without looking at the types. It writes only the value of the result, not its type;
    // the type a caller sees comes from TqDispInvoke and the declaration.
    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override {
        // Counted before anything is looked at, so a count of 0 proves that a refused call never
        // got here.
        ++calls;
        switch (member.id) {
            case kCount:
                // The get and the put arrive with the same identifier; only the kind tells them
                // apart.
                if (member.kind == kPropertyPut) {
                    count = args[0].i4;
                } else {
                    result->i4 = count;
                }
                return S_OK;
            case kLabel:
                // The new string passes to whoever receives the result; nothing here frees it.
                result->bstr = NewBstr(u"calculator");
                return S_OK;
            case kCombine:
                // A plain copy that does not duplicate a string or object it may point to. After
                // the call only the type and the error code are read from it.
                second = args[1];
                // For 3, an integer and true this is 3 * 100 + 3 * 10 + 1 = 331, as VT_I4 is 3.
                // The type of the flag is not looked at, so a flag left out must arrive with a
                // zero boolean.
                result->i4 = args[0].i4 * 100 + args[1].vt * 10 + (args[2].boolean ? 1 : 0);
                return S_OK;
            case kSwap: {
                auto* value = static_cast<VARIANT*>(args[0].byref);
                // Frees what the caller's VARIANT held, such as a string; writing the integer over
                // it first would lose the only pointer to it.
                VariantClear(value);
                value->vt = VT_I4;
                value->i4 = 42;
                return S_OK;
            }
            case kFail:
                // The error object must be in place before the failure code is returned, because
                // the caller looks for it right after.
                SetFailure();
                return E_FAIL;
        }
        return E_UNEXPECTED;
    }

    int calls = 0;
    int count = 0;
    VARIANT second{};  // Combine's second argument as received (lent, not owned)

  private:
    // A function of its own because the ASSERT macros return without a value, which CallMember,
    // with its HRESULT, could not do.
    static void SetFailure() {
        ICreateErrorInfo* create = nullptr;
        ASSERT_EQ(CreateErrorInfo(&create), S_OK);
        OwnedBstr source(NewBstr(u"calc"));
        OwnedBstr description(NewBstr(u"broken"));
        create->SetSource(source.get());
        create->SetDescription(description.get());
        IErrorInfo* info = nullptr;
        ASSERT_EQ(create->QueryInterface(IID_IErrorInfo, reinterpret_cast<void**>(&info)), S_OK);
        // The thread now has its own reference, so both local ones are released below.
        SetErrorInfo(0, info);
        info->Release();
        create->Release();
    }
};

VARIANT Int(int value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.i4 = value;
    return v;
}
// Builds the conventional mark for an optional argument left out in the middle of a call: an error
// value with the code DISP_E_PARAMNOTFOUND.
VARIANT Missing() {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_ERROR;
    v.error = DISP_E_PARAMNOTFOUND;
    return v;
}
// Wraps an address without owning the target, which therefore has to outlive the call.
VARIANT Reference(VARTYPE type, void* target) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BYREF | type;
    v.byref = target;
    return v;
}

// One call as a host makes it: positional arguments in call order (stored
// last-first) after the named ones; owns the BSTRs it makes.
class CCall {
  public:
    // Returns the object so that calls can be chained. A chain ends in an lvalue even if it began
    // as a temporary, which is why the tables below use std::move to bring it into their rows
    // together with its strings.
    CCall& Arg(VARIANT value) {
        m_positional.push_back(value);
        return *this;
    }
    CCall& Text(const std::u16string& text) {
        VARIANT v;
        VariantInit(&v);
        v.vt = VT_BSTR;
        v.bstr = NewBstr(text);
        // The VARIANT only borrows the string; this entry frees it when the CCall goes, so the
        // arguments themselves are never cleared.
        m_texts.emplace_back(v.bstr);
        return Arg(v);
    }
    CCall& Named(DISPID id, VARIANT value) {
        // Identifier and value are added together because they are matched by index: the first
        // identifier belongs to the first stored argument.
        m_namedIds.push_back(id);
        m_named.push_back(value);
        return *this;
    }

    HRESULT Invoke(ITqDispatchTarget* target, DISPID id, std::uint16_t flags,
                   VARIANT* result = nullptr, unsigned* argError = nullptr,
                   EXCEPINFO* exception = nullptr) {
        // Rebuilt for each call, with the named arguments in front and the positional ones
        // reversed behind them. Arg(2) with Named(2, yes) is stored as yes, 2, and three
        // positional arguments 3, 9, yes as yes, 9, 3. The index reported in argError refers to
        // this stored order.
        m_args = m_named;
        m_args.insert(m_args.end(), m_positional.rbegin(), m_positional.rend());
        // The structure points into this object's vectors, so they must not change until the call
        // has returned.
        DISPPARAMS params = {m_args.data(), m_namedIds.data(), unsigned(m_args.size()),
                             unsigned(m_namedIds.size())};
        return TqDispInvoke(kCalculator, target, id, IID_NULL, flags, &params, result, exception,
                            argError);
    }
    // Gives the array as the last call left it, in stored order; an index is valid only after
    // Invoke.
    VARIANT& InvokedArg(unsigned index) { return m_args[index]; }

  private:
    std::vector<VARIANT> m_positional, m_named, m_args;
    std::vector<DISPID> m_namedIds;
    std::vector<OwnedBstr> m_texts;
};

// Takes the names by value because the function wants pointers to characters that are not const;
// they stay valid as long as this copy is not changed.
std::vector<DISPID> IdsOf(std::vector<std::u16string> names, HRESULT* result) {
    std::vector<OLECHAR*> pointers;
    for (auto& name : names) pointers.push_back(reinterpret_cast<OLECHAR*>(name.data()));
    // The number marks entries that were never written; no expected list contains it, so a skipped
    // entry fails the comparison.
    std::vector<DISPID> ids(names.size(), 12345);
    *result = TqDispGetIDsOfNames(kCalculator, IID_NULL, pointers.data(), unsigned(pointers.size()),
                                  ids.data());
    return ids;
}

TEST(LateBinding, NamesAreFoundWithoutRegardToCase) {
    struct Case {
        std::vector<std::u16string> names;
        HRESULT result;
        // The first name is the member, the others are its parameters and give their positions:
        // combine, FLAG, second become 3, 2, 1. An unknown parameter spoils only its own entry, an
        // unknown member all of them, but both make the whole call fail.
        std::vector<DISPID> ids;
    } cases[] = {
        {{u"Count"}, S_OK, {kCount}},
        {{u"cOUNT"}, S_OK, {kCount}},
        {{u"combine", u"FLAG", u"second"}, S_OK, {kCombine, 2, 1}},
        {{u"count", u"newvalue"}, S_OK, {kCount, 0}},  // the put's parameter
        {{u"Combine", u"nosuch"}, DISP_E_UNKNOWNNAME, {kCombine, DISPID_UNKNOWN}},
        {{u"Counter"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Coun"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN}},
        {{u"Nosuch", u"first"}, DISP_E_UNKNOWNNAME, {DISPID_UNKNOWN, DISPID_UNKNOWN}},
    };
    for (const Case& c : cases) {
        HRESULT result;
        std::vector<DISPID> ids = IdsOf(c.names, &result);
        EXPECT_EQ(result, c.result);
        EXPECT_EQ(ids, c.ids);
    }

    OLECHAR* none[] = {nullptr};
    DISPID id;
    // The interface identifier is a reserved argument that must be IID_NULL; even the described
    // interface's own is refused.
    EXPECT_EQ(TqDispGetIDsOfNames(kCalculator, kCalculator.iid, none, 1, &id),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(TqDispGetIDsOfNames(kCalculator, IID_NULL, nullptr, 1, &id), E_POINTER);
    EXPECT_EQ(TqDispGetIDsOfNames(kCalculator, IID_NULL, none, 1, nullptr), E_POINTER);
    EXPECT_EQ(TqDispGetIDsOfNames(kCalculator, IID_NULL, none, 0, &id), E_INVALIDARG);
    // A null entry within the array counts as an unknown name, whereas a null array above is a
    // pointer error.
    EXPECT_EQ(TqDispGetIDsOfNames(kCalculator, IID_NULL, none, 1, &id), DISP_E_UNKNOWNNAME);
}

TEST(LateBinding, PropertiesAreReadAndPutThroughTheNamedArgument) {
    CCalculator calculator;
    // The value of a put does not go in by position: it must be named DISPID_PROPERTYPUT, which is
    // the convention for late-bound assignments.
    EXPECT_EQ(
        CCall().Named(DISPID_PROPERTYPUT, Int(7)).Invoke(&calculator, kCount, DISPATCH_PROPERTYPUT),
        S_OK);
    EXPECT_EQ(calculator.count, 7);

    // A scripting host reads a property with both flags.
    ScopedVariant value;
    // Both flags are sent because such a host often cannot tell from the source whether a name is
    // a method or a property. The call has to find the get all the same.
    EXPECT_EQ(
        CCall().Invoke(&calculator, kCount, DISPATCH_METHOD | DISPATCH_PROPERTYGET, value.get()),
        S_OK);
    EXPECT_EQ(value->vt, VT_I4);
    EXPECT_EQ(value->i4, 7);

    ScopedVariant label;
    EXPECT_EQ(CCall().Invoke(&calculator, kLabel, DISPATCH_PROPERTYGET, label.get()), S_OK);
    ASSERT_EQ(label->vt, VT_BSTR);
    EXPECT_EQ(Utf16(label->bstr), u"calculator");
    // Without a result VARIANT the value is made and released.
    EXPECT_EQ(CCall().Invoke(&calculator, kLabel, DISPATCH_PROPERTYGET), S_OK);
}

TEST(LateBinding, ArgumentsArriveInDeclarationOrderConverted) {
    CCalculator calculator;
    struct Case {
        const char* name;
        CCall call;
        // With VT_I4 as 3 and VT_ERROR as 10, the expected number can be worked out by hand. Text
        // 5, an integer and True give 500 + 30 + 1 = 531; a lone 4 gives 400 + 100 + 0 = 500.
        int answer;
        VARTYPE second;
    };
    VARIANT yes;
    VariantInit(&yes);
    yes.vt = VT_BOOL;
    yes.boolean = VARIANT_TRUE;
    Case cases[] = {
        {"all positional", std::move(CCall().Arg(Int(3)).Arg(Int(9)).Arg(yes)), 331, VT_I4},
        {"optional ones left out", std::move(CCall().Arg(Int(4))), 400 + VT_ERROR * 10, VT_ERROR},
        {"placeholder for an optional one", std::move(CCall().Arg(Int(4)).Arg(Missing()).Arg(yes)),
         401 + VT_ERROR * 10, VT_ERROR},
        {"text converted to the declared types",
         std::move(CCall().Text(u" 5 ").Arg(Int(1)).Text(u"True")), 531, VT_I4},
        {"named by position", std::move(CCall().Arg(Int(2)).Named(2, yes)), 201 + VT_ERROR * 10,
         VT_ERROR},
        {"all named", std::move(CCall().Named(1, Int(8)).Named(0, Int(6))), 630, VT_I4},
    };
    for (Case& c : cases) {
        ScopedVariant result;
        ASSERT_EQ(c.call.Invoke(&calculator, kCombine, DISPATCH_METHOD, result.get()), S_OK)
            << c.name;
        EXPECT_EQ(result->i4, c.answer) << c.name;
        // Shows that second keeps the type the caller passed, and that one left out arrives as an
        // error value rather than as an empty one.
        EXPECT_EQ(calculator.second.vt, c.second) << c.name;
        if (c.second == VT_ERROR) {
            // Leaving the argument out and passing the placeholder must look the same to the
            // member.
            EXPECT_EQ(calculator.second.error, DISP_E_PARAMNOTFOUND) << c.name;
        }
    }
}

TEST(LateBinding, ByReferenceArgumentsAreWrittenThrough) {
    CCalculator calculator;
    ScopedVariant target;
    target->vt = VT_BSTR;
    // The target starts with a real string, so the member has something to free before it stores
    // the integer.
    target->bstr = NewBstr(u"old");
    EXPECT_EQ(CCall()
                  .Arg(Reference(VT_VARIANT, target.get()))
                  .Invoke(&calculator, kSwap, DISPATCH_METHOD),
              S_OK);
    EXPECT_EQ(target->vt, VT_I4);
    EXPECT_EQ(target->i4, 42);

    // A value that is not a reference is addressed in the caller's array.
    CCall literal;
    literal.Arg(Int(5));
    EXPECT_EQ(literal.Invoke(&calculator, kSwap, DISPATCH_METHOD), S_OK);
    // The parameter is declared by reference but a plain 5 was passed, so the member got the
    // address of the stored argument itself and its 42 appears there.
    EXPECT_EQ(literal.InvokedArg(0).i4, 42);
}

TEST(LateBinding, BadCallsAreRefusedBeforeTheMember) {
    std::int32_t someInt = 0;
    struct Case {
        const char* name;
        DISPID id;
        std::uint16_t flags;
        CCall call;
        HRESULT result;
        // An index into the stored array, not into the order of the call. Text followed by 1 is
        // stored as 1, text, so the bad text is reported as 1. An argument that is missing
        // altogether has no index, and the value stays unset.
        unsigned argError;  // ~0u: not set
    };
    Case cases[] = {
        {"unknown member", 99, DISPATCH_METHOD, CCall(), DISP_E_MEMBERNOTFOUND, ~0u},
        {"put of a get-only property", kLabel, DISPATCH_PROPERTYPUT,
         std::move(CCall().Named(DISPID_PROPERTYPUT, Int(1))), DISP_E_MEMBERNOTFOUND, ~0u},
        {"method called as a get", kCombine, DISPATCH_PROPERTYGET, std::move(CCall().Arg(Int(1))),
         DISP_E_MEMBERNOTFOUND, ~0u},
        {"no flags", kCount, 0, CCall(), DISP_E_MEMBERNOTFOUND, ~0u},
        {"put without the named argument", kCount, DISPATCH_PROPERTYPUT,
         std::move(CCall().Arg(Int(1))), DISP_E_PARAMNOTFOUND, ~0u},
        {"put of two values", kCount, DISPATCH_PROPERTYPUT,
         std::move(CCall().Arg(Int(2)).Named(DISPID_PROPERTYPUT, Int(1))), DISP_E_BADPARAMCOUNT,
         ~0u},
        {"get with an argument", kCount, DISPATCH_PROPERTYGET, std::move(CCall().Arg(Int(1))),
         DISP_E_BADPARAMCOUNT, ~0u},
        {"too many arguments", kCombine, DISPATCH_METHOD,
         std::move(CCall().Arg(Int(1)).Arg(Int(2)).Arg(Int(3)).Arg(Int(4))), DISP_E_BADPARAMCOUNT,
         ~0u},
        {"too few arguments", kCombine, DISPATCH_METHOD, CCall(), DISP_E_BADPARAMCOUNT, ~0u},
        {"required one as placeholder", kCombine, DISPATCH_METHOD,
         std::move(CCall().Arg(Missing())), DISP_E_PARAMNOTOPTIONAL, 0},
        {"required one left out by names", kCombine, DISPATCH_METHOD,
         std::move(CCall().Named(1, Int(1))), DISP_E_PARAMNOTOPTIONAL, ~0u},
        {"named argument of no parameter", kCombine, DISPATCH_METHOD,
         std::move(CCall().Arg(Int(1)).Named(7, Int(1))), DISP_E_PARAMNOTFOUND, 0},
        {"named argument given twice", kCombine, DISPATCH_METHOD,
         std::move(CCall().Arg(Int(1)).Named(0, Int(1))), DISP_E_PARAMNOTFOUND, 0},
        {"text that is no number", kCombine, DISPATCH_METHOD,
         std::move(CCall().Text(u"five").Arg(Int(1))), DISP_E_TYPEMISMATCH, 1},
        {"number out of range", kCombine, DISPATCH_METHOD, std::move(CCall().Text(u"1e12")),
         DISP_E_OVERFLOW, 0},
        {"reference of the wrong type", kSwap, DISPATCH_METHOD,
         std::move(CCall().Arg(Reference(VT_I4, &someInt))), DISP_E_TYPEMISMATCH, 0},
        {"null reference", kSwap, DISPATCH_METHOD,
         std::move(CCall().Arg(Reference(VT_VARIANT, nullptr))), E_POINTER, 0},
    };
    for (Case& c : cases) {
        // New for each case, so the count of calls belongs to this case alone.
        CCalculator calculator;
        // Index 0 is a real answer, so the start value has to be one that no call here can report.
        unsigned argError = ~0u;
        EXPECT_EQ(c.call.Invoke(&calculator, c.id, c.flags, nullptr, &argError), c.result)
            << c.name;
        EXPECT_EQ(argError, c.argError) << c.name;
        EXPECT_EQ(calculator.calls, 0) << c.name;
    }

    CCalculator calculator;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    // Claims one argument but has no array. In contrast, null arrays with counts of 0, as in the
    // structure above, are a valid empty call.
    DISPPARAMS nullArgs = {nullptr, nullptr, 1, 0};
    EXPECT_EQ(TqDispInvoke(kCalculator, &calculator, kCount, IID_NULL, DISPATCH_PROPERTYGET,
                           nullptr, nullptr, nullptr, nullptr),
              E_POINTER);
    EXPECT_EQ(TqDispInvoke(kCalculator, &calculator, kCount, IID_NULL, DISPATCH_PROPERTYGET,
                           &nullArgs, nullptr, nullptr, nullptr),
              E_POINTER);
    // As with the lookup of names, the reserved identifier must be IID_NULL; the property itself
    // could be read.
    EXPECT_EQ(TqDispInvoke(kCalculator, &calculator, kCount, kCalculator.iid, DISPATCH_PROPERTYGET,
                           &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    EXPECT_EQ(calculator.calls, 0);
}

TEST(LateBinding, AFailingMembersErrorObjectFillsTheException) {
    CCalculator calculator;
    EXCEPINFO exception;
    ScopedVariant result;
    EXPECT_EQ(
        CCall().Invoke(&calculator, kFail, DISPATCH_METHOD, result.get(), nullptr, &exception),
        E_FAIL);
    EXPECT_EQ(exception.scode, E_FAIL);
    EXPECT_EQ(Utf16(exception.source), u"calc");
    EXPECT_EQ(Utf16(exception.description), u"broken");
    // The texts in the exception belong to the caller once the call has failed.
    SysFreeString(exception.source);
    SysFreeString(exception.description);
    // The failing member has no value to give, and the caller's result must not be left with
    // anything to release.
    EXPECT_EQ(result->vt, VT_EMPTY);
    IErrorInfo* left = nullptr;
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "reported, so taken";

    // An error object left from earlier goes with the next call.
    calculator.CallMember(kMembers[5], nullptr, nullptr);
    // The direct call above went past TqDispInvoke, so nobody took its error object. If it stayed,
    // a later failure without an error object of its own could be reported with this old text.
    EXPECT_EQ(CCall().Invoke(&calculator, kCount, DISPATCH_PROPERTYGET), S_OK);
    EXPECT_EQ(GetErrorInfo(0, &left), S_FALSE) << "cleared before the call";
}

TEST(TypeInfo, NamesAndHelpStringsComeFromTheDescription) {
    ITypeInfo* info = nullptr;
    ASSERT_EQ(TqCreateTypeInfo(kCalculator, &info), S_OK);
    // The type information refers to the given description instead of copying it, so the
    // description must live at least as long.
    EXPECT_EQ(info->GetDescription(), &kCalculator);

    BSTR name = nullptr, help = nullptr;
    // MEMBERID_NIL asks about the interface itself; a member's identifier, as in the next request,
    // asks about that member.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, &name, &help), S_OK);
    EXPECT_EQ(Utf16(name), u"ICalculator");
    EXPECT_EQ(Utf16(help), u"ICalculator Interface");
    SysFreeString(name);
    SysFreeString(help);
    ASSERT_EQ(info->GetDocumentation(kSwap, nullptr, &help), S_OK);
    EXPECT_EQ(Utf16(help), u"method Swap");
    SysFreeString(help);
    // The failed request comes after both strings were freed, and nothing is read or freed
    // afterwards.
    EXPECT_EQ(info->GetDocumentation(99, &name, nullptr), TYPE_E_ELEMENTNOTFOUND);

    std::u16string count = u"COUNT";
    OLECHAR* names[] = {reinterpret_cast<OLECHAR*>(count.data())};
    DISPID id = 0;
    EXPECT_EQ(info->GetIDsOfNames(names, 1, &id), S_OK);
    EXPECT_EQ(id, kCount);

    void* same = nullptr;
    EXPECT_EQ(info->QueryInterface(IID_ITypeInfo, &same), S_OK);
    EXPECT_EQ(same, info);
    // Creation and QueryInterface each gave one reference, so the first Release leaves 1 and the
    // second ends the object.
    EXPECT_EQ(info->Release(), 1u);
    EXPECT_EQ(info->Release(), 0u);
}

}  // namespace
