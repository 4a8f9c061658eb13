// A virtual form of the host's session over the server registry: the table
// serverregistry and its fields server_name, host_name and host_port
// (ITqVirtualForm, tarquen/tq_session.h). The fields set select a record by
// its server_name (Query) and make the record that NewAndOK adds or OK
// stores; the requested fields are what Fields gives of the current record.
//
// What each member gives besides S_OK (failures are also the session's
// LastFailure):
//   SetField, SetRequestField: E_INVALIDARG for a table other than
//     serverregistry or a field it lacks (both compared without regard to
//     ASCII case), and for a value that is not text, holds a zero character
//     or is not well-formed UTF-8.
//   Query: HOST_E_NO_RECORD when no record has the server_name set (not a
//     LastFailure), E_UNEXPECTED when none is set; the store's failure.
//   Fields: HOST_E_NO_RECORD without a current record.
//   NewAndOK: E_UNEXPECTED unless all three fields are set;
//     HOST_E_DUPLICATE_NAME when the name is taken; the store's failure.
//   OK: HOST_E_NO_RECORD without a current record, or when the record has
//     gone meanwhile; the store's failure.
// A failure changes no record. Threads: as the session's.
#ifndef TARQUEN_HOST_VIRTUAL_FORM_H
#define TARQUEN_HOST_VIRTUAL_FORM_H

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "host/host_object.h"
#include "host/server_registry_store.h"
#include "host/session.h"
#include "tarquen/tq_session.h"

class CTqVirtualForm final : public CTqHostObject<ITqVirtualForm> {
  public:
    // A new form named name of session, working through store, with one
    // reference; null when memory runs out. The form holds a reference to
    // session. REQUIRES: session and store are not null.
    static CTqVirtualForm* Create(CTqHostSession* session, std::string name,
                                  std::unique_ptr<CTqServerRegistryStore> store);

    // ITqVirtualForm.
    HRESULT SetField(BSTR table, BSTR field, VARIANT value) override;
    HRESULT SetRequestField(BSTR table, BSTR field) override;
    HRESULT Query() override;
    HRESULT get_Fields(ITqFields** ppFields) override;
    HRESULT NewAndOK() override;
    HRESULT OK() override;

  private:
    enum Field : unsigned { kServerName, kHostName, kHostPort, kFieldCount };

    CTqVirtualForm(CTqHostSession* session, std::string name,
                   std::unique_ptr<CTqServerRegistryStore> store);
    ~CTqVirtualForm() override;

    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override;

    static std::string& FieldOf(TqServerRecord& record, Field field);

    // The field that table and field name in *found: S_OK or E_INVALIDARG.
    HRESULT FindField(BSTR table, BSTR field, Field* found);
    // Records "virtual form <name>: what" as the session's latest failure.
    HRESULT Fail(HRESULT result, const std::string& what);
    // The store's failure as the session's latest.
    HRESULT StoreFailure(HRESULT result);
    // The current record with the fields set put in.
    TqServerRecord RecordToWrite() const;

    CTqHostSession* const m_session;  // one reference of the form's own
    const std::string m_name;
    std::unique_ptr<CTqServerRegistryStore> m_store;
    std::optional<std::string> m_set[kFieldCount];
    std::vector<Field> m_requested;
    std::optional<TqServerRecord> m_current;
};

#endif
