// Late-bound Invoke with any DISPPARAMS (counts, named arguments, references,
// every VT, missing-argument placeholders, null arrays) on a described object
// of this program's own and on ITqListener's description, whose members the
// fake target only checks. A member is called only with arguments of its
// parameters' types (references non-null where an argument was given);
// *result is written only on success and then holds the member's value
// type; a refused argument's index lies within the arguments; the caller's
// arguments change only through the references it passed; every conversion
// is released (the leak checker sees the rest). GetIDsOfNames finds every
// member by its name in any case.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "automation/type_library.h"
#include "fuzz_check.h"
#include "fuzz_input.h"
#include "tarquen/platform/code_page.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/late_binding.h"
#include "tarquen/platform/safe_array.h"

namespace {

constexpr std::uint16_t kIn = PARAMFLAG_FIN;
constexpr std::uint16_t kOptional = PARAMFLAG_FIN | PARAMFLAG_FOPT;
constexpr std::uint16_t kOut = PARAMFLAG_FIN | PARAMFLAG_FOUT;
constexpr std::uint16_t kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

constexpr TqParamDesc kIntValue[] = {{"pVal", VT_BYREF | VT_I4, kRetval, nullptr}};
constexpr TqParamDesc kNewInt[] = {{"newValue", VT_I4, kIn, nullptr}};
constexpr TqParamDesc kTextValue[] = {{"pVal", VT_BYREF | VT_BSTR, kRetval, nullptr}};
constexpr TqParamDesc kNewText[] = {{"newValue", VT_BSTR, kIn, nullptr}};
constexpr TqParamDesc kObjectValue[] = {{"ppObject", VT_BYREF | VT_DISPATCH, kRetval, nullptr}};
constexpr TqParamDesc kMixedParams[] = {
    {"count", VT_I4, kIn, nullptr},
    {"label", VT_BSTR, kIn, nullptr},
    {"flag", VT_BOOL, kOptional, nullptr},
    {"extra", VT_VARIANT, kOptional, nullptr},
    {"number", VT_I4, kOptional, nullptr},
    {"text", VT_BSTR, kOptional, nullptr},
    {"pVal", VT_BYREF | VT_VARIANT, kRetval, nullptr},
};
constexpr TqParamDesc kOutParams[] = {
    {"total", VT_BYREF | VT_I4, kOut, nullptr},
    {"name", VT_BYREF | VT_BSTR, kOut, nullptr},
    {"any", VT_BYREF | VT_VARIANT, kOut, nullptr},
    {"maybe", VT_BYREF | VT_BOOL, PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT, nullptr},
    {"later", VT_BYREF | VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOUT | PARAMFLAG_FOPT, nullptr},
};
constexpr TqParamDesc kManyParams[] = {
    {"a", VT_VARIANT, kIn, nullptr},
    {"b", VT_VARIANT, kOptional, nullptr},
    {"c", VT_I4, kOptional, nullptr},
    {"d", VT_BSTR, kOptional, nullptr},
    {"e", VT_BOOL, kOptional, nullptr},
    {"f", VT_VARIANT, kOptional, nullptr},
    {"g", VT_I4, kOptional, nullptr},
    {"h", VT_BSTR, kOptional, nullptr},
    {"i", VT_BOOL, kOptional, nullptr},
    {"j", VT_VARIANT, kOptional, nullptr},
    {"k", VT_I4, kOptional, nullptr},
    {"l", VT_BSTR, kOptional, nullptr},
    {"m", VT_BOOL, kOptional, nullptr},
    {"n", VT_VARIANT, kOptional, nullptr},
    {"o", VT_BYREF | VT_VARIANT, kOptional, nullptr},
    {"pVal", VT_BYREF | VT_I4, kRetval, nullptr},
};

using enum TqMemberKind;
constexpr TqMemberDesc kMembers[] = {
    {"Count", 1, kPropertyGet, VT_HRESULT, kIntValue, 1, nullptr},
    {"Count", 1, kPropertyPut, VT_HRESULT, kNewInt, 1, nullptr},
    {"Label", 2, kPropertyGet, VT_HRESULT, kTextValue, 1, nullptr},
    {"Label", 2, kPropertyPut, VT_HRESULT, kNewText, 1, nullptr},
    {"Mixed", 3, kMethod, VT_HRESULT, kMixedParams, 7, nullptr},
    {"Outputs", 4, kMethod, VT_HRESULT, kOutParams, 5, nullptr},
    {"Many", 5, kMethod, VT_HRESULT, kManyParams, 16, nullptr},
    {"Object", 6, kPropertyGet, VT_HRESULT, kObjectValue, 1, nullptr},
    {"Nothing", 7, kMethod, VT_VOID, nullptr, 0, nullptr},
};
constexpr TqInterfaceDesc kOwnObject = {"IFuzzObject",
                                        {0x0F022000, 0x1, 0x2, {3, 4, 5, 6, 7, 8, 9, 10}},
                                        TqInterfaceKind::kDual,
                                        TYPEFLAG_FDUAL,
                                        nullptr,
                                        kMembers,
                                        unsigned(sizeof kMembers / sizeof kMembers[0])};

const TqInterfaceDesc* const kDescriptions[] = {&kOwnObject, &g_tqListenerInterface,
                                                &g_tqListenerEventsInterface};

bool SameVariant(const VARIANT& a, const VARIANT& b) {
    return a.vt == b.vt && std::memcmp(&a.byref, &b.byref, sizeof(CY)) == 0;
}

bool IsRetval(const TqParamDesc& param) {
    return (param.flags & PARAMFLAG_FRETVAL) != 0;
}

// The fake member: checks what Invoke hands it, writes through the
// references it was given, and succeeds or fails as the input says.
class CCheckingTarget final : public ITqDispatchTarget {
  public:
    CCheckingTarget(CFuzzInput& input, DISPPARAMS& params) : m_input(input), m_params(params) {}

    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override {
        ++m_calls;
        unsigned passed = member.paramCount;
        if (passed > 0 && IsRetval(member.params[passed - 1])) --passed;
        for (unsigned i = 0; i < passed; ++i) CheckArgument(member.params[i], &args[i]);
        if (passed < member.paramCount) {
            VARTYPE type = member.params[member.paramCount - 1].type & ~VT_BYREF;
            FUZZ_CHECK(result != nullptr && (type == VT_VARIANT || result->vt == type),
                       "%s: the result is not of its type\n", member.name);
            FillResult(type, result);
        } else {
            FUZZ_CHECK(result == nullptr, "%s: a result without a retval\n", member.name);
        }
        HRESULT status = m_input.Bit() ? S_OK : HRESULT(0x80040000 | m_input.Byte());
        if (FAILED(status) && m_input.Bit()) {
            TqSetErrorObject(kOwnObject.iid, "fuzz", std::string(member.name) + " failed");
        }
        return status;
    }

