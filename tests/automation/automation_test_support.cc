#include "automation/automation_test_support.h"

#include <gtest/gtest.h>

#include "listener/test_client.h"
#include "support/test_engine.h"
#include "support/wait.h"
#include "tarquen/platform/code_page.h"
#include "tarquen/tq_data.h"

namespace {

// Shared by the sinks, so that a test can compare the order of events across them; atomic because
// their Invoke calls may run on different threads.
std::atomic<int> g_eventSequence{0};

std::string DescribeVariant(const VARIANT& value) {
    CTqData data;
    data.VariantToTqData(value);
    return Describe(data);
}

}  // namespace

Ref<ITqListener> NewListenerObject() {
    ITqListener* object = nullptr;
    EXPECT_EQ(TqCreateListenerObject(&object), S_OK);
    if (object != nullptr) {
        auto native = Query<ITqListenerNative>(object, IID_ITqListenerNative);
        EXPECT_EQ(native->SetListenerSetup(SetUpTestListener, nullptr), S_OK);
    }
    return Ref<ITqListener>(object);
}

void SetUpTestListener(CTqListener& listener, void*) {
    ApplyTestEngine(listener);
}

int StartOnAnyPort(ITqListener* object) {
    BSTR name = TqBstrFromText("0");
    object->put_ServiceName(name);
    SysFreeString(name);
    object->put_DefaultPort(0);
    if (object->Start() != S_OK) return 0;
    std::int32_t port = 0;
    Query<ITqListenerNative>(object, IID_ITqListenerNative)->GetListeningPort(&port);
    return port;
}

VARIANT IntVariant(int value) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_I4;
    v.i4 = value;
    return v;
}

VARIANT TextVariant(const std::string& utf8) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstr = TqBstrFromText(utf8);
    return v;
}

std::string Utf8(BSTR text) {
    return TqTextFromBstr(text);
}

Ref<CEventSink> CEventSink::Create(CommandHandler handler) {
    return Ref<CEventSink>(new CEventSink(std::move(handler)));
}

// FindConnectionPoint hands out a reference of its own, released here once Advise is done. Keep
// the cookie: Disconnect needs it to end this connection.
std::uint32_t CEventSink::ConnectTo(IUnknown* object) {
    auto container = Query<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    EXPECT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, &point), S_OK);
    std::uint32_t cookie = 0;
    EXPECT_EQ(point->Advise(this, &cookie), S_OK);
    point->Release();
    return cookie;
}

void CEventSink::Disconnect(IUnknown* object, std::uint32_t cookie) {
    auto container = Query<IConnectionPointContainer>(object, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, &point), S_OK);
    EXPECT_EQ(point->Unadvise(cookie), S_OK);
    point->Release();
}

int CEventSink::Count(DISPID id) {
    std::lock_guard<std::mutex> hold(m_mutex);
    int count = 0;
    for (const ListenerEvent& event : m_events) count += event.id == id;
    return count;
}

// Count takes the mutex itself at each look, so the lock must not be held here. More events than
// count pass too; a test that wants an exact number checks Count.
bool CEventSink::WaitForCount(DISPID id, int count) {
    return WaitUntil([&] { return Count(id) >= count; });
}

ListenerEvent CEventSink::Get(DISPID id, int index) {
    std::lock_guard<std::mutex> hold(m_mutex);
    for (const ListenerEvent& event : m_events) {
        // index goes down at matching events only, because && skips the rest: with ids 1, 2, 1,
        // asking for id 1 at index 1 passes the first, ignores the 2 and returns the last. The
        // returned copy stays valid when m_events grows later.
        if (event.id == id && index-- == 0) return event;
    }
    ADD_FAILURE() << "no event " << id << " number " << index;
    return {};
}

void* CEventSink::FindInterface(const IID& iid) {
    // An event interface of this kind is a set of ids called through IDispatch::Invoke and has no
    // table of its own, so one pointer answers for both.
    if (iid == IID_IDispatch || iid == DIID__ITqListenerEvents)
        return static_cast<IDispatch*>(this);
    return nullptr;
}

HRESULT CEventSink::GetTypeInfoCount(unsigned* count) {
    *count = 0;
    return S_OK;
}

