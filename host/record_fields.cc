/*
 * Hands out a record's values as reference-counted objects: the collection makes a new field
 * object for each successful Item call, and the field makes a new string for each read of its
 * value. Each step copies the text, so a field stays usable after its collection is gone.
 * Late-bound calls arrive in CallMember, which recognizes the member by its position in the
 * interface description and forwards to the same method that direct callers use.
 */
#include "host/record_fields.h"

#include <new>
#include <utility>

#include "host/session_type_library.h"
#include "host/variant_text.h"

CTqRecordFields* CTqRecordFields::Create(std::vector<std::string> values) {
    return new (std::nothrow) CTqRecordFields(std::move(values));
}

CTqRecordFields::CTqRecordFields(std::vector<std::string> values)
    : CTqHostObject(g_tqFieldsInterface), m_values(std::move(values)) {}

HRESULT CTqRecordFields::Item(VARIANT* index, ITqField** ppField) {
    if (index == nullptr || ppField == nullptr) return E_POINTER;
    *ppField = nullptr;
    VARIANT number;
    VariantInit(&number);
    // Converts into a separate VARIANT, so the caller's index keeps its type and value. A VT_I4
    // owns nothing, so number needs no clearing.
    HRESULT result = VariantChangeType(&number, index, VT_I4);
    if (FAILED(result)) return result;
    // With three values, 0 to 2 pass while -1 and 3 are refused; an empty collection refuses every
    // index.
    if (number.i4 < 0 || std::size_t(number.i4) >= m_values.size()) return DISP_E_BADINDEX;
    CTqRecordField* field = CTqRecordField::Create(m_values[std::size_t(number.i4)]);
    if (field == nullptr) return E_OUTOFMEMORY;
    *ppField = field;
    return S_OK;
}

HRESULT CTqRecordFields::CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) {
    if (Position(member) != kItemMethod) return DISP_E_MEMBERNOTFOUND;
    ITqField* field = nullptr;
    HRESULT status = Item(static_cast<VARIANT*>(args[0].byref), &field);
    // The new field's reference passes to result. After a failure field is still null, so no stale
    // pointer gets out.
    result->dispatch = field;
    return status;
}

CTqRecordField* CTqRecordField::Create(std::string value) {
    return new (std::nothrow) CTqRecordField(std::move(value));
}

CTqRecordField::CTqRecordField(std::string value)
    : CTqHostObject(g_tqFieldInterface), m_value(std::move(value)) {}

HRESULT CTqRecordField::get_Value(VARIANT* pVal) {
    if (pVal == nullptr) return E_POINTER;
    VariantInit(pVal);
    HRESULT result = TqNewBstr(m_value, &pVal->bstr);
    // The type is set only once the string exists; until then the VARIANT stays empty and can be
    // cleared without freeing anything.
    if (SUCCEEDED(result)) pVal->vt = VT_BSTR;
    return result;
}

// A VARIANT's value is the whole of *result, which the member overwrites.
HRESULT CTqRecordField::CallMember(const TqMemberDesc& member, VARIANT*, VARIANT* result) {
    return Position(member) == kGetValue ? get_Value(result) : DISP_E_MEMBERNOTFOUND;
}