    int Calls() const { return m_calls; }
    // Whether the member wrote into the caller's argument i (through a
    // reference that addressed it).
    bool Written(unsigned i) const { return i < m_written.size() && m_written[i]; }

  private:
    void CheckArgument(const TqParamDesc& param, VARIANT* arg) {
        if (param.type == VT_VARIANT) return;  // the caller's argument, lent
        FUZZ_CHECK(arg->vt == param.type, "%s: vt %d for a parameter of type %d\n", param.name,
                   arg->vt, param.type);
        if (param.type == VT_BSTR) TqTextFromBstr(arg->bstr);  // readable to its end
        if (!(param.type & VT_BYREF)) return;
        if (arg->byref == nullptr) {
            FUZZ_CHECK(param.flags & PARAMFLAG_FOPT, "%s: a null reference\n", param.name);
            return;
        }
        WriteThrough(param.type & ~VT_BYREF, arg->byref);
    }

    void WriteThrough(VARTYPE type, void* at) {
        switch (type) {
            case VT_I4:
                *static_cast<std::int32_t*>(at) = 7;
                return;
            case VT_BOOL:
                *static_cast<VARIANT_BOOL*>(at) = VARIANT_TRUE;
                return;
            case VT_BSTR: {
                auto* text = static_cast<BSTR*>(at);
                SysFreeString(*text);
                *text = TqBstrFromText("written");
                return;
            }
            case VT_VARIANT: {
                auto* variant = static_cast<VARIANT*>(at);
                if (variant >= m_params.args && variant < m_params.args + m_params.argCount) {
                    m_written.resize(m_params.argCount);
                    m_written[std::size_t(variant - m_params.args)] = true;
                }
                FUZZ_CHECK(VariantClear(variant) == S_OK, "a referenced VARIANT does not clear\n");
                variant->vt = VT_BSTR;
                variant->bstr = TqBstrFromText("written");
                return;
            }
            default:
                FUZZ_CHECK(false, "a reference of type %d\n", type);
        }
    }

