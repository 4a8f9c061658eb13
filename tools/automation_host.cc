#include "automation_host.h"

#include <cstdio>

#include "tarquen/platform/code_page.h"
#include "tarquen/platform/connection_point.h"
#include "tarquen/platform/counted_object.h"
#include "tarquen/platform/object_creation.h"
#include "tarquen/platform/safe_array.h"

namespace {

DISPID IdOf(IDispatch* object, const char16_t* name) {
    // OLECHAR holds UTF-16 units, as char16_t does.
    auto* text = reinterpret_cast<OLECHAR*>(const_cast<char16_t*>(name));
    // The lookup's own result is not examined: a name the object lacks leaves DISPID_UNKNOWN here,
    // and the caller learns of it only from the Invoke that uses the id.
    DISPID id = DISPID_UNKNOWN;
    object->GetIDsOfNames(IID_NULL, &text, 1, LOCALE_USER_DEFAULT, &id);
    return id;
}

HRESULT Put(IDispatch* object, const char16_t* name, VARIANT value) {
    // Automation takes the new value of a property as a named argument with this id, hence one
    // argument and one name in params. The value is passed as it stands, so the caller still owns
    // and clears any string in it.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    return object->Invoke(IdOf(object, name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                          &params, nullptr, nullptr, nullptr);
}

// Turns every VT_ERROR in value, and in the arrays it holds, into VT_EMPTY.
void EmptyTheErrors(VARIANT* value) {
    if (value->vt == VT_ERROR) {
        // A VT_ERROR owns no memory, so the variant can be reset without being cleared first.
        VariantInit(value);
        return;
    }
    if (value->vt != (VT_ARRAY | VT_VARIANT) || SafeArrayGetDim(value->array) != 1) return;
    // These starting bounds make the loop below run zero times if the bounds cannot be read. An
    // array numbered 1 to 3 is walked as elements 0 to 2, because the data pointer starts at the
    // lower bound.
    int lower = 0, upper = -1;
    SafeArrayGetLBound(value->array, 1, &lower);
    SafeArrayGetUBound(value->array, 1, &upper);
    void* data = nullptr;
    if (FAILED(SafeArrayAccessData(value->array, &data))) return;
    auto* elements = static_cast<VARIANT*>(data);
    for (int i = 0; i <= upper - lower; ++i) EmptyTheErrors(&elements[i]);
    SafeArrayUnaccessData(value->array);
}

// [code, header, data] as a VARIANT array; VT_EMPTY when it cannot be made.
VARIANT EchoAnswer(std::int32_t code, const VARIANT& header, const VARIANT& data) {
    VARIANT answer;
    VariantInit(&answer);
    SAFEARRAYBOUND bound = {3, 0};
    SAFEARRAY* array = SafeArrayCreate(VT_VARIANT, 1, &bound);
    void* slots = nullptr;
    if (array == nullptr || FAILED(SafeArrayAccessData(array, &slots))) {
        SafeArrayDestroy(array);
        return answer;
    }
    auto* elements = static_cast<VARIANT*>(slots);
    elements[0].vt = VT_I4;
    elements[0].i4 = code;
    // VariantCopy duplicates strings and arrays, so emptying the errors afterwards changes the
    // answer and not the caller's header and data. It clears its target first, which works because
    // a new VARIANT array starts out as VT_EMPTY.
    VariantCopy(&elements[1], &header);
    VariantCopy(&elements[2], &data);
    EmptyTheErrors(&elements[1]);
    EmptyTheErrors(&elements[2]);
    // The array has to be unlocked before it is handed over, as a locked one cannot be destroyed.
    // The caller then owns it through the answer and releases it with VariantClear.
    SafeArrayUnaccessData(array);
    answer.vt = VT_ARRAY | VT_VARIANT;
    answer.array = array;
    return answer;
}

// What failed, with its code.
std::string Failure(const char* what, HRESULT result) {
    char code[16];
    std::snprintf(code, sizeof code, "0x%08X", unsigned(result));
    return std::string(what) + " (" + code + ")";
}

}  // namespace

