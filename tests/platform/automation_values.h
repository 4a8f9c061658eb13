// Test helpers for automation values: owned BSTRs and VARIANTs, UTF-16 text
// from and to BSTRs, and an object that counts its references.
#ifndef TARQUEN_TESTS_PLATFORM_AUTOMATION_VALUES_H
#define TARQUEN_TESTS_PLATFORM_AUTOMATION_VALUES_H

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>

#include "tarquen/platform/bstr.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/variant.h"

struct BstrFree {
    void operator()(unsigned short* text) const { SysFreeString(text); }
};
using OwnedBstr = std::unique_ptr<unsigned short, BstrFree>;

// A BSTR holding text (which may contain zeros).
inline BSTR NewBstr(const std::u16string& text) {
    BSTR result = SysAllocStringLen(nullptr, unsigned(text.size()));
    std::memcpy(result, text.data(), text.size() * sizeof(char16_t));
    return result;
}

inline std::u16string Utf16(const unsigned short* text, std::size_t length) {
    std::u16string result(length, u'\0');
    std::memcpy(result.data(), text, length * sizeof(char16_t));
    return result;
}
inline std::u16string Utf16(BSTR text) {
    return Utf16(text, SysStringLen(text));
}

// A VARIANT that is cleared, and must clear, when the test leaves its scope.
class ScopedVariant {
  public:
    ScopedVariant() { VariantInit(&m_variant); }
    ~ScopedVariant() { EXPECT_EQ(VariantClear(&m_variant), S_OK); }
    ScopedVariant(const ScopedVariant&) = delete;
    ScopedVariant& operator=(const ScopedVariant&) = delete;

    VARIANT* get() { return &m_variant; }
    VARIANT* operator->() { return &m_variant; }

  private:
    VARIANT m_variant;
};

// Lives on the test's stack: Release only counts, and the test checks that
// every reference taken was given back.
class CountedObject : public IDispatch {
  public:
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown || iid == IID_IDispatch) {
            AddRef();
            *object = this;
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    std::uint32_t AddRef() override { return ++m_references; }
    std::uint32_t Release() override { return --m_references; }
    std::uint32_t references() const { return m_references; }

    // Only held and counted by values; never called.
    HRESULT GetTypeInfoCount(unsigned*) override { return E_NOTIMPL; }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return E_NOTIMPL;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   unsigned*) override {
        return E_NOTIMPL;
    }

  private:
    std::uint32_t m_references = 1;
};

#endif
