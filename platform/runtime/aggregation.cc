#include "tarquen/platform/aggregation.h"

CTqAggregatable::CTqAggregatable(IUnknown* outer)
    : m_inner(this), m_controlling(outer != nullptr ? outer : &m_inner) {}

HRESULT CTqAggregatable::OuterQueryInterface(const IID& iid, void** object) {
    return m_controlling->QueryInterface(iid, object);
}

std::uint32_t CTqAggregatable::OuterAddRef() {
    return m_controlling->AddRef();
}

std::uint32_t CTqAggregatable::OuterRelease() {
    return m_controlling->Release();
}

void CTqAggregatable::FinalRelease() {
    delete this;
}

HRESULT CTqAggregatable::CInnerUnknown::QueryInterface(const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IUnknown) {
        AddRef();
        *object = this;
        return S_OK;
    }
    *object = m_object->FindInterface(iid);
    if (*object == nullptr) return E_NOINTERFACE;
    // Counted through the interface itself, so an aggregate's outer object
    // sees the reference.
    static_cast<IUnknown*>(*object)->AddRef();
    return S_OK;
}

std::uint32_t CTqAggregatable::CInnerUnknown::AddRef() {
    return m_object->m_references.Add();
}

std::uint32_t CTqAggregatable::CInnerUnknown::Release() {
    std::uint32_t left = m_object->m_references.Drop();
    if (left == 0) m_object->FinalRelease();
    return left;
}

HRESULT TqQueryNewObject(CTqAggregatable* object, const IID& iid, void** result) {
    IUnknown* inner = object->NonDelegatingUnknown();
    inner->AddRef();
    HRESULT status = CLASS_E_NOAGGREGATION;
    *result = nullptr;
    if (!object->IsAggregated() || iid == IID_IUnknown) status = inner->QueryInterface(iid, result);
    inner->Release();  // deletes the object when the query failed
    return status;
}
