// What the tests of the automation object share: counted references, an
// event sink that records what it gets, a caller that drives an object by
// member names as a scripting host does, and the two ways to drive the
// object (its table or by names).
#ifndef TARQUEN_TESTS_AUTOMATION_AUTOMATION_TEST_SUPPORT_H
#define TARQUEN_TESTS_AUTOMATION_AUTOMATION_TEST_SUPPORT_H

#include <atomic>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "tarquen/platform/connection_point.h"
#include "tarquen/platform/counted_object.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/tq_listener_object.h"

struct ReleaseReference {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class Interface>
using Ref = std::unique_ptr<Interface, ReleaseReference>;

// A new TqListener object, whose listener runs on the test program's engine
// (support/test_engine.h); the test fails when none can be made.
Ref<ITqListener> NewListenerObject();
// The listener setup that NewListenerObject gives the object: a test that
// sets its own calls it from there.
void SetUpTestListener(CTqListener& listener, void* context);

// Asks object for Interface (the test fails when it lacks it).
template <class Interface>
Ref<Interface> Query(IUnknown* object, const IID& iid) {
    void* found = nullptr;
    object->QueryInterface(iid, &found);
    return Ref<Interface>(static_cast<Interface*>(found));
}

// Starts object on a port the system chooses and returns it (0 on failure).
// Start refuses an object with neither a service name nor a port, and a
// service name that the services database lacks falls back to DefaultPort:
// so the name "0", which names no service, with port 0.
int StartOnAnyPort(ITqListener* object);

// One event as a sink received it, with its VARIANTs read back as values.
struct ListenerEvent {
    DISPID id = 0;
    std::string name;    // ServerHostName
    int number = 0;      // ServerPort
    int code = 0;        // CommandCode
    std::string header;  // MessageInfo, described as test_client's Describe does
    std::string data;    // CommandData, likewise
    int handle = 0;      // ObjHandle
    int sequence = 0;    // order among the events of every sink
    bool hadResult = false;
};

// An event sink for _ITqListenerEvents that records every event. Its
// command handler, when set, runs inside CommandNotification. Thread safe.
class CEventSink final : public CTqCountedObject<IDispatch> {
  public:
    using CommandHandler = std::function<void(const ListenerEvent& event)>;

    static Ref<CEventSink> Create(CommandHandler handler = nullptr);

    // Connects it to object's events; returns the cookie (0 on failure).
    std::uint32_t ConnectTo(IUnknown* object);
    void Disconnect(IUnknown* object, std::uint32_t cookie);

    int Count(DISPID id);
    // True once count events id were recorded, within kPatience.
    bool WaitForCount(DISPID id, int count);
    // The index-th event id (from 0). REQUIRES: recorded.
    ListenerEvent Get(DISPID id, int index);
    using CTqCountedObject::References;

    // Called at the start of every event, before it is recorded (for tests
    // that act while an event runs). Set it before the sink is connected.
    std::function<void(DISPID id)> onEvent;

    HRESULT GetTypeInfoCount(unsigned* count) override;
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return E_NOTIMPL; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID id, const IID& iid, LCID locale, std::uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, unsigned* argError) override;

  private:
    explicit CEventSink(CommandHandler handler) : m_handler(std::move(handler)) {}

    // IDispatch and _ITqListenerEvents.
    void* FindInterface(const IID& iid) override;

    const CommandHandler m_handler;
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<ListenerEvent> m_events;
};

// Drives an IDispatch by member names, as a scripting host does: each call
// looks the name up with GetIDsOfNames, then calls Invoke.
class CScriptHost {
  public:
    explicit CScriptHost(IDispatch* object) : m_object(object) {}

    DISPID IdOf(const std::u16string& name);
    HRESULT Put(const std::u16string& name, VARIANT value);
    // result receives the value (the caller clears it).
    HRESULT Get(const std::u16string& name, VARIANT* result);
    // Positional arguments in call order.
    HRESULT Call(const std::u16string& name, std::vector<VARIANT> args, VARIANT* result = nullptr);

  private:
    IDispatch* const m_object;
};

// The two faces of the object that a host can drive. Strings are UTF-8.
class CDriver {
  public:
    virtual ~CDriver() = default;
    virtual const char* Name() const = 0;
    virtual HRESULT SetDefaultPort(ITqListener* object, int port) = 0;
    virtual HRESULT GetDefaultPort(ITqListener* object, int* port) = 0;
    virtual HRESULT SetServiceName(ITqListener* object, const std::string& name) = 0;
    virtual HRESULT GetServiceName(ITqListener* object, std::string* name) = 0;
    virtual HRESULT GetHostName(ITqListener* object, std::string* name) = 0;
    virtual HRESULT SetServerType(ITqListener* object, int type) = 0;
    virtual HRESULT GetServerType(ITqListener* object, int* type) = 0;
    virtual HRESULT Start(ITqListener* object) = 0;
    // Answers with the text answer.
    virtual HRESULT CommandResponse(ITqListener* object, int handle, const std::string& answer) = 0;
};

// Through ITqListener's table, and by names through IDispatch.
CDriver& TableDriver();
CDriver& NameDriver();

// A VARIANT cleared when it goes.
struct OwnedVariant {
    explicit OwnedVariant(VARIANT value) : variant(value) {}
    ~OwnedVariant() { VariantClear(&variant); }
    OwnedVariant(const OwnedVariant&) = delete;
    OwnedVariant& operator=(const OwnedVariant&) = delete;
    VARIANT variant;
};

VARIANT IntVariant(int value);
VARIANT TextVariant(const std::string& utf8);  // the caller clears it
std::string Utf8(BSTR text);

#endif