// Answers CommandNotification with CommandResponse on the object, late-bound.
// It does not hold the object (the object holds it); the host disconnects it
// before it lets the object go. Its calls may run on any listener thread.
class CTqEchoSink final : public CTqCountedObject<IDispatch> {
  public:
    // The id of CommandResponse is looked up once by the host, so that events need no name lookup
    // of their own.
    CTqEchoSink(IDispatch* object, DISPID commandResponse)
        : m_object(object), m_commandResponse(commandResponse) {}

    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }

    HRESULT Invoke(DISPID id, const IID&, LCID, std::uint16_t, DISPPARAMS* params, VARIANT*,
                   EXCEPINFO*, unsigned*) override {
        if (id == kDispidAcceptNotification || id == kDispidShutdownNotification) return S_OK;
        if (id != kDispidCommandNotification) return DISP_E_MEMBERNOTFOUND;
        if (params == nullptr || params->argCount != 4) return DISP_E_BADPARAMCOUNT;
        // Last first: ObjHandle, CommandData, MessageInfo, CommandCode.
        const VARIANT* args = params->args;
        // CommandResponse's arguments also go last first: ObjHandle is its first parameter and the
        // echo array its second. answer[1] is a plain copy of a variant that the event's caller
        // owns, so only answer[0] is cleared after the call.
        VARIANT answer[2] = {EchoAnswer(args[3].i4, args[2], args[1]), args[0]};
        DISPPARAMS call = {answer, nullptr, 2, 0};
        HRESULT result = m_object->Invoke(m_commandResponse, IID_NULL, LOCALE_USER_DEFAULT,
                                          DISPATCH_METHOD, &call, nullptr, nullptr, nullptr);
        VariantClear(&answer[0]);
        return result;
    }

  private:
    ~CTqEchoSink() override = default;

    void* FindInterface(const IID& iid) override {
        // An event dispinterface adds no methods of its own to IDispatch, so the same pointer
        // serves both ids.
        if (iid == IID_IDispatch || iid == DIID__ITqListenerEvents) {
            return static_cast<IDispatch*>(this);
        }
        return nullptr;
    }

    // A counted reference here would close a cycle, since the object holds the sink while it is
    // connected, and neither would ever be freed.
    IDispatch* const m_object;
    const DISPID m_commandResponse;
};

CTqAutomationEchoHost::~CTqAutomationEchoHost() {
    // Unadvise comes first because the sink calls m_object through an uncounted pointer. Each
    // member is tested because Create or Prepare may have stopped before setting it.
    if (m_events != nullptr) {
        m_events->Unadvise(m_cookie);
        m_events->Release();
    }
    if (m_sink != nullptr) m_sink->Release();
    if (m_object != nullptr) m_object->Release();
}

std::string CTqAutomationEchoHost::Create(bool byName) {
    if (byName) {
        std::string message;
        HRESULT result = TqCreateInstanceByName(kTqListenerProgId, nullptr, IID_IDispatch,
                                                reinterpret_cast<void**>(&m_object), &message);
        if (SUCCEEDED(result)) return "";
        return Failure(("cannot make " + std::string(kTqListenerProgId) + " by name: " + message)
                           .c_str(),
                       result) +
               "; register the module with tqregsvr in the registry that TARQUEN_REGISTRY "
               "names, or leave out --create-by-name";
    }
    ITqListener* listener = nullptr;
    if (FAILED(TqCreateListenerObject(&listener))) return "cannot make the automation object";
    HRESULT result = listener->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&m_object));
    listener->Release();
    return SUCCEEDED(result) ? "" : Failure("the automation object offers no IDispatch", result);
}

std::string CTqAutomationEchoHost::Start(const std::string& service, int port,
                                         TqListenerSetup setup, void* context) {
    std::string failure = Prepare(service, port, setup, context);
    if (!failure.empty()) return failure;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    HRESULT result = m_object->Invoke(IdOf(m_object, u"Start"), IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_METHOD, &none, nullptr, nullptr, nullptr);
    return SUCCEEDED(result) ? "" : Failure("the automation object's Start failed", result);
}