    void FillResult(VARTYPE type, VARIANT* result) {
        switch (type) {
            case VT_I4:
                result->i4 = 42;
                return;
            case VT_BSTR:
                result->bstr = TqBstrFromText("result");
                return;
            case VT_DISPATCH:
                result->dispatch = nullptr;
                return;
            default:  // VT_VARIANT: the whole of *result
                result->vt = VT_BSTR;
                result->bstr = TqBstrFromText("value");
        }
    }

    CFuzzInput& m_input;
    DISPPARAMS& m_params;
    std::vector<bool> m_written;
    int m_calls = 0;
};

// The arguments of one call and the storage that their references address;
// the caller's side, released when it goes.
class CArguments {
  public:
    explicit CArguments(CFuzzInput& input) : m_input(input) {
        unsigned count = input.Below(kTqMaxParams + 3);
        m_args.resize(count);
        for (VARIANT& arg : m_args) Build(&arg);
        unsigned named = input.Below(count + 2);
        for (unsigned i = 0; i < named; ++i) m_named.push_back(DISPID(input.Below(24)) - 4);
        m_params.args = count > 0 && input.Below(16) == 0 ? nullptr : m_args.data();
        m_params.namedArgs = named > 0 && input.Below(16) == 0 ? nullptr : m_named.data();
        m_params.argCount = count;
        m_params.namedArgCount = named;
    }
    ~CArguments() {
        for (VARIANT& arg : m_args) FUZZ_CHECK(VariantClear(&arg) == S_OK, "an argument stays\n");
        for (VARIANT& target : m_targets) VariantClear(&target);
        for (BSTR text : m_texts) SysFreeString(text);
    }
    CArguments(const CArguments&) = delete;
    CArguments& operator=(const CArguments&) = delete;

    DISPPARAMS& Params() { return m_params; }
    std::vector<VARIANT> Snapshot() const { return m_args; }
    const VARIANT& Arg(unsigned i) const { return m_args[i]; }

  private:
    void Build(VARIANT* arg) {
        VariantInit(arg);
        switch (m_input.Below(16)) {
            case 0:
                return;  // VT_EMPTY
            case 1:
                arg->vt = VT_ERROR;  // mostly the placeholder of a missing argument
                arg->error = m_input.Bit() ? DISP_E_PARAMNOTFOUND : std::int32_t(m_input.Byte());
                return;
            case 2:
                arg->vt = VT_I2;
                arg->i2 = std::int16_t(m_input.Below(65536));
                return;
            case 3:
            case 4:
                arg->vt = VT_I4;
                arg->i4 = std::int32_t(m_input.Below(65536) * 65536u + m_input.Below(65536));
                return;
            case 5:
                arg->vt = VT_R8;
                arg->r8 = double(std::int32_t(m_input.Below(65536) << 16)) / 256.0;
                return;
            case 6:
            case 7:
                arg->vt = VT_BSTR;
                arg->bstr = Text();
                return;
            case 8:
                arg->vt = VT_BOOL;
                arg->boolean = VARIANT_BOOL(m_input.Below(65536));
                return;
            case 9:
                arg->vt = m_input.Bit() ? VT_UNKNOWN : VT_DISPATCH;  // null objects
                return;
            case 10:
                arg->vt = VT_CY;
                arg->cy.scaled = std::int64_t(m_input.Below(65536)) << m_input.Below(48);
                return;
            case 11:
                arg->vt = VT_ARRAY | VT_I4;
                return Array(arg);
            case 12:
                arg->vt = m_input.Bit() ? VT_NULL : VT_UI1;
                arg->ui1 = m_input.Byte();
                return;
            default:
                return Reference(arg);
        }
    }

    // Text Invoke may have to convert: numbers, "True", spaces, odd units.
    BSTR Text() {
        static const char* const kWords[] = {"12",   " -3.5e2 ", "True",  "false", "2147483648",
                                             "0x10", "",         "1e400", "  7  ", "-0"};
        if (m_input.Bit()) return TqBstrFromText(kWords[m_input.Below(10)]);
        std::string bytes = m_input.CountedBytes();
        BSTR text = SysAllocStringLen(nullptr, unsigned((bytes.size() + 1) / 2));
        std::memcpy(text, bytes.data(), bytes.size());
        return text;
    }

    void Array(VARIANT* arg) {
        SAFEARRAYBOUND bound = {m_input.Below(4), int(m_input.Below(5)) - 2};
        arg->array = SafeArrayCreate(VT_I4, 1, &bound);
    }

