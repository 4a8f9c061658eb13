#include "tarquen/platform/error_info.h"

#include <new>

#include "tarquen/platform/code_page.h"
#include "tarquen/platform/counted_object.h"

namespace {

unsigned TextLength(const OLECHAR* text) {
    unsigned length = 0;
    while (text[length] != 0) ++length;
    return length;
}

// Replaces *field with a copy of text (null clears it).
HRESULT StoreText(BSTR* field, const OLECHAR* text) {
    BSTR copy = nullptr;
    if (text != nullptr) {
        copy = SysAllocStringLen(text, TextLength(text));
        if (copy == nullptr) return E_OUTOFMEMORY;
    }
    SysFreeString(*field);
    *field = copy;
    return S_OK;
}

HRESULT CopyText(BSTR field, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (field == nullptr) return S_OK;
    *out = SysAllocStringLen(field, SysStringLen(field));
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

class CErrorObject final : public CTqCountedObject<IErrorInfo, ICreateErrorInfo> {
  public:
    HRESULT GetGUID(GUID* iid) override {
        if (iid == nullptr) return E_POINTER;
        *iid = m_iid;
        return S_OK;
    }
    HRESULT GetSource(BSTR* source) override { return CopyText(m_source, source); }
    HRESULT GetDescription(BSTR* description) override {
        return CopyText(m_description, description);
    }

    HRESULT SetGUID(const GUID& iid) override {
        m_iid = iid;
        return S_OK;
    }
    HRESULT SetSource(const OLECHAR* source) override { return StoreText(&m_source, source); }
    HRESULT SetDescription(const OLECHAR* description) override {
        return StoreText(&m_description, description);
    }

  private:
    ~CErrorObject() override {
        SysFreeString(m_source);
        SysFreeString(m_description);
    }

    void* FindInterface(const IID& iid) override {
        if (iid == IID_IErrorInfo) return static_cast<IErrorInfo*>(this);
        if (iid == IID_ICreateErrorInfo) return static_cast<ICreateErrorInfo*>(this);
        return nullptr;
    }

    GUID m_iid = GUID_NULL;
    BSTR m_source = nullptr;
    BSTR m_description = nullptr;
};

// The calling thread's error object; released when the thread ends.
class CThreadErrorSlot {
  public:
    ~CThreadErrorSlot() { Replace(nullptr); }
    void Replace(IErrorInfo* info) {
        IErrorInfo* old = m_info;
        m_info = info;
        if (old != nullptr) old->Release();
    }
    IErrorInfo* Take() {
        IErrorInfo* info = m_info;
        m_info = nullptr;
        return info;
    }

  private:
    IErrorInfo* m_info = nullptr;
};

thread_local CThreadErrorSlot t_errorSlot;

}  // namespace

HRESULT CreateErrorInfo(ICreateErrorInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = new (std::nothrow) CErrorObject();
    return *info == nullptr ? E_OUTOFMEMORY : S_OK;
}

HRESULT SetErrorInfo(std::uint32_t, IErrorInfo* info) {
    if (info != nullptr) info->AddRef();
    t_errorSlot.Replace(info);
    return S_OK;
}

HRESULT GetErrorInfo(std::uint32_t, IErrorInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = t_errorSlot.Take();
    return *info == nullptr ? S_FALSE : S_OK;
}

HRESULT TqSetErrorObject(const GUID& iid, std::string_view source, std::string_view description) {
    auto* error = new (std::nothrow) CErrorObject();
    if (error == nullptr) {
        SetErrorInfo(0, nullptr);
        return E_OUTOFMEMORY;
    }
    BSTR sourceText = TqBstrFromText(source);
    BSTR descriptionText = TqBstrFromText(description);
    error->SetGUID(iid);
    error->SetSource(sourceText);
    error->SetDescription(descriptionText);
    SysFreeString(sourceText);
    SysFreeString(descriptionText);
    SetErrorInfo(0, error);
    error->Release();
    return S_OK;
}

std::string TqTakeErrorDescription() {
    IErrorInfo* info = nullptr;
    if (GetErrorInfo(0, &info) != S_OK) return "";
    BSTR description = nullptr;
    info->GetDescription(&description);
    info->Release();
    std::string text = TqTextFromBstr(description);
    SysFreeString(description);
    return text;
}
