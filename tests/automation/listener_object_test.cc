// The TqListener object without clients: its properties and Start through
// its table and by names, its interfaces, its type information, what bad
// calls get, and aggregation.
#include "automation/listener_object.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <string>

#include "automation/automation_test_support.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/type_info.h"

namespace {

// Exercises a TqListener object from the client's side. The parameterized tests make the same
// calls through a CDriver, once by the interface table and once by names, so both routes must give
// the same results. The plain tests make an object of their own and look at identity, type
// information, bad calls and aggregation. One test alone gets as far as a successful Start; the
// others work on an object that does not listen.
class ListenerObjectTest : public ::testing::TestWithParam<CDriver*> {
  protected:
    CDriver& driver() { return *GetParam(); }
    Ref<ITqListener> object = NewListenerObject();
};

TEST_P(ListenerObjectTest, PropertiesKeepWhatTheyAreGiven) {
    // None of these is the expected default, so a getter that returns S_OK without writing its
    // output is caught.
    int port = -1, type = -1;
    std::string name = "x";
    EXPECT_EQ(driver().GetDefaultPort(object.get(), &port), S_OK);
    EXPECT_EQ(port, 0);
    EXPECT_EQ(driver().GetServiceName(object.get(), &name), S_OK);
    EXPECT_EQ(name, "");
    EXPECT_EQ(driver().GetServerType(object.get(), &type), S_OK);
    EXPECT_EQ(type, tqServerSide);

    // Neither port nor server type is range-checked.
    for (int value : {8080, -5, 70000}) {
        EXPECT_EQ(driver().SetDefaultPort(object.get(), value), S_OK);
        EXPECT_EQ(driver().GetDefaultPort(object.get(), &port), S_OK);
        EXPECT_EQ(port, value);
    }
    for (int value : {int(tqClientSidePerHostAndRep), 99, -1}) {
        EXPECT_EQ(driver().SetServerType(object.get(), value), S_OK);
        EXPECT_EQ(driver().GetServerType(object.get(), &type), S_OK);
        EXPECT_EQ(type, value);
    }
    // 70000 is the last port the first loop stored; the server types set since then must not have
    // touched it.
    EXPECT_EQ(driver().GetDefaultPort(object.get(), &port), S_OK);
    EXPECT_EQ(port, 70000) << "the server type changes nothing else";

    // The last byte is withheld from gethostname and stays zero, because a name that is cut off
    // need not be terminated.
    char host[128] = {};
    ASSERT_EQ(gethostname(host, sizeof host - 1), 0);
    EXPECT_EQ(driver().GetHostName(object.get(), &name), S_OK);
    EXPECT_EQ(name, host);
}

// The limit is in bytes of UTF-8, not in characters: twelve times é is 24 bytes and fits, while 23
// letters and one é are 25 and do not.
TEST_P(ListenerObjectTest, ServiceNameTakes24BytesAndRefusesLongerNames) {
    const std::string e = "\xC3\xA9";  // é, two bytes
    struct Case {
        std::string name;
        HRESULT result;
    } cases[] = {
        {"abcdefghijklmnopqrstuvwx", S_OK},                     // 24 bytes
        {e + e + e + e + e + e + e + e + e + e + e + e, S_OK},  // 24 bytes, 12 characters
        {"orders", S_OK},
        {"", S_OK},
        {"abcdefghijklmnopqrstuvwxy", E_INVALIDARG},    // 25 bytes
        {"abcdefghijklmnopqrstuvw" + e, E_INVALIDARG},  // 25: é would be split
        {"abcdefghijklmnopqrstuvwxyzabcdefghijklmnop", E_INVALIDARG},
    };
    // The last name that was accepted. The refused names come after the empty one, so each of them
    // must read back as empty; a name cut to 24 bytes would show up here.
    std::string kept = "";
    for (const Case& c : cases) {
        EXPECT_EQ(driver().SetServiceName(object.get(), c.name), c.result) << c.name;
        if (SUCCEEDED(c.result)) kept = c.name;
        std::string read;
        EXPECT_EQ(driver().GetServiceName(object.get(), &read), S_OK);
        EXPECT_EQ(read, kept) << "after " << c.name;
    }

    // Stores a name first, so that the null put below has something to erase.
    ASSERT_EQ(driver().SetServiceName(object.get(), "orders"), S_OK);
    EXPECT_EQ(object->put_ServiceName(nullptr), S_OK);
    std::string read = "x";
    EXPECT_EQ(driver().GetServiceName(object.get(), &read), S_OK);
    EXPECT_EQ(read, "") << "a null name is the empty name";
}

TEST_P(ListenerObjectTest, StartNeedsAServiceOrAPortAndHappensOnce) {
    // The port really in use is read from the native interface; DefaultPort gives only what was
    // asked for.
    auto native = Query<ITqListenerNative>(object.get(), IID_ITqListenerNative);
    std::int32_t port = -1;
    // The object is new: its name is empty and its port 0, so there is nothing to listen on.
    EXPECT_EQ(driver().Start(object.get()), DISP_E_EXCEPTION);
    ASSERT_EQ(native->GetListeningPort(&port), S_OK);
    EXPECT_EQ(port, 0);

    // A port another socket listens on: Start fails and may be tried again.
    int taken = socket(AF_INET, SOCK_STREAM, 0);
    // The port stays zero from the initializer, so bind picks a free one and getsockname reads
    // which it was. That avoids a fixed port that might be in use on the machine.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    ASSERT_EQ(bind(taken, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(listen(taken, 1), 0);
    ASSERT_EQ(getsockname(taken, reinterpret_cast<sockaddr*>(&address), &length), 0);
    // sin_port is in network byte order and the property takes a plain number, hence ntohs.
    ASSERT_EQ(driver().SetDefaultPort(object.get(), ntohs(address.sin_port)), S_OK);
    EXPECT_EQ(driver().Start(object.get()), DISP_E_EXCEPTION);
    close(taken);

    // With port 0 and an empty name Start failed above. A name that is not empty gets past that
    // even though it names no service, and the system then chooses the port, so only a value other
    // than 0 can be expected.
    ASSERT_EQ(driver().SetServiceName(object.get(), "0"), S_OK);  // names no service
    ASSERT_EQ(driver().SetDefaultPort(object.get(), 0), S_OK);
    EXPECT_EQ(driver().Start(object.get()), S_OK);
    ASSERT_EQ(native->GetListeningPort(&port), S_OK);
    EXPECT_NE(port, 0);

    // Starts at 0, which the running port is known not to be, so an output left unwritten cannot
    // pass for a match.
    std::int32_t again = 0;
    EXPECT_EQ(driver().Start(object.get()), DISP_E_EXCEPTION) << "already started";
    ASSERT_EQ(native->GetListeningPort(&again), S_OK);
    EXPECT_EQ(again, port) << "the running listener is untouched";
}

// The parameters are pointers, so the drivers must outlive the test run. Their names become the
// suffix of each test's name.
INSTANTIATE_TEST_SUITE_P(Drivers, ListenerObjectTest,
                         ::testing::Values(&TableDriver(), &NameDriver()),
                         [](const auto& info) { return std::string(info.param->Name()); });

TEST(ListenerObject, OffersItsInterfacesWithOneIdentity) {
    Ref<ITqListener> object = NewListenerObject();
    void* identity = nullptr;
    ASSERT_EQ(object->QueryInterface(IID_IUnknown, &identity), S_OK);
    static_cast<IUnknown*>(identity)->Release();
    struct Case {
        const char* name;
        const IID& iid;
        HRESULT result;
    } cases[] = {
        {"IDispatch", IID_IDispatch, S_OK},
        {"ITqListener", IID_ITqListener, S_OK},
        {"IConnectionPointContainer", IID_IConnectionPointContainer, S_OK},
        {"ISupportErrorInfo", IID_ISupportErrorInfo, S_OK},
        {"ITqListenerNative", IID_ITqListenerNative, S_OK},
        {"the event interface", DIID__ITqListenerEvents, E_NOINTERFACE},
        {"ITypeInfo", IID_ITypeInfo, E_NOINTERFACE},
        {"the class identity", CLSID_TqListener, E_NOINTERFACE},
    };
    for (const Case& c : cases) {
        void* found = reinterpret_cast<void*>(1);
        EXPECT_EQ(object->QueryInterface(c.iid, &found), c.result) << c.name;
        if (FAILED(c.result)) {
            EXPECT_EQ(found, nullptr) << c.name;
            continue;
        }
        void* back = nullptr;
        static_cast<IUnknown*>(found)->QueryInterface(IID_IUnknown, &back);
        EXPECT_EQ(back, identity) << c.name;
        static_cast<IUnknown*>(back)->Release();
        static_cast<IUnknown*>(found)->Release();
    }
    EXPECT_EQ(Query<IDispatch>(object.get(), IID_IDispatch).get(),
              static_cast<IDispatch*>(object.get()))
        << "IDispatch is the dual interface itself";

    // A null output is refused by every unknown the object has.
    EXPECT_EQ(object->QueryInterface(IID_ITqListener, nullptr), E_POINTER);
    EXPECT_EQ(static_cast<IUnknown*>(identity)->QueryInterface(IID_IDispatch, nullptr), E_POINTER);

    auto errors = Query<ISupportErrorInfo>(object.get(), IID_ISupportErrorInfo);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_ITqListener), S_OK);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IDispatch), S_FALSE);
    EXPECT_EQ(errors->InterfaceSupportsErrorInfo(IID_IConnectionPointContainer), S_FALSE);

    auto container = Query<IConnectionPointContainer>(object.get(), IID_IConnectionPointContainer);
    IConnectionPoint* point = reinterpret_cast<IConnectionPoint*>(1);
    EXPECT_EQ(container->FindConnectionPoint(IID_IDispatch, &point), CONNECT_E_NOCONNECTION);
    EXPECT_EQ(point, nullptr);
    EXPECT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, nullptr), E_POINTER);
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, &point), S_OK);
    IID events{};
    EXPECT_EQ(point->GetConnectionInterface(&events), S_OK);
    EXPECT_EQ(events, DIID__ITqListenerEvents);
    EXPECT_EQ(point->QueryInterface(IID_IConnectionPoint, nullptr), E_POINTER);
    point->Release();
}

