#include "tarquen/platform/type_info.h"

#include <cstring>
#include <new>

#include "tarquen/platform/counted_object.h"
#include "tarquen/platform/late_binding.h"

namespace {

// Description texts are ASCII; each character becomes one UTF-16 unit.
HRESULT NewBstr(const char* text, BSTR* out) {
    if (out == nullptr) return S_OK;
    unsigned length = text == nullptr ? 0 : unsigned(std::strlen(text));
    *out = SysAllocStringLen(nullptr, length);
    if (*out == nullptr) return E_OUTOFMEMORY;
    for (unsigned i = 0; i < length; ++i) (*out)[i] = static_cast<unsigned char>(text[i]);
    return S_OK;
}

class CTypeInfo final : public CTqCountedObject<ITypeInfo> {
  public:
    explicit CTypeInfo(const TqInterfaceDesc& description) : m_description(description) {}

    const TqInterfaceDesc* GetDescription() override { return &m_description; }

    HRESULT GetIDsOfNames(OLECHAR** names, unsigned count, DISPID* ids) override {
        return TqDispGetIDsOfNames(m_description, IID_NULL, names, count, ids);
    }

    HRESULT GetDocumentation(DISPID id, BSTR* name, BSTR* helpString) override {
        const char* nameText = m_description.name;
        const char* helpText = m_description.helpString;
        if (id != MEMBERID_NIL) {
            const TqMemberDesc* member = FindAnyKind(id);
            if (member == nullptr) return TYPE_E_ELEMENTNOTFOUND;
            nameText = member->name;
            helpText = member->helpString;
        }
        if (name != nullptr) *name = nullptr;
        if (helpString != nullptr) *helpString = nullptr;
        if (FAILED(NewBstr(nameText, name))) return E_OUTOFMEMORY;
        if (FAILED(NewBstr(helpText, helpString))) {
            if (name != nullptr) {
                SysFreeString(*name);
                *name = nullptr;
            }
            return E_OUTOFMEMORY;
        }
        return S_OK;
    }

  private:
    ~CTypeInfo() override = default;

    void* FindInterface(const IID& iid) override {
        return iid == IID_ITypeInfo ? static_cast<ITypeInfo*>(this) : nullptr;
    }

    const TqMemberDesc* FindAnyKind(DISPID id) const {
        for (unsigned i = 0; i < m_description.memberCount; ++i) {
            if (m_description.members[i].id == id) return &m_description.members[i];
        }
        return nullptr;
    }

    const TqInterfaceDesc& m_description;
};

}  // namespace

HRESULT TqCreateTypeInfo(const TqInterfaceDesc& description, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = new (std::nothrow) CTypeInfo(description);
    return *info == nullptr ? E_OUTOFMEMORY : S_OK;
}
