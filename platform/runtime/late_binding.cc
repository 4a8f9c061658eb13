#include "tarquen/platform/late_binding.h"

#include <cstring>

#include "tarquen/platform/error_info.h"

namespace {

bool IsRetval(const TqParamDesc& param) {
    return (param.flags & PARAMFLAG_FRETVAL) != 0;
}

// The parameters that callers pass: all but a trailing retval one.
unsigned PassedParamCount(const TqMemberDesc& member) {
    unsigned count = member.paramCount;
    return count > 0 && IsRetval(member.params[count - 1]) ? count - 1 : count;
}

const TqMemberDesc* SelectMember(const TqInterfaceDesc& description, DISPID id,
                                 std::uint16_t flags) {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        return TqFindMember(description, id, TqMemberKind::kPropertyPut);
    }
    const TqMemberDesc* member = nullptr;
    if (flags & DISPATCH_METHOD) member = TqFindMember(description, id, TqMemberKind::kMethod);
    if (member == nullptr && (flags & DISPATCH_PROPERTYGET)) {
        member = TqFindMember(description, id, TqMemberKind::kPropertyGet);
    }
    return member;
}

bool IsMissing(const VARIANT* argument) {
    return argument == nullptr ||
           (argument->vt == VT_ERROR && argument->error == DISP_E_PARAMNOTFOUND);
}

// The arguments of one call, bound to the member's parameters and converted;
// releases what the conversions made.
class CBoundArguments {
  public:
    explicit CBoundArguments(const TqMemberDesc& member)
        : m_member(member), m_count(PassedParamCount(member)) {
        for (unsigned i = 0; i < m_count; ++i) VariantInit(&m_values[i]);
    }
    ~CBoundArguments() {
        for (unsigned i = 0; i < m_count; ++i) {
            if (m_owned[i]) VariantClear(&m_values[i]);
        }
    }
    CBoundArguments(const CBoundArguments&) = delete;
    CBoundArguments& operator=(const CBoundArguments&) = delete;

    VARIANT* Values() { return m_values; }

    HRESULT Bind(DISPPARAMS& params, unsigned* argError) {
        HRESULT result = m_member.kind == TqMemberKind::kPropertyPut
                             ? FindPutValue(params)
                             : FindArguments(params, argError);
        if (FAILED(result)) return result;
        for (unsigned i = 0; i < m_count; ++i) {
            result = Convert(i);
            if (FAILED(result)) {
                if (argError != nullptr && m_supplied[i] != nullptr) {
                    *argError = unsigned(m_supplied[i] - params.args);
                }
                return result;
            }
        }
        return S_OK;
    }

  private:
    HRESULT FindPutValue(DISPPARAMS& params) {
        if (params.namedArgCount != 1 || params.namedArgs[0] != DISPID_PROPERTYPUT) {
            return DISP_E_PARAMNOTFOUND;
        }
        if (params.argCount != 1 || m_count != 1) return DISP_E_BADPARAMCOUNT;
        m_supplied[0] = &params.args[0];
        return S_OK;
    }

    HRESULT FindArguments(DISPPARAMS& params, unsigned* argError) {
        unsigned positional = params.argCount - params.namedArgCount;
        if (positional > m_count || params.argCount < RequiredCount()) return DISP_E_BADPARAMCOUNT;
        for (unsigned k = 0; k < positional; ++k) {
            m_supplied[k] = &params.args[params.argCount - 1 - k];
        }
        for (unsigned k = 0; k < params.namedArgCount; ++k) {
            DISPID position = params.namedArgs[k];
            if (position < 0 || unsigned(position) >= m_count || m_supplied[position] != nullptr) {
                if (argError != nullptr) *argError = k;
                return DISP_E_PARAMNOTFOUND;
            }
            m_supplied[position] = &params.args[k];
        }
        return S_OK;
    }

    unsigned RequiredCount() const {
        unsigned required = 0;
        for (unsigned i = 0; i < m_count; ++i) {
            if (!(m_member.params[i].flags & PARAMFLAG_FOPT)) ++required;
        }
        return required;
    }