// The order of steps matters to tests: onEvent runs before the event is recorded, so Count does
// not show it yet, while m_handler runs after it is recorded. Both run without the mutex, so they
// may call Count or Get, which lock it themselves. Invoke returns after the handler does, so an
// answer given there is given while the event is still running.
HRESULT CEventSink::Invoke(DISPID id, const IID& iid, LCID locale, std::uint16_t flags,
                           DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                           unsigned* argError) {
    EXPECT_TRUE(iid == IID_NULL);
    EXPECT_EQ(locale, LOCALE_USER_DEFAULT);
    EXPECT_EQ(flags, DISPATCH_METHOD);
    EXPECT_EQ(params->namedArgCount, 0u);
    EXPECT_EQ(exception, nullptr);
    EXPECT_EQ(argError, nullptr);
    if (onEvent) onEvent(id);
    ListenerEvent event;
    event.id = id;
    event.hadResult = result != nullptr;
    const VARIANT* args = params->args;  // last first
    // CommandNotification passes code, header, data and handle, which arrive as args[3] down to
    // args[0]; other ids are taken as a name in args[1] and a number in args[0].
    if (id == kDispidCommandNotification) {
        EXPECT_EQ(params->argCount, 4u);
        EXPECT_EQ(args[3].vt, VT_I4);
        EXPECT_EQ(args[0].vt, VT_I4);
        event.code = args[3].i4;
        event.header = DescribeVariant(args[2]);
        event.data = DescribeVariant(args[1]);
        event.handle = args[0].i4;
    } else {
        EXPECT_EQ(params->argCount, 2u);
        EXPECT_EQ(args[1].vt, VT_BSTR);
        EXPECT_EQ(args[0].vt, VT_I4);
        event.name = Utf8(args[1].bstr);
        event.number = args[0].i4;
    }
    event.sequence = ++g_eventSequence;
    {
        std::lock_guard<std::mutex> hold(m_mutex);
        m_events.push_back(event);
    }
    m_changed.notify_all();
    if (id == kDispidCommandNotification && m_handler) m_handler(event);
    return S_OK;
}

DISPID CScriptHost::IdOf(const std::u16string& name) {
    std::u16string copy = name;
    OLECHAR* names[] = {reinterpret_cast<OLECHAR*>(copy.data())};
    DISPID id = DISPID_UNKNOWN;
    EXPECT_EQ(m_object->GetIDsOfNames(IID_NULL, names, 1, LOCALE_USER_DEFAULT, &id), S_OK)
        << "no member of that name";
    return id;
}

HRESULT CScriptHost::Put(const std::u16string& name, VARIANT value) {
    // IDispatch wants the new value of a property as a named argument with the id
    // DISPID_PROPERTYPUT. value is not cleared here and stays the caller's.
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params = {&value, &named, 1, 1};
    return m_object->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT,
                            &params, nullptr, nullptr, nullptr);
}

HRESULT CScriptHost::Get(const std::u16string& name, VARIANT* result) {
    DISPPARAMS params = {nullptr, nullptr, 0, 0};
    // Both flags are passed, as hosts do whose syntax does not tell reading a property from
    // calling a method without arguments.
    return m_object->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT,
                            DISPATCH_METHOD | DISPATCH_PROPERTYGET, &params, result, nullptr,
                            nullptr);
}

HRESULT CScriptHost::Call(const std::u16string& name, std::vector<VARIANT> args, VARIANT* result) {
    // DISPPARAMS lists arguments last first: {handle, text} is passed as text, handle. The copies
    // are shallow, so the caller still clears what it put in args, once.
    std::vector<VARIANT> lastFirst(args.rbegin(), args.rend());
    DISPPARAMS params = {lastFirst.data(), nullptr, unsigned(lastFirst.size()), 0};
    return m_object->Invoke(IdOf(name), IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params,
                            result, nullptr, nullptr);
}

