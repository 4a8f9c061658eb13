#include "host/session.h"

#include <new>
#include <utility>

#include "host/session_type_library.h"
#include "host/variant_text.h"
#include "host/virtual_form.h"

CTqHostSession* CTqHostSession::Create(TqSessionSettings settings) {
    return new (std::nothrow) CTqHostSession(std::move(settings));
}

CTqHostSession::CTqHostSession(TqSessionSettings settings)
    : CTqHostObject(g_tqSessionInterface), m_settings(std::move(settings)) {}

HRESULT CTqHostSession::Fail(HRESULT result, std::string message) {
    m_lastFailure = std::move(message);
    m_lastFailureCode = result;
    return result;
}

HRESULT CTqHostSession::get_ActivityTableRep(BSTR* pVal) {
    return TqNewBstr(m_settings.activityTableRep, pVal);
}

HRESULT CTqHostSession::CreateVirtualForm(VARIANT varFormName, ITqVirtualForm** ppForm) {
    if (ppForm == nullptr) return E_POINTER;
    *ppForm = nullptr;
    std::string name;
    if (FAILED(TqTextOfVariant(varFormName, &name)) || name.empty()) {
        return Fail(E_INVALIDARG, "a virtual form needs a name");
    }
    std::unique_ptr<CTqServerRegistryStore> store;
    std::string message;
    HRESULT result =
        TqOpenServerRegistryStore(m_settings.registry, m_settings.storeOptions, &store, &message);
    if (FAILED(result)) return Fail(result, message);
    // The form takes a reference of its own to this session, so the session lives at least as long
    // as the form.
    CTqVirtualForm* form = CTqVirtualForm::Create(this, std::move(name), std::move(store));
    if (form == nullptr) return Fail(E_OUTOFMEMORY, "out of memory");
    *ppForm = form;
    return S_OK;
}

HRESULT CTqHostSession::CurrentUser(BSTR* pUserName, BSTR* pActivityTableRep) {
    if (pUserName == nullptr || pActivityTableRep == nullptr) return E_POINTER;
    *pUserName = nullptr;
    *pActivityTableRep = nullptr;
    HRESULT result = TqNewBstr(m_settings.userName, pUserName);
    if (SUCCEEDED(result)) result = TqNewBstr(m_settings.activityTableRep, pActivityTableRep);
    // The caller gets both texts or neither: if the second allocation fails, the first BSTR is
    // freed here and its pointer cleared.
    if (FAILED(result)) {
        SysFreeString(*pUserName);
        *pUserName = nullptr;
    }
    return result;
}

HRESULT CTqHostSession::CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) {
    switch (TqSessionMember(Position(member))) {
        case kGetActivityTableRep:
            return get_ActivityTableRep(&result->bstr);
        case kCreateVirtualFormMethod: {
            ITqVirtualForm* form = nullptr;
            HRESULT status = CreateVirtualForm(args[0], &form);
            // After a failure form is still null, so result gets no stray pointer.
            result->dispatch = form;
            return status;
        }
        case kCurrentUserMethod:
            return CurrentUser(static_cast<BSTR*>(args[0].byref),
                               static_cast<BSTR*>(args[1].byref));
        case kTqSessionMemberCount:
            break;
    }
    return DISP_E_MEMBERNOTFOUND;
}