TEST(ListenerObject, NamesAndTypeInformationFollowTheTypeLibrary) {
    Ref<ITqListener> object = NewListenerObject();
    CScriptHost host(object.get());
    struct Case {
        std::u16string name;
        DISPID id;
    } cases[] = {
        {u"DefaultPort", kDispidDefaultPort},
        {u"servicename", kDispidServiceName},
        {u"START", kDispidStart},
        {u"CommandResponse", kDispidCommandResponse},
        {u"RegisterServer", kDispidRegisterServer},
        {u"HostName", kDispidHostName},
        {u"ServerType", kDispidServerType},
    };
    // The lookup ignores case: servicename and START find the same members as their proper
    // spellings.
    for (const Case& c : cases) EXPECT_EQ(host.IdOf(c.name), c.id);

    // GetIDsOfNames takes pointers to writable characters, so the names live in strings of their
    // own and not in literals.
    std::u16string method = u"CommandResponse", param = u"varresult";
    OLECHAR* names[] = {reinterpret_cast<OLECHAR*>(method.data()),
                        reinterpret_cast<OLECHAR*>(param.data())};
    DISPID ids[2] = {};
    EXPECT_EQ(object->GetIDsOfNames(IID_NULL, names, 2, LOCALE_USER_DEFAULT, ids), S_OK);
    // A parameter's identifier is its position counted from 0, so varresult is the second
    // parameter of CommandResponse.
    EXPECT_EQ(ids[1], 1);

    unsigned count = 0;
    EXPECT_EQ(object->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // Indexes start at 0, so with a count of 1 the index 1 is already out of range.
    EXPECT_EQ(object->GetTypeInfo(1, LOCALE_USER_DEFAULT, &info), DISP_E_BADINDEX);
    ASSERT_EQ(object->GetTypeInfo(0, LOCALE_USER_DEFAULT, &info), S_OK);
    const TqInterfaceDesc* description = info->GetDescription();
    EXPECT_STREQ(description->name, "ITqListener");
    EXPECT_EQ(description->iid, IID_ITqListener);
    // Get and put are members of their own: three properties with both make 6, HostName with get
    // alone makes 7, and the three methods make 10.
    EXPECT_EQ(description->memberCount, 10u);
    BSTR help = nullptr;
    // MEMBERID_NIL asks for the help text of the interface itself. Each text is a new BSTR that
    // the caller frees before help is used again.
    ASSERT_EQ(info->GetDocumentation(MEMBERID_NIL, nullptr, &help), S_OK);
    EXPECT_EQ(Utf8(help), "ITqListener Interface");
    SysFreeString(help);
    ASSERT_EQ(info->GetDocumentation(kDispidCommandResponse, nullptr, &help), S_OK);
    EXPECT_EQ(Utf8(help), "method CommandResponse");
    SysFreeString(help);
    info->Release();
}

// Each case breaks one rule of Invoke, and the result tells which check caught it: the member and
// its kind, the argument count, the named argument, the argument types, or the method itself.
TEST(ListenerObject, BadCallsGetTheirResults) {
    Ref<ITqListener> object = NewListenerObject();
    VARIANT name;
    VariantInit(&name);
    // Two references that fail at different depths. This one points to an integer where a VARIANT
    // is wanted, so it is a type mismatch. nameReference has the right type but its VARIANT is
    // empty, so the call gets through and the method reports the failure.
    VARIANT wrongReference;
    std::int32_t someInt = 0;
    VariantInit(&wrongReference);
    wrongReference.vt = VT_BYREF | VT_I4;
    wrongReference.byref = &someInt;
    VARIANT nameReference;
    VariantInit(&nameReference);
    nameReference.vt = VT_BYREF | VT_VARIANT;
    nameReference.byref = &name;
    // The cases below hold plain copies of these two VARIANTs that share their strings. The
    // strings are therefore freed once, after the loop, and not per case.
    VARIANT word = TextVariant("abc");
    VARIANT tooLong = TextVariant("abcdefghijklmnopqrstuvwxyz");
    struct Case {
        const char* name;
        DISPID id;
        std::uint16_t flags;
        // In the handle case {IntVariant(1), word} the word is thus the first parameter, the
        // handle, and the integer the second.
        std::vector<VARIANT> args;  // last first
        // True passes DISPID_PROPERTYPUT as the name of the one argument, as a property put
        // requires. The same put with false gets DISP_E_PARAMNOTFOUND.
        bool put;
        HRESULT result;
    } cases[] = {
        {"unknown DISPID", 99, DISPATCH_METHOD, {}, false, DISP_E_MEMBERNOTFOUND},
        {"HostName has no put",
         kDispidHostName,
         DISPATCH_PROPERTYPUT,
         {word},
         true,
         DISP_E_MEMBERNOTFOUND},
        {"Start as a property",
         kDispidStart,
         DISPATCH_PROPERTYGET,
         {},
         false,
         DISP_E_MEMBERNOTFOUND},
        {"CommandResponse without its result",
         kDispidCommandResponse,
         DISPATCH_METHOD,
         {IntVariant(1)},
         false,
         DISP_E_BADPARAMCOUNT},
        {"Start with an argument",
         kDispidStart,
         DISPATCH_METHOD,
         {IntVariant(1)},
         false,
         DISP_E_BADPARAMCOUNT},
        {"DefaultPort put of a word",
         kDispidDefaultPort,
         DISPATCH_PROPERTYPUT,
         {word},
         true,
         DISP_E_TYPEMISMATCH},
        {"CommandResponse with a word for its handle",
         kDispidCommandResponse,
         DISPATCH_METHOD,
         {IntVariant(1), word},
         false,
         DISP_E_TYPEMISMATCH},
        {"DefaultPort put without the named argument",
         kDispidDefaultPort,
         DISPATCH_PROPERTYPUT,
         {IntVariant(1)},
         false,
         DISP_E_PARAMNOTFOUND},
        {"RegisterServer with a wrong reference",
         kDispidRegisterServer,
         DISPATCH_METHOD,
         {wrongReference, IntVariant(1)},
         false,
         DISP_E_TYPEMISMATCH},
        {"RegisterServer without its server name",
         kDispidRegisterServer,
         DISPATCH_METHOD,
         {IntVariant(1)},
         false,
         DISP_E_BADPARAMCOUNT},
        {"RegisterServer without a server name in its reference",
         kDispidRegisterServer,
         DISPATCH_METHOD,
         {nameReference, IntVariant(1)},
         false,
         DISP_E_EXCEPTION},
        {"ServiceName too long",
         kDispidServiceName,
         DISPATCH_PROPERTYPUT,
         {tooLong},
         true,
         E_INVALIDARG},
        {"Start with nothing to listen on",
         kDispidStart,
         DISPATCH_METHOD,
         {},
         false,
         DISP_E_EXCEPTION},
    };
    for (Case& c : cases) {
        DISPID named = DISPID_PROPERTYPUT;
        DISPPARAMS params = {c.args.data(), c.put ? &named : nullptr, unsigned(c.args.size()),
                             c.put ? 1u : 0u};
        // Zeroed for each case, because many of them fail without filling it in. SysFreeString
        // accepts the null pointers that remain.
        EXCEPINFO exception{};
        EXPECT_EQ(object->Invoke(c.id, IID_NULL, LOCALE_USER_DEFAULT, c.flags, &params, nullptr,
                                 &exception, nullptr),
                  c.result)
            << c.name;
        SysFreeString(exception.source);
        SysFreeString(exception.description);
    }
    // Valid arguments for Start, so the second call below can fail only for its interface
    // identifier, which must be IID_NULL.
    DISPPARAMS none = {nullptr, nullptr, 0, 0};
    EXPECT_EQ(object->Invoke(kDispidStart, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD, nullptr,
                             nullptr, nullptr, nullptr),
              E_POINTER);
    EXPECT_EQ(object->Invoke(kDispidStart, IID_ITqListener, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                             &none, nullptr, nullptr, nullptr),
              DISP_E_UNKNOWNINTERFACE);
    VariantClear(&word);
    VariantClear(&tooLong);

    // Through the table, null outputs.
    EXPECT_EQ(object->get_DefaultPort(nullptr), E_POINTER);
    EXPECT_EQ(object->get_ServiceName(nullptr), E_POINTER);
    EXPECT_EQ(object->get_HostName(nullptr), E_POINTER);
    EXPECT_EQ(object->get_ServerType(nullptr), E_POINTER);
    EXPECT_EQ(object->GetTypeInfoCount(nullptr), E_POINTER);
    EXPECT_EQ(object->GetTypeInfo(0, 0, nullptr), E_POINTER);
    EXPECT_EQ(
        Query<ITqListenerNative>(object.get(), IID_ITqListenerNative)->GetListeningPort(nullptr),
        E_POINTER);
    EXPECT_EQ(TqCreateListenerObject(nullptr), E_POINTER);
    // Start reports by its result alone.
    IErrorInfo* info = nullptr;
    // S_FALSE from GetErrorInfo means that the thread has no error object, so there is nothing to
    // release in info.
    EXPECT_EQ(object->Start(), DISP_E_EXCEPTION);
    EXPECT_EQ(GetErrorInfo(0, &info), S_FALSE);
}

// An outer object that holds a TqListener as its part.
class COuter : public IUnknown {
  public:
    // Answers for IUnknown itself, so the whole has one identity, and passes other requests to the
    // part. inner must be set before anything else is asked for.
    HRESULT QueryInterface(const IID& iid, void** object) override {
        if (iid == IID_IUnknown) {
            AddRef();
            *object = this;
            return S_OK;
        }
        return inner->QueryInterface(iid, object);
    }
    std::uint32_t AddRef() override { return ++references; }
    std::uint32_t Release() override { return --references; }

    std::atomic<std::uint32_t> references{1};
    // The part's own IUnknown, which does not forward to the outer object. It is the one pointer
    // that controls the part's life, and the test releases it.
    IUnknown* inner = nullptr;
};

TEST(ListenerObject, CanBeAPartOfAnOuterObject) {
    COuter outer;
    void* made = reinterpret_cast<void*>(1);
    EXPECT_EQ(CTqListenerObject::CreateInstance(&outer, IID_ITqListener, &made),
              CLASS_E_NOAGGREGATION);
    EXPECT_EQ(made, nullptr);
    ASSERT_EQ(CTqListenerObject::CreateInstance(&outer, IID_IUnknown, &made), S_OK);
    outer.inner = static_cast<IUnknown*>(made);
    EXPECT_EQ(outer.references, 1u);
    EXPECT_EQ(outer.inner->QueryInterface(IID_ITqListener, nullptr), E_POINTER);

    ITqListener* listener = nullptr;
    ASSERT_EQ(outer.QueryInterface(IID_ITqListener, reinterpret_cast<void**>(&listener)), S_OK);
    EXPECT_EQ(outer.references, 2u) << "counted for the outer object";
    void* identity = nullptr;
    ASSERT_EQ(listener->QueryInterface(IID_IUnknown, &identity), S_OK);
    EXPECT_EQ(identity, &outer);
    outer.Release();

    // Its connection point counts for the whole as well.
    auto container = Query<IConnectionPointContainer>(listener, IID_IConnectionPointContainer);
    IConnectionPoint* point = nullptr;
    ASSERT_EQ(container->FindConnectionPoint(DIID__ITqListenerEvents, &point), S_OK);
    EXPECT_EQ(outer.references, 4u);
    point->Release();
    container.reset();
    EXPECT_EQ(listener->put_DefaultPort(5), S_OK);
    listener->Release();
    EXPECT_EQ(outer.references, 1u);
    outer.inner->Release();
}

}  // namespace
