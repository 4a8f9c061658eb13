// The requested fields of a virtual form's current record, as Fields gives
// them (ITqFields), and each of them (ITqField): copies of the values taken
// when Fields was read. Threads: as the session's.
#ifndef TARQUEN_HOST_RECORD_FIELDS_H
#define TARQUEN_HOST_RECORD_FIELDS_H

#include <string>
#include <vector>

#include "host/host_object.h"
#include "tarquen/tq_session.h"

class CTqRecordFields final : public CTqHostObject<ITqFields> {
  public:
    // A new collection of values, in request order, with one reference;
    // null when memory runs out.
    static CTqRecordFields* Create(std::vector<std::string> values);

    // The field at *index (anything that converts to a VT_I4, counted from
    // 0): S_OK; E_POINTER; DISP_E_TYPEMISMATCH for an index that is not a
    // number, DISP_E_BADINDEX for one out of range; E_OUTOFMEMORY.
    HRESULT Item(VARIANT* index, ITqField** ppField) override;

  private:
    explicit CTqRecordFields(std::vector<std::string> values);

    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override;

    const std::vector<std::string> m_values;
};

class CTqRecordField final : public CTqHostObject<ITqField> {
  public:
    static CTqRecordField* Create(std::string value);

    // The value as a VT_BSTR: S_OK, E_POINTER, E_OUTOFMEMORY.
    HRESULT get_Value(VARIANT* pVal) override;

  private:
    explicit CTqRecordField(std::string value);

    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override;

    const std::string m_value;
};

#endif
