#include "automation/register_server.h"

#include <string_view>

#include "automation/registration_port.h"
#include "automation/scoped_variant.h"
#include "base/ref_counted.h"
#include "net/server_probe.h"
#include "tarquen/platform/class_registry.h"
#include "tarquen/platform/code_page.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/tq_session.h"

namespace {

constexpr char kTable[] = "serverregistry";
constexpr char kDefaultFormName[] = "SERVER REGISTRY";
// Written whenever the port to be written is below 1.
constexpr std::int32_t kPortWhenNone = 5994;
constexpr char kDescriptionStart[] = "Error in COM layer.\n";

// The messages, in the order in which the registration may meet them.
constexpr char kBadServerName[] = "Bad or missing argument, server name.";
constexpr char kBadSession[] = "Bad or missing argument, TqSession object.";
constexpr char kBadPort[] = "Bad or missing argument, port number.";
constexpr char kNoSessionInterface[] = "Could not call QueryInterface on TqSession object.";
constexpr char kNoActivityTableRep[] =
    "Could not get ActivityTableRep property from TqSession object.";
constexpr char kNoForm[] = "Could not create virtual form.";
constexpr char kNoSearchField[] = "Could not set field on virtual form.";
constexpr char kNoPortRequest[] = "Could not set request field on virtual form, host_port.";
constexpr char kNoHostRequest[] = "Could not set request field on virtual form, host_name.";
constexpr char kNoFields[] = "Could not get fields collection on virtual form.";
constexpr char kNoPortField[] = "Could not get field from collection on virtual form, host_port.";
constexpr char kNoPortValue[] = "Could not get field value on virtual form, host_port.";
constexpr char kNoHostField[] = "Could not get field from collection on virtual form, host_name.";
constexpr char kNoHostValue[] = "Could not get field value on virtual form, host_name.";
constexpr char kAlreadyRunning[] = "Server is already running and listening from host ";
constexpr char kNoHostWrite[] =
    "Could not set field on virtual form for updating/inserting, host_name.";
constexpr char kNoPortWrite[] =
    "Could not set field on virtual form for updating/inserting, host_port.";
constexpr char kNoRecordWrite[] = "Could not execute NewAndOK or OK method on virtual form.";

// A BSTR of the function's own, freed when it goes (null when memory ran
// out, which reads as "").
struct COwnedText {
    explicit COwnedText(std::string_view text) : bstr(TqBstrFromText(text)) {}
    ~COwnedText() { SysFreeString(bstr); }
    COwnedText(const COwnedText&) = delete;
    COwnedText& operator=(const COwnedText&) = delete;

    BSTR bstr;
};

template <class Interface>
CTqRef<Interface> Adopt(Interface* object) {
    return CTqRef<Interface>::Adopt(object);
}

// Makes *variant a VT_BSTR holding text. REQUIRES: *variant is VT_EMPTY.
void SetText(VARIANT* variant, std::string_view text) {
    variant->vt = VT_BSTR;
    variant->bstr = TqBstrFromText(text);
}

// The text of value, converted with VariantChangeType; false when it does
// not convert.
bool TextOf(const VARIANT& value, std::string* text) {
    CTqScopedVariant converted;
    if (FAILED(VariantChangeType(&converted.value, &value, VT_BSTR))) return false;
    *text = TqTextFromBstr(converted.value.bstr);
    return true;
}

bool HoldsZero(std::string_view text) {
    return text.find('\0') != std::string_view::npos;
}

// Reads field number index of fields into *value: nullptr, or noField or
// noValue for the call that failed.
const char* ReadField(ITqFields& fields, std::int32_t index, const char* noField,
                      const char* noValue, VARIANT* value) {
    VARIANT position;
    position.vt = VT_I4;
    position.i4 = index;
    ITqField* found = nullptr;
    if (FAILED(fields.Item(&position, &found)) || found == nullptr) return noField;
    CTqRef<ITqField> field = Adopt(found);
    return FAILED(field->get_Value(value)) ? noValue : nullptr;
}

// Makes an error object that describes the failure and makes it the calling
// thread's.
void SetErrorObject(const std::string& message) {
    std::string source, why;
    if (ProgIDFromCLSID(CLSID_TqListener, &source, &why) != S_OK) source = kTqListenerVersionProgId;
    TqSetErrorObject(GUID_NULL, source, kDescriptionStart + message);
}

// One registration: its arguments, what it has read and the host objects it
// holds, which go with it.
class CRegistration {
  public:
    CRegistration(ITqRegistrationTarget& target, VARIANT* serverName, const VARIANT& port,
                  ServerType serverType, const VARIANT& formName)
        : m_target(target),
          m_serverName(serverName),
          m_portArgument(port),
          m_serverType(serverType),
          m_formName(formName) {}