    // A reference to storage of the caller's, of a type parameters take or
    // not; sometimes null.
    void Reference(VARIANT* arg) {
        static const VARTYPE kTypes[] = {VT_I4, VT_BSTR, VT_VARIANT, VT_BOOL, VT_I2};
        VARTYPE type = kTypes[m_input.Below(5)];
        arg->vt = VT_BYREF | type;
        if (m_input.Below(8) == 0) return;  // null
        switch (type) {
            case VT_BSTR: {
                BSTR& text = m_texts.emplace_back(Text());
                arg->byref = &text;
                return;
            }
            case VT_VARIANT: {
                VARIANT& target = m_targets.emplace_back();
                Build(&target);
                arg->byref = &target;
                return;
            }
            default:
                arg->byref = &m_scalars.emplace_back(std::int64_t(m_input.Below(65536)));
        }
    }

    CFuzzInput& m_input;
    std::vector<VARIANT> m_args;
    std::vector<DISPID> m_named;
    std::deque<VARIANT> m_targets;
    std::deque<BSTR> m_texts;
    std::deque<std::int64_t> m_scalars;
    DISPPARAMS m_params = {};
};

void CheckNames(CFuzzInput& input, const TqInterfaceDesc& description) {
    const TqMemberDesc& member = description.members[input.Below(description.memberCount)];
    std::u16string name(member.name, member.name + std::strlen(member.name));
    for (char16_t& c : name) {
        if (input.Bit() && c >= u'a' && c <= u'z') c = char16_t(c - u'a' + u'A');
    }
    // The second name: one of the member's parameters, or any units.
    std::u16string other(input.CountedBytes().size(), u'x');
    for (char16_t& c : other) c = char16_t(input.Below(65536));
    if (member.paramCount > 0 && input.Bit()) {
        const char* param = member.params[input.Below(member.paramCount)].name;
        other.assign(param, param + std::strlen(param));
    }
    OLECHAR* names[2] = {reinterpret_cast<OLECHAR*>(name.data()),
                         reinterpret_cast<OLECHAR*>(other.data())};
    DISPID ids[2] = {0, 0};
    unsigned count = 1 + input.Below(2);
    HRESULT status = TqDispGetIDsOfNames(description, IID_NULL, names, count, ids);
    FUZZ_CHECK(ids[0] == member.id, "%s not found by name\n", member.name);
    FUZZ_CHECK((status == S_OK) == (count == 1 || ids[1] != DISPID_UNKNOWN),
               "GetIDsOfNames gives %x\n", unsigned(status));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    CFuzzInput input(data, size);
    const TqInterfaceDesc& description = *kDescriptions[input.Below(3)];
    DISPID id = DISPID(input.Below(12)) - 2;
    if (input.Bit()) id = description.members[input.Below(description.memberCount)].id;
    auto flags = std::uint16_t(input.Below(16));
    bool wantResult = input.Bit();
    bool wantException = input.Bit();
    CheckNames(input, description);

    CArguments arguments(input);
    DISPPARAMS& params = arguments.Params();
    std::vector<VARIANT> before = arguments.Snapshot();
    CCheckingTarget target(input, params);
    VARIANT result;
    result.vt = VT_I2;
    result.i2 = 12345;
    EXCEPINFO exception = {};
    unsigned argError = ~0u;
    HRESULT status = TqDispInvoke(description, &target, id, IID_NULL, flags, &params,
                                  wantResult ? &result : nullptr,
                                  wantException ? &exception : nullptr, &argError);

    FUZZ_CHECK(argError == ~0u || argError < params.argCount, "argError %u of %u\n", argError,
               params.argCount);
    if (SUCCEEDED(status)) {
        FUZZ_CHECK(target.Calls() == 1, "succeeded after %d calls\n", target.Calls());
    } else {
        FUZZ_CHECK(target.Calls() <= 1, "%d calls\n", target.Calls());
        FUZZ_CHECK(result.vt == VT_I2 && result.i2 == 12345, "a failure wrote the result\n");
    }
    if (target.Calls() == 1 && FAILED(status) && wantException) {
        FUZZ_CHECK(exception.scode == status, "the exception holds %x, not %x\n",
                   unsigned(exception.scode), unsigned(status));
    }
    for (unsigned i = 0; i < before.size(); ++i) {
        if (target.Written(i)) continue;
        FUZZ_CHECK(SameVariant(before[i], arguments.Arg(i)), "argument %u changed\n", i);
    }
    VariantClear(&result);
    SysFreeString(exception.source);
    SysFreeString(exception.description);
    SetErrorInfo(0, nullptr);
    return 0;
}