    // Fills m_values[i] for parameter i from its supplied argument.
    HRESULT Convert(unsigned i) {
        const TqParamDesc& param = m_member.params[i];
        VARIANT* argument = m_supplied[i];
        VARIANT& value = m_values[i];
        if (IsMissing(argument)) {
            if (!(param.flags & PARAMFLAG_FOPT)) return DISP_E_PARAMNOTOPTIONAL;
            if (param.type == VT_VARIANT) {
                value.vt = VT_ERROR;
                value.error = DISP_E_PARAMNOTFOUND;
            } else {
                value.vt = param.type;  // zero, or a null reference
            }
            return S_OK;
        }
        if (param.type & VT_BYREF) return Reference(param.type, argument, &value);
        if (param.type == VT_VARIANT) {
            value = *argument;
            return S_OK;
        }
        HRESULT result = VariantChangeType(&value, argument, param.type);
        m_owned[i] = SUCCEEDED(result);
        return result;
    }

    static HRESULT Reference(VARTYPE type, VARIANT* argument, VARIANT* value) {
        if (argument->vt == type) {
            if (argument->byref == nullptr) return E_POINTER;
            *value = *argument;
            return S_OK;
        }
        if (type != (VT_BYREF | VT_VARIANT) || (argument->vt & VT_BYREF)) {
            return DISP_E_TYPEMISMATCH;
        }
        value->vt = type;
        value->byref = argument;
        return S_OK;
    }

    const TqMemberDesc& m_member;
    const unsigned m_count;
    VARIANT m_values[kTqMaxParams];
    VARIANT* m_supplied[kTqMaxParams] = {};
    bool m_owned[kTqMaxParams] = {};
};

void FillException(EXCEPINFO* exception, HRESULT failure) {
    std::memset(exception, 0, sizeof *exception);
    exception->scode = failure;
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return;
    info->GetSource(&exception->source);
    info->GetDescription(&exception->description);
    info->Release();
}

// A parameter's DISPID: its position in any member of that name.
DISPID ParamId(const TqInterfaceDesc& description, const TqMemberDesc& named, const OLECHAR* name) {
    for (unsigned i = 0; i < description.memberCount; ++i) {
        const TqMemberDesc& member = description.members[i];
        if (member.id != named.id) continue;
        int position = TqFindParamByName(member, name);
        if (position >= 0) return position;
    }
    return DISPID_UNKNOWN;
}

}  // namespace

HRESULT TqDispGetIDsOfNames(const TqInterfaceDesc& description, const IID& iid, OLECHAR** names,
                            unsigned count, DISPID* ids) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (names == nullptr || ids == nullptr) return E_POINTER;
    if (count == 0) return E_INVALIDARG;
    const TqMemberDesc* member = TqFindMemberByName(description, names[0]);
    ids[0] = member != nullptr ? member->id : DISPID_UNKNOWN;
    bool allFound = member != nullptr;
    for (unsigned i = 1; i < count; ++i) {
        ids[i] = member != nullptr ? ParamId(description, *member, names[i]) : DISPID_UNKNOWN;
        allFound = allFound && ids[i] != DISPID_UNKNOWN;
    }
    return allFound ? S_OK : DISP_E_UNKNOWNNAME;
}

HRESULT TqDispInvoke(const TqInterfaceDesc& description, ITqDispatchTarget* target, DISPID id,
                     const IID& iid, std::uint16_t flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* exception, unsigned* argError) {
    if (!(iid == IID_NULL)) return DISP_E_UNKNOWNINTERFACE;
    if (params == nullptr) return E_POINTER;
    if ((params->argCount > 0 && params->args == nullptr) ||
        (params->namedArgCount > 0 && params->namedArgs == nullptr)) {
        return E_POINTER;
    }
    if (params->namedArgCount > params->argCount) return E_INVALIDARG;
    const TqMemberDesc* member = SelectMember(description, id, flags);
    if (member == nullptr) return DISP_E_MEMBERNOTFOUND;

    CBoundArguments arguments(*member);
    HRESULT status = arguments.Bind(*params, argError);
    if (FAILED(status)) return status;

    VARIANT value;
    VariantInit(&value);
    bool hasValue = PassedParamCount(*member) < member->paramCount;
    if (hasValue) value.vt = member->params[member->paramCount - 1].type & ~VT_BYREF;
    SetErrorInfo(0, nullptr);
    status = target->CallMember(*member, arguments.Values(), hasValue ? &value : nullptr);
    if (FAILED(status)) {
        VariantClear(&value);
        if (exception != nullptr) FillException(exception, status);
        return status;
    }
    if (result != nullptr) {
        *result = value;
    } else {
        VariantClear(&value);
    }
    return status;
}