    // Registers and starts when asked: "" on success, otherwise the message
    // of what failed.
    std::string Run(const VARIANT& session, VARIANT_BOOL start);

  private:
    bool ReadServerName();
    bool TakeSession(const VARIANT& session);
    std::string ComposeServerName();
    bool CreateForm();
    std::string ReadRecord();
    HRESULT SetField(const char* field, const VARIANT& value);
    HRESULT SetField(const char* field, std::string_view text);
    HRESULT RequestField(const char* field);

    ITqRegistrationTarget& m_target;
    VARIANT* const m_serverName;
    const VARIANT& m_portArgument;
    const ServerType m_serverType;
    const VARIANT& m_formName;

    std::string m_name;      // the server name's text, before it is composed
    std::string m_hostName;  // this machine's
    TqRegistrationPort m_port;
    std::string m_registeredHost;  // of an existing record
    // Released in reverse order when the registration goes.
    CTqRef<IUnknown> m_object;
    CTqRef<ITqSession> m_session;
    CTqRef<ITqVirtualForm> m_form;
};

std::string CRegistration::Run(const VARIANT& session, VARIANT_BOOL start) {
    if (!ReadServerName()) return kBadServerName;
    if (!TakeSession(session)) return kBadSession;
    m_hostName = m_target.LocalHostName();
    if (!TqReadRegistrationPort(m_portArgument, m_target.DefaultPort(), &m_port)) return kBadPort;
    void* found = nullptr;
    if (FAILED(m_object->QueryInterface(IID_ITqSession, &found)) || found == nullptr) {
        return kNoSessionInterface;
    }
    m_session = Adopt(static_cast<ITqSession*>(found));
    if (m_serverType != tqServerSide) {
        std::string failure = ComposeServerName();
        if (!failure.empty()) return failure;
    }
    if (!CreateForm()) return kNoForm;
    if (FAILED(SetField("server_name", *m_serverName))) return kNoSearchField;
    if (FAILED(RequestField("host_port"))) return kNoPortRequest;
    if (FAILED(RequestField("host_name"))) return kNoHostRequest;

    // A record of the name exists when the form finds one. It keeps its
    // port, and stays with the server that still answers at its address.
    const bool update = SUCCEEDED(m_form->Query());
    if (update) {
        std::string failure = ReadRecord();
        if (!failure.empty()) return failure;
        const char* service = m_port.service.empty() ? nullptr : m_port.service.c_str();
        if (TqProbeServer(m_registeredHost.c_str(), service, m_port.port,
                          kRegistrationProbeLimit) == 0) {
            return kAlreadyRunning + m_registeredHost;
        }
    }

    if (FAILED(SetField("host_name", m_hostName))) return kNoHostWrite;
    if (m_port.port < 1) m_port.port = kPortWhenNone;
    if (FAILED(SetField("host_port", std::to_string(m_port.port)))) return kNoPortWrite;
    m_target.SetDefaultPort(m_port.port);
    if (FAILED(update ? m_form->OK() : m_form->NewAndOK())) return kNoRecordWrite;
    if (start != VARIANT_FALSE) m_target.StartListening();
    return {};
}

// The name must be there and be text; the empty text, and text with a zero
// character, which no registry could find again, are refused as well.
bool CRegistration::ReadServerName() {
    if (m_serverName == nullptr || m_serverName->vt == VT_ERROR || m_serverName->vt == VT_EMPTY) {
        return false;
    }
    return TextOf(*m_serverName, &m_name) && !m_name.empty() && !HoldsZero(m_name);
}

// Takes a reference to the object that session holds, directly or through
// one reference; anything else is no session.
bool CRegistration::TakeSession(const VARIANT& session) {
    CTqScopedVariant held;
    if (FAILED(VariantCopyInd(&held.value, &session))) return false;
    IUnknown* object = nullptr;
    if (held.value.vt == VT_DISPATCH) object = held.value.dispatch;
    if (held.value.vt == VT_UNKNOWN) object = held.value.unknown;
    if (object == nullptr) return false;
    m_object = CTqRef<IUnknown>::Share(object);
    return true;
}

// The caller sees the composed name from here on, also when a later step
// fails.
std::string CRegistration::ComposeServerName() {
    std::string name = m_name + "-";
    BSTR user = nullptr, userRep = nullptr;
    if (SUCCEEDED(m_session->CurrentUser(&user, &userRep))) {
        SysFreeString(user);
        SysFreeString(userRep);
    }
    BSTR activityTableRep = nullptr;
    if (FAILED(m_session->get_ActivityTableRep(&activityTableRep))) return kNoActivityTableRep;
    std::string rep = TqTextFromBstr(activityTableRep);
    SysFreeString(activityTableRep);
    switch (m_serverType) {
        case tqClientSidePerHost:
            name += m_hostName;
            break;
        case tqClientSidePerRep:
            name += rep;
            break;
        case tqClientSidePerHostAndRep:
            name += m_hostName + "-" + rep;
            break;
        default:  // a type beyond these adds nothing after the "-"
            break;
    }
    VariantClear(m_serverName);
    SetText(m_serverName, name);
    return {};
}

// A form name that is missing, empty or "" gives the default; one that is
// not text gives no form.
bool CRegistration::CreateForm() {
    CTqScopedVariant name;
    if (m_formName.vt != VT_ERROR && m_formName.vt != VT_EMPTY &&
        FAILED(VariantChangeType(&name.value, &m_formName, VT_BSTR))) {
        return false;
    }
    if (name.value.vt != VT_BSTR || SysStringLen(name.value.bstr) == 0) {
        VariantClear(&name.value);
        SetText(&name.value, kDefaultFormName);
    }
    ITqVirtualForm* form = nullptr;
    if (FAILED(m_session->CreateVirtualForm(name.value, &form)) || form == nullptr) return false;
    m_form = Adopt(form);
    return true;
}

// The stored port (0 when it is not a number) replaces the argument's; the
// stored host is the one to probe.
std::string CRegistration::ReadRecord() {
    ITqFields* found = nullptr;
    if (FAILED(m_form->get_Fields(&found)) || found == nullptr) return kNoFields;
    CTqRef<ITqFields> fields = Adopt(found);
    CTqScopedVariant port, host;
    if (const char* failure =
            ReadField(*fields.Get(), 0, kNoPortField, kNoPortValue, &port.value)) {
        return failure;
    }
    CTqScopedVariant number;
    bool isNumber = SUCCEEDED(VariantChangeType(&number.value, &port.value, VT_I4));
    m_port.port = isNumber ? number.value.i4 : 0;
    if (const char* failure =
            ReadField(*fields.Get(), 1, kNoHostField, kNoHostValue, &host.value)) {
        return failure;
    }
    return TextOf(host.value, &m_registeredHost) ? std::string() : kNoHostValue;
}

HRESULT CRegistration::SetField(const char* field, const VARIANT& value) {
    COwnedText table(kTable), name(field);
    return m_form->SetField(table.bstr, name.bstr, value);
}

HRESULT CRegistration::SetField(const char* field, std::string_view text) {
    CTqScopedVariant value;
    SetText(&value.value, text);
    return SetField(field, value.value);
}

HRESULT CRegistration::RequestField(const char* field) {
    COwnedText table(kTable), name(field);
    return m_form->SetRequestField(table.bstr, name.bstr);
}

}  // namespace

HRESULT TqRegisterServer(ITqRegistrationTarget& target, const VARIANT& session, VARIANT* serverName,
                         VARIANT_BOOL start, const VARIANT& port, ServerType serverType,
                         const VARIANT& formName) {
    std::string failure;
    {
        CRegistration registration(target, serverName, port, serverType, formName);
        failure = registration.Run(session, start);
    }  // every host object is released here
    if (failure.empty()) return S_OK;
    target.SetDefaultPort(0);
    SetErrorObject(failure);
    return DISP_E_EXCEPTION;
}
