// The host application's session object as this host keeps it: a user, the
// activity table rep the user works for, and the server registry that the
// session's virtual forms work on (ITqSession, tarquen/tq_session.h). It is
// what a host passes to ITqListener::RegisterServer, through its table or
// late-bound.
//
// Threads: a session and the forms, fields collections and fields it makes
// belong to one thread at a time (AddRef and Release excepted).
#ifndef TARQUEN_HOST_SESSION_H
#define TARQUEN_HOST_SESSION_H

#include <string>

#include "host/host_object.h"
#include "host/server_registry_store.h"
#include "tarquen/tq_session.h"

struct TqSessionSettings {
    // The server registry: a SQLite database file or a PostgreSQL
    // connection string, as TqOpenServerRegistryStore takes it.
    std::string registry;
    TqServerStoreOptions storeOptions;
    std::string userName;
    std::string activityTableRep;
};

class CTqHostSession final : public CTqHostObject<ITqSession> {
  public:
    // A new session with one reference, or null when memory runs out. No
    // database is opened before a form is made.
    static CTqHostSession* Create(TqSessionSettings settings);

    // What the latest failure of the session or of one of its objects was
    // (naming the database when one was touched); "" while none failed.
    const std::string& LastFailure() const { return m_lastFailure; }
    // The HRESULT of that failure; S_OK while none failed.
    HRESULT LastFailureCode() const { return m_lastFailureCode; }
    // Records message as the latest failure and returns result.
    HRESULT Fail(HRESULT result, std::string message);

    // ITqSession. Results besides S_OK and E_POINTER:
    // CreateVirtualForm opens the registry for the new form, and fails as
    // TqOpenServerRegistryStore does (HOST_E_UNAVAILABLE, HOST_E_BUSY, ...);
    // a form name that is not text, or is empty, is E_INVALIDARG. Any name
    // gives a form over the server registry.
    HRESULT get_ActivityTableRep(BSTR* pVal) override;
    HRESULT CreateVirtualForm(VARIANT varFormName, ITqVirtualForm** ppForm) override;
    HRESULT CurrentUser(BSTR* pUserName, BSTR* pActivityTableRep) override;

  private:
    explicit CTqHostSession(TqSessionSettings settings);

    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override;

    const TqSessionSettings m_settings;
    std::string m_lastFailure;
    HRESULT m_lastFailureCode = S_OK;
};

#endif