namespace {

// Calls the interface directly and converts between the plain C++ types of CDriver and the
// automation types. Strings passed in are freed after the call, and strings received are copied to
// UTF-8 before SysFreeString.
class CTableDriver final : public CDriver {
  public:
    const char* Name() const override { return "table"; }
    HRESULT SetDefaultPort(ITqListener* object, int port) override {
        return object->put_DefaultPort(port);
    }
    HRESULT GetDefaultPort(ITqListener* object, int* port) override {
        std::int32_t value = 0;
        HRESULT result = object->get_DefaultPort(&value);
        *port = value;
        return result;
    }
    HRESULT SetServiceName(ITqListener* object, const std::string& name) override {
        VARIANT text = TextVariant(name);
        HRESULT result = object->put_ServiceName(text.bstr);
        VariantClear(&text);
        return result;
    }
    HRESULT GetServiceName(ITqListener* object, std::string* name) override {
        BSTR text = nullptr;
        HRESULT result = object->get_ServiceName(&text);
        *name = Utf8(text);
        SysFreeString(text);
        return result;
    }
    HRESULT GetHostName(ITqListener* object, std::string* name) override {
        BSTR text = nullptr;
        HRESULT result = object->get_HostName(&text);
        *name = Utf8(text);
        SysFreeString(text);
        return result;
    }
    HRESULT SetServerType(ITqListener* object, int type) override {
        return object->put_ServerType(ServerType(type));
    }
    HRESULT GetServerType(ITqListener* object, int* type) override {
        ServerType value = tqServerSide;
        HRESULT result = object->get_ServerType(&value);
        *type = value;
        return result;
    }
    HRESULT Start(ITqListener* object) override { return object->Start(); }
    HRESULT CommandResponse(ITqListener* object, int handle, const std::string& answer) override {
        VARIANT text = TextVariant(answer);
        HRESULT result = object->CommandResponse(handle, text);
        VariantClear(&text);
        return result;
    }
};

// Does the same through CScriptHost. The names are spelled in differing case, such as
// "defaultport" and "SERVICENAME", so these calls rely on a lookup that ignores case.
class CNameDriver final : public CDriver {
  public:
    const char* Name() const override { return "names"; }
    HRESULT SetDefaultPort(ITqListener* object, int port) override {
        return CScriptHost(object).Put(u"defaultport", IntVariant(port));
    }
    HRESULT GetDefaultPort(ITqListener* object, int* port) override {
        VARIANT value;
        VariantInit(&value);
        HRESULT result = CScriptHost(object).Get(u"DefaultPort", &value);
        // A failed get must leave the result VT_EMPTY, and a successful one must bring exactly
        // VT_I4, since i4 is read below without conversion.
        EXPECT_EQ(value.vt, SUCCEEDED(result) ? VT_I4 : VT_EMPTY);
        *port = value.i4;
        return result;
    }
    HRESULT SetServiceName(ITqListener* object, const std::string& name) override {
        VARIANT text = TextVariant(name);
        HRESULT result = CScriptHost(object).Put(u"ServiceName", text);
        VariantClear(&text);
        return result;
    }
    HRESULT GetServiceName(ITqListener* object, std::string* name) override {
        return GetText(object, u"SERVICENAME", name);
    }
    HRESULT GetHostName(ITqListener* object, std::string* name) override {
        return GetText(object, u"HostName", name);
    }
    HRESULT SetServerType(ITqListener* object, int type) override {
        return CScriptHost(object).Put(u"ServerType", IntVariant(type));
    }
    HRESULT GetServerType(ITqListener* object, int* type) override {
        VARIANT value;
        VariantInit(&value);
        HRESULT result = CScriptHost(object).Get(u"servertype", &value);
        *type = value.i4;
        return result;
    }
    HRESULT Start(ITqListener* object) override { return CScriptHost(object).Call(u"Start", {}); }
    HRESULT CommandResponse(ITqListener* object, int handle, const std::string& answer) override {
        VARIANT text = TextVariant(answer);
        HRESULT result = CScriptHost(object).Call(u"CommandResponse", {IntVariant(handle), text});
        VariantClear(&text);
        return result;
    }

  private:
    static HRESULT GetText(ITqListener* object, const std::u16string& name, std::string* text) {
        VARIANT value;
        VariantInit(&value);
        HRESULT result = CScriptHost(object).Get(name, &value);
        EXPECT_EQ(value.vt, SUCCEEDED(result) ? VT_BSTR : VT_EMPTY);
        *text = Utf8(value.bstr);
        VariantClear(&value);
        return result;
    }
};

}  // namespace

// The driver has no fields, so one instance can serve many tests, and being static it keeps its
// address valid as a test parameter.
CDriver& TableDriver() {
    static CTableDriver driver;
    return driver;
}

CDriver& NameDriver() {
    static CNameDriver driver;
    return driver;
}