std::string CTqAutomationEchoHost::StartRegistered(IDispatch* session,
                                                   const std::string& serverName,
                                                   const std::string& service, int port,
                                                   TqListenerSetup setup, void* context) {
    std::string failure = Prepare(service, port, setup, context);
    if (!failure.empty()) return failure;
    VARIANT name;
    name.vt = VT_BSTR;
    name.bstr = TqBstrFromText(serverName);
    VARIANT args[6];  // last first; the missing ones as a script leaves them out
    for (VARIANT& arg : args) {
        arg.vt = VT_ERROR;
        arg.error = DISP_E_PARAMNOTFOUND;
    }
    // The third argument from the end carries either the port as a number or the service as a
    // string. With a service given, the port reaches the object only as the DefaultPort that
    // Prepare has set.
    if (service.empty()) {
        args[2].vt = VT_I4;
        args[2].i4 = port;
    } else {
        args[2].vt = VT_BSTR;
        args[2].bstr = TqBstrFromText(service);
    }
    args[3].vt = VT_BOOL;
    args[3].boolean = VARIANT_TRUE;
    // The name travels as a pointer to the local variant, as a script passes a variable, so name
    // must stay alive until Invoke returns and is cleared separately.
    args[4].vt = VT_BYREF | VT_VARIANT;
    args[4].byref = &name;
    args[5].vt = VT_DISPATCH;
    args[5].dispatch = session;
    DISPPARAMS params = {args, nullptr, 6, 0};
    // Zeroed so that the strings are null if the call fills in no exception; SysFreeString accepts
    // null.
    EXCEPINFO exception{};
    HRESULT result =
        m_object->Invoke(IdOf(m_object, u"RegisterServer"), IID_NULL, LOCALE_USER_DEFAULT,
                         DISPATCH_METHOD, &params, nullptr, &exception, nullptr);
    // Frees the service string, or does nothing for a port number. The session in args[5] is
    // borrowed from the caller, and clearing that argument would release a reference this method
    // never took.
    VariantClear(&args[2]);
    VariantClear(&name);
    // The text is copied out before the exception's strings are freed, which falls to the caller
    // of Invoke.
    std::string description = TqTextFromBstr(exception.description);
    SysFreeString(exception.source);
    SysFreeString(exception.description);
    if (SUCCEEDED(result)) return "";
    return description.empty() ? "RegisterServer failed" : description;
}

std::string CTqAutomationEchoHost::Prepare(const std::string& service, int port,
                                           TqListenerSetup setup, void* context) {
    // The engine's settings are C++ only; everything else goes late-bound,
    // as a scripting host holds only the object's IDispatch.
    ITqListenerNative* native = nullptr;
    HRESULT result =
        m_object->QueryInterface(IID_ITqListenerNative, reinterpret_cast<void**>(&native));
    if (FAILED(result)) {
        return Failure(
            "the automation object offers no ITqListenerNative (is the registered "
            "module this one?)",
            result);
    }
    result = native->SetListenerSetup(setup, context);
    native->Release();
    if (FAILED(result)) return Failure("the automation object refused its listener setup", result);

    const DISPID commandResponse = IdOf(m_object, u"CommandResponse");
    if (commandResponse == DISPID_UNKNOWN) {
        return "the automation object has no CommandResponse member";
    }
    m_sink = new CTqEchoSink(m_object, commandResponse);
    IConnectionPointContainer* container = nullptr;
    result = m_object->QueryInterface(IID_IConnectionPointContainer,
                                      reinterpret_cast<void**>(&container));
    if (FAILED(result)) return Failure("the automation object offers no events", result);
    result = container->FindConnectionPoint(DIID__ITqListenerEvents, &m_events);
    container->Release();
    if (FAILED(result)) return Failure("the automation object has no _ITqListenerEvents", result);
    result = m_events->Advise(m_sink, &m_cookie);
    if (FAILED(result)) return Failure("cannot connect the event sink", result);

    // Start refuses neither a service nor a port; a service name that the
    // services database lacks falls back to DefaultPort, so "0" (no service
    // is named by a number) lets the system choose, as --port 0 asks.
    std::string serviceName = service.empty() && port == 0 ? "0" : service;
    VARIANT name;
    VariantInit(&name);
    name.vt = VT_BSTR;
    name.bstr = TqBstrFromText(serviceName);
    result = Put(m_object, u"ServiceName", name);
    VariantClear(&name);
    if (FAILED(result)) return "the service name is longer than 24 bytes";
    VARIANT portValue;
    VariantInit(&portValue);
    portValue.vt = VT_I4;
    portValue.i4 = port;
    result = Put(m_object, u"DefaultPort", portValue);
    return SUCCEEDED(result) ? "" : Failure("the automation object refused DefaultPort", result);
}

int CTqAutomationEchoHost::ListeningPort() {
    if (m_object == nullptr) return 0;
    ITqListenerNative* native = nullptr;
    if (FAILED(
            m_object->QueryInterface(IID_ITqListenerNative, reinterpret_cast<void**>(&native)))) {
        return 0;
    }
    std::int32_t port = 0;
    if (FAILED(native->GetListeningPort(&port))) port = 0;
    native->Release();
    return port;
}

int CTqAutomationEchoHost::DefaultPort() {
    if (m_object == nullptr) return 0;
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    VARIANT port;
    VariantInit(&port);
    HRESULT result = m_object->Invoke(IdOf(m_object, u"DefaultPort"), IID_NULL, LOCALE_USER_DEFAULT,
                                      DISPATCH_PROPERTYGET, &none, &port, nullptr, nullptr);
    // A failed call and a value that is not a VT_I4 both give 0, so callers cannot tell these from
    // a DefaultPort that is really 0.
    return SUCCEEDED(result) && port.vt == VT_I4 ? port.i4 : 0;
}
