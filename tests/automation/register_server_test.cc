// RegisterServer over the host's session object and a real server registry,
// in SQLite and in PostgreSQL, driven through ITqListener's table and
// late-bound as a scripting host drives it.
#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <future>
#include <latch>
#include <optional>
#include <thread>

#include "automation/automation_test_support.h"
#include "automation/recording_session.h"
#include "host/session.h"
#include "net/socket_ops.h"
#include "support/forked_child.h"
#include "support/registry_databases.h"
#include "support/temp_folder.h"
#include "tarquen/platform/class_registry.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/registry.h"

namespace {

using ::testing::HasSubstr;

// Every failure's description starts with this, and the texts below follow it. Tests compare the
// whole description, so a change of wording in the server has to be made here too.
const std::string kComLayer = "Error in COM layer.\n";
const std::string kBadServerName = "Bad or missing argument, server name.";
const std::string kBadSession = "Bad or missing argument, TqSession object.";
const std::string kBadPort = "Bad or missing argument, port number.";
const std::string kNoForm = "Could not create virtual form.";
const std::string kNoRecordWrite = "Could not execute NewAndOK or OK method on virtual form.";
const std::string kAlreadyRunning = "Server is already running and listening from host ";
// A name that fails before any lookup is sent: its label is longer than 63.
const std::string kUnresolvable = std::string(64, 'a') + ".invalid";

// A socket of the test's own on 127.0.0.1, on a port the system chose: a
// listening one answers connections (it never accepts, the queue does), a
// bound one refuses them, and either keeps the port from others.
class CLoopbackPort {
  public:
    explicit CLoopbackPort(bool listening) : m_fd(socket(AF_INET, SOCK_STREAM, 0)) {
        // Zeroed, so the port passed to bind is 0 and the system picks a free one; getsockname
        // then reads back which. The checks are EXPECT because an ASSERT returns from its function
        // and cannot be used in a constructor.
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        EXPECT_EQ(bind(m_fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        if (listening) {
            EXPECT_EQ(listen(m_fd, 16), 0);
        }
        EXPECT_EQ(getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length), 0);
        m_port = ntohs(address.sin_port);
    }
    ~CLoopbackPort() { close(m_fd); }
    // A copy would close the same descriptor a second time, perhaps after the number had been
    // given to another socket.
    CLoopbackPort(const CLoopbackPort&) = delete;
    CLoopbackPort& operator=(const CLoopbackPort&) = delete;

    int Port() const { return m_port; }
    std::string PortText() const { return std::to_string(m_port); }

  private:
    int m_fd;
    int m_port = 0;
};

// A port that was free a moment ago.
int FreePort() {
    // The temporary socket closes at the end of this statement, so the caller can bind the port
    // itself. Nothing reserves it in between, and another process could take it first.
    return CLoopbackPort(false).Port();
}

// An argument as a test writes it; Make gives the VARIANT (the caller clears it).
struct Arg {
    // The default is kMissing, so an Arg nobody sets acts as an optional argument left out.
    // Options relies on this for its port and form.
    enum Kind { kMissing, kEmpty, kNull, kI2, kI4, kUI1, kR8, kText } kind = kMissing;
    int number = 0;
    std::string text;

    VARIANT Make() const {
        VARIANT value;
        // Leaves the value VT_EMPTY, which is why kEmpty has nothing to add below.
        VariantInit(&value);
        switch (kind) {
            case kMissing:
                // Automation's placeholder for an omitted optional argument: an error value
                // holding DISP_E_PARAMNOTFOUND. It is not the same as VT_EMPTY or VT_NULL, which
                // the cases test separately.
                value.vt = VT_ERROR;
                value.error = DISP_E_PARAMNOTFOUND;
                break;
            case kEmpty:
                break;
            case kNull:
                value.vt = VT_NULL;
                break;
            case kI2:
                value.vt = VT_I2;
                // Narrowed without a check, as is the byte below, so a case has to pick a number
                // that fits: 7001 for 16 bits and 200 for 8 bits do.
                value.i2 = std::int16_t(number);
                break;
            case kI4:
                value = IntVariant(number);
                break;
            case kUI1:
                value.vt = VT_UI1;
                value.ui1 = std::uint8_t(number);
                break;
            case kR8:
                value.vt = VT_R8;
                value.r8 = number;
                break;
            case kText:
                value = TextVariant(text);
                break;
        }
        return value;
    }
};
Arg Missing() {
    return {};
}
Arg Empty() {
    return {Arg::kEmpty, 0, ""};
}
Arg Null() {
    return {Arg::kNull, 0, ""};
}
Arg I2(int n) {
    return {Arg::kI2, n, ""};
}
Arg I4(int n) {
    return {Arg::kI4, n, ""};
}
Arg UI1(int n) {
    return {Arg::kUI1, n, ""};
}
Arg R8(int n) {
    return {Arg::kR8, n, ""};
}
Arg Text(std::string text) {
    return {Arg::kText, 0, std::move(text)};
}

// RegisterServer's arguments besides the session and the name.
struct Options {
    bool start = false;
    Arg port;
    // When unset, the table driver sends tqServerSide, as its call has no way to omit an argument,
    // while the late-bound driver sends the placeholder. The same case thus also tests the default
    // of the late-bound call.
    std::optional<int> serverType;
    Arg form;
};

// What a call gave back.
struct Outcome {
    // Starts as a failure, so an Outcome that no call filled in cannot be taken for a success.
    HRESULT result = E_FAIL;
    std::string source;
    std::string description;
    GUID guid = {1, 0, 0, {}};  // not null until an error object says so
    std::string name;           // the text of varServerName afterwards
};

// Converts into a variant of its own and leaves value alone. An empty variant gives "", while
// types without a text form show their number: "vt=10" for the missing-argument placeholder
// (VT_ERROR) and "vt=1" for VT_NULL.
std::string TextOf(const VARIANT& value) {
    OwnedVariant text(VARIANT{});
    return SUCCEEDED(VariantChangeType(&text.variant, &value, VT_BSTR))
               ? Utf8(text.variant.bstr)
               : "vt=" + std::to_string(value.vt);
}

// The two ways a host calls RegisterServer.
class CRegisterDriver {
  public:
    virtual ~CRegisterDriver() = default;
    // Serves twice: DriverOf finds the driver by it, and it ends the name of the parameterized
    // test, so it may hold only letters, digits and underscores.
    virtual const char* Name() const = 0;
    // Calls RegisterServer on object with session and name (a VARIANT of the
    // caller's, written back to for the client-side types).
    virtual Outcome Register(ITqListener* object, const VARIANT& session, VARIANT* name,
                             const Options& options) = 0;
};

// Through ITqListener's table: the error object is the thread's.
class CTableDriver final : public CRegisterDriver {
  public:
    const char* Name() const override { return "Table"; }
    Outcome Register(ITqListener* object, const VARIANT& session, VARIANT* name,
                     const Options& options) override {
        OwnedVariant port(options.port.Make()), form(options.form.Make());
        Outcome outcome;
        outcome.result = object->RegisterServer(
            session, name, options.start ? VARIANT_TRUE : VARIANT_FALSE, port.variant,
            ServerType(options.serverType.value_or(tqServerSide)), form.variant);
        IErrorInfo* info = nullptr;
        // GetErrorInfo takes the error object off the calling thread, so it has to run on the
        // thread that made the call and before another call replaces the object. It is asked only
        // after a failure, so an object left over from earlier work is not reported with a
        // success. When there is none, the texts stay empty and guid keeps its non-null value,
        // which the null check in the edge cases then catches.
        if (FAILED(outcome.result) && GetErrorInfo(0, &info) == S_OK) {
            BSTR source = nullptr, description = nullptr;
            info->GetSource(&source);
            info->GetDescription(&description);
            info->GetGUID(&outcome.guid);
            outcome.source = Utf8(source);
            outcome.description = Utf8(description);
            // The getters hand out strings that belong to the caller, so they are freed once
            // copied into outcome.
            SysFreeString(source);
            SysFreeString(description);
            info->Release();
        }
        outcome.name = TextOf(*name);
        return outcome;
    }
};

// Late-bound, as a scripting host: the name looked up, six arguments last
// first, the missing ones as placeholders, varServerName by reference, and
// the failure in EXCEPINFO.
class CLateBoundDriver final : public CRegisterDriver {
  public:
    const char* Name() const override { return "LateBound"; }
    Outcome Register(ITqListener* object, const VARIANT& session, VARIANT* name,
                     const Options& options) override {
        auto dispatch = Query<IDispatch>(object, IID_IDispatch);
        DISPID id = CScriptHost(dispatch.get()).IdOf(u"RegisterServer");
        // Holds the parameters in reverse: args[5] is the session, args[4] the name, args[3]
        // start, args[2] the port, args[1] the server type and args[0] the form. Each element is
        // given its type below before Invoke reads it.
        VARIANT args[6];  // last first
        args[0] = options.form.Make();
        args[1] = options.serverType ? IntVariant(*options.serverType) : Missing().Make();
        args[2] = options.port.Make();
        // A start of false is left out instead of being sent, so these calls also show that an
        // omitted start does not start the server.
        if (options.start) {
            args[3].vt = VT_BOOL;
            args[3].boolean = VARIANT_TRUE;
        } else {
            args[3] = Missing().Make();
        }
        // Points at the caller's own VARIANT, so a name composed for a client-side type is written
        // straight into it and TextOf can read it back after the call.
        args[4].vt = VT_BYREF | VT_VARIANT;
        args[4].byref = name;
        args[5] = session;
        DISPPARAMS params = {args, nullptr, 6, 0};
        // Zeroed, so after a success both strings are still null and read as empty text;
        // SysFreeString accepts null.
        EXCEPINFO exception{};
        Outcome outcome;
        outcome.result = dispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_METHOD,
                                          &params, nullptr, &exception, nullptr);
        // Set by hand, so the check for a null GUID in the edge cases has meaning for the table
        // driver only.
        outcome.guid = GUID_NULL;  // EXCEPINFO carries none
        outcome.source = Utf8(exception.source);
        outcome.description = Utf8(exception.description);
        SysFreeString(exception.source);
        SysFreeString(exception.description);
        // Only the form and the port can own a string. The session in args[5] is borrowed without
        // a reference of its own, so clearing it would release one that belongs to the fixture,
        // and args[4] merely points at the caller's name.
        VariantClear(&args[0]);
        VariantClear(&args[2]);
        outcome.name = TextOf(*name);
        return outcome;
    }
};

CRegisterDriver& DriverOf(const std::string& name) {
    // One driver of each kind serves all the tests. They hold no state, so two threads can use the
    // same one at once. A name other than "Table" gives the late-bound driver.
    static CTableDriver table;
    static CLateBoundDriver lateBound;
    return name == table.Name() ? static_cast<CRegisterDriver&>(table) : lateBound;
}

// Borrows object without adding a reference: the caller keeps it alive for the length of the call
// and must not clear the VARIANT.
VARIANT ObjectVariant(IDispatch* object) {
    VARIANT value;
    value.vt = VT_DISPATCH;
    value.dispatch = object;
    return value;
}

// One test's registry, a TqListener object, and the host's session over the
// registry seen through a window.
class RegistrationTest : public ::testing::Test {
  protected:
    // Makes everything afresh: database, listener object, host session and recorded calls. Tests
    // with a table of cases call it again for each case, on top of the call in SetUp. The sentinel
    // row means that a registry without registrations counts 1, not 0. An ASSERT in here leaves
    // only this method, so those loops check HasFatalFailure before they go on.
    void UseDatabase(DatabaseKind kind) {
        TQ_NEW_TEST_DATABASE(kind, m_database);
        // Every test finds the table made, as a host that keeps it would.
        m_database->Insert({"sentinel", "elsewhere", "1"});
        m_object = NewListenerObject();
        ASSERT_NE(m_object, nullptr);
        BSTR host = nullptr;
        // The expected host name comes from the object itself, so the tests hold on whatever
        // machine they run. An empty one would make comparisons with "{local}" prove nothing.
        ASSERT_EQ(m_object->get_HostName(&host), S_OK);
        m_localHost = Utf8(host);
        SysFreeString(host);
        ASSERT_FALSE(m_localHost.empty());
        m_session = NewSession(m_database->Configuration());
    }

    TqSessionSettings Settings(const std::string& registry) {
        TqSessionSettings settings;
        settings.registry = registry;
        // Keeps the locked-table test short. That test also expects "200 ms" in the host's
        // message, so the two have to change together.
        settings.storeOptions.lockTimeout = std::chrono::milliseconds(200);
        settings.userName = "ann";
        // The rep that client-side names end in: "Orders" becomes "Orders-R12" per rep.
        settings.activityTableRep = "R12";
        return settings;
    }

    // Replaces m_host and m_calls together, so lines, a chosen failure or a hook from an earlier
    // session do not carry over. A test therefore sets failing and onCall after this, not before.
    // m_host is kept beside the window because LastFailure is asked of the host session directly.
    Ref<ITqSession> NewSession(const std::string& registry) {
        m_host = Ref<CTqHostSession>(CTqHostSession::Create(Settings(registry)));
        m_calls = std::make_shared<HostCalls>();
        return RecordingSession(m_host.get(), m_calls);
    }

    Outcome Register(CRegisterDriver& driver, const Arg& name, const Options& options = {}) {
        // The name lives only as long as this call, so a test reads what was written back to it
        // from Outcome::name.
        OwnedVariant nameValue(name.Make());
        return driver.Register(m_object.get(), ObjectVariant(m_session.get()), &nameValue.variant,
                               options);
    }

    int DefaultPort() {
        // Starts at -1 because 0 is what tests expect after a failed registration; a getter that
        // wrote nothing would otherwise pass for it.
        std::int32_t port = -1;
        EXPECT_EQ(m_object->get_DefaultPort(&port), S_OK);
        return port;
    }

    // Declared first and so destroyed last, after the session, the host and the object that work
    // on it.
    std::unique_ptr<TestDatabase> m_database;
    Ref<ITqListener> m_object;
    std::string m_localHost;
    Ref<CTqHostSession> m_host;
    std::shared_ptr<HostCalls> m_calls;
    Ref<ITqSession> m_session;
};

auto Kinds() {
    return ::testing::Values(DatabaseKind::kSqlite, DatabaseKind::kPostgres);
}

// ---------------------------------------------------------------------------
// The registration's cases, one fresh registry each.

Options PortOption(Arg port) {
    Options options;
    options.port = std::move(port);
    return options;
}

// One case: the registry and the object before, the call, and what it
// gives. Written as a chain: EdgeCase("what").Port(I4(6000)).Registers(...).
// In texts, "{local}" stands for this machine's host name, "{answering}" for
// a port where a server answers and "{closed}" for one where nothing listens.
struct EdgeCase {
    explicit EdgeCase(const char* what) : what(what) {}

    // Each step works only on a temporary and passes the same object on, so a chain makes no
    // copies. The reference it yields lasts until the end of the full expression: hand it on at
    // once, as add does, and do not keep it.
    EdgeCase&& Existing(TqServerRecord record) && {
        existing = std::move(record);
        return std::move(*this);
    }
    EdgeCase&& DefaultPort(int port) && {
        defaultPort = port;
        return std::move(*this);
    }
    EdgeCase&& Name(Arg value) && {
        name = std::move(value);
        return std::move(*this);
    }
    EdgeCase&& Port(Arg value) && {
        options.port = std::move(value);
        return std::move(*this);
    }
    EdgeCase&& Type(int type) && {
        options.serverType = type;
        return std::move(*this);
    }
    EdgeCase&& Form(Arg value) && {
        options.form = std::move(value);
        return std::move(*this);
    }
    // Succeeds with written as the record of its name, DefaultPort its port.
    EdgeCase&& Registers(TqServerRecord written) && {
        // The name and port are copied out before written is moved into record. With
        // {"Orders-R12", "{local}", "5994"} the case then expects "Orders-R12" as the name
        // afterwards and 5994 as DefaultPort.
        nameAfter = written.serverName;
        defaultPortAfter = written.hostPort;
        record = std::move(written);
        return std::move(*this);
    }
    // Fails with message, DefaultPort 0, and leaves kept as the record of
    // nameAfter when given.
    EdgeCase&& Fails(std::string failure, std::optional<TqServerRecord> kept = std::nullopt) && {
        // Leaves nameAfter at "Orders", so a failing case whose name differs has to add NameAfter.
        // The expected DefaultPort is 0 whatever it was before; many such cases start from 1234 so
        // that the change to 0 shows.
        result = DISP_E_EXCEPTION;
        message = std::move(failure);
        defaultPortAfter = "0";
        record = std::move(kept);
        return std::move(*this);
    }
    EdgeCase&& NameAfter(std::string text) && {
        nameAfter = std::move(text);
        return std::move(*this);
    }
    // The host calls made, in this order (others may come between).
    EdgeCase&& Calls(std::vector<std::string> lines) && {
        seen = std::move(lines);
        return std::move(*this);
    }
    EdgeCase&& NoCalls(std::vector<std::string> lines) && {
        unseen = std::move(lines);
        return std::move(*this);
    }

    const char* what;
    std::optional<TqServerRecord> existing;
    // With 0 here and no port argument, a new record gets 5994; a case that sets 6001 gets 6001.
    int defaultPort = 0;
    Arg name = Text("Orders");
    Options options;
    HRESULT result = S_OK;
    std::string message;  // the description after "Error in COM layer.\n"
    std::string nameAfter = "Orders";
    std::optional<TqServerRecord> record;
    // Text, not a number, because it may be a placeholder such as "{closed}" that is only known
    // once the sockets exist.
    std::string defaultPortAfter;
    std::vector<std::string> seen, unseen;
};

// Builds the list with its placeholders still in it: host name and ports belong to the fixture,
// whose Fill puts them in when a case runs.
std::vector<EdgeCase> EdgeCases() {
    const TqServerRecord written = {"Orders", "{local}", "5994"};
    const TqServerRecord answering = {"Orders", "127.0.0.1", "{answering}"};
    const std::string alreadyRunning = kAlreadyRunning + "127.0.0.1";
    std::vector<EdgeCase> cases;
    auto add = [&](EdgeCase&& c) { cases.push_back(std::move(c)); };

    // New names, and the forms of the port.
    add(EdgeCase("a new name without a port")
            .Registers(written)
            .Calls({"QueryInterface ITqSession", "CreateVirtualForm SERVER REGISTRY",
                    "SetField serverregistry.server_name=Orders",
                    "SetRequestField serverregistry.host_port",
                    "SetRequestField serverregistry.host_name", "Query",
                    "SetField serverregistry.host_name={local}",
                    "SetField serverregistry.host_port=5994", "NewAndOK"})
            .NoCalls({"ActivityTableRep", "CurrentUser", "Fields", "OK"}));
    add(EdgeCase("a new name without a port takes DefaultPort")
            .DefaultPort(6001)
            .Registers({"Orders", "{local}", "6001"}));
    add(EdgeCase("6000 as an integer").Port(I4(6000)).Registers({"Orders", "{local}", "6000"}));
    add(EdgeCase("6000 as a string").Port(Text("6000")).Registers({"Orders", "{local}", "6000"}));
    add(EdgeCase("a 16-bit integer").Port(I2(7001)).Registers({"Orders", "{local}", "7001"}));
    add(EdgeCase("a byte").Port(UI1(200)).Registers({"Orders", "{local}", "200"}));
    add(EdgeCase("a negative port is written as 5994").Port(I4(-5)).Registers(written));
    // Text that is neither a number nor a known service still registers, with 5994. The empty
    // string, among the refused arguments below, fails instead.
    add(EdgeCase("an unknown service name").Port(Text("no-such-service-here")).Registers(written));

    // Names with a record.
    add(EdgeCase("an existing record whose address has no server")
            .Existing({"Orders", "127.0.0.1", "{closed}"})
            .Port(I4(6000))
            .Registers({"Orders", "{local}", "{closed}"})
            .Calls({"Query", "Fields", "Item 0", "Value 0", "Item 1", "Value 1",
                    "SetField serverregistry.host_name={local}",
                    "SetField serverregistry.host_port={closed}", "OK"})
            .NoCalls({"NewAndOK"}));
    // The 6000 passed in does not count: for a name with a record the port comes from that record,
    // and one below 1 gives way to 5994.
    add(EdgeCase("an existing record with a port below 1")
            .Existing({"Orders", "127.0.0.1", "0"})
            .Port(I4(6000))
            .Registers(written));
    // Text that does not read as a number is handled like a port below 1.
    add(EdgeCase("an existing record with a port that is no number")
            .Existing({"Orders", "127.0.0.1", "abc"})
            .Registers(written));
    // The refusal comes after the record has been read (Value 1 is seen) and before a field is set
    // for writing, so the record stays whole. The message names the host from the record.
    add(EdgeCase("an existing record whose address answers")
            .Existing(answering)
            .DefaultPort(1234)
            .Port(I4(6000))
            .Fails(alreadyRunning, answering)
            .Calls({"Value 1"})
            .NoCalls({"SetField serverregistry.host_name", "OK", "NewAndOK"}));
    // A server does answer on that port of this machine, but the recorded host cannot be resolved,
    // so nothing counts as running. The host name is replaced and the recorded port kept.
    add(EdgeCase("an existing record whose host does not resolve")
            .Existing({"Orders", kUnresolvable, "{answering}"})
            .Registers({"Orders", "{local}", "{answering}"}));

    // The server types.
    add(EdgeCase("the server side leaves the name alone")
            .Type(tqServerSide)
            .Registers(written)
            .NoCalls({"ActivityTableRep", "CurrentUser"}));
    // The host is asked for the user and the rep although the name uses neither. The order also
    // shows that the name is composed before the form is made and that the form gets the composed
    // name.
    add(EdgeCase("per host")
            .Type(tqClientSidePerHost)
            .Registers({"Orders-{local}", "{local}", "5994"})
            .Calls({"QueryInterface ITqSession", "CurrentUser", "ActivityTableRep",
                    "CreateVirtualForm", "SetField serverregistry.server_name=Orders-{local}"}));
    add(EdgeCase("per rep")
            .Type(tqClientSidePerRep)
            .Registers({"Orders-R12", "{local}", "5994"})
            .Calls({"CurrentUser", "ActivityTableRep"}));
    add(EdgeCase("per host and rep")
            .Type(tqClientSidePerHostAndRep)
            .Registers({"Orders-{local}-R12", "{local}", "5994"})
            .Calls({"CurrentUser", "ActivityTableRep"}));
    const TqServerRecord composedAnswering = {"Orders-{local}-R12", "127.0.0.1", "{answering}"};
    // The record has to exist under the composed name, as that is what the registration looks up.
    // The call fails, yet the caller's variable keeps the longer name.
    add(EdgeCase("the composed name stays after a later failure")
            .Existing(composedAnswering)
            .Type(tqClientSidePerHostAndRep)
            .Fails(alreadyRunning, composedAnswering)
            .NameAfter("Orders-{local}-R12"));
    // The number 7 is taken for a client-side type: the rep is asked for and the dash added, but
    // neither host name nor rep follows it.
    add(EdgeCase("a type beyond the four adds nothing after the dash")
            .Type(7)
            .Registers({"Orders-", "{local}", "5994"})
            .Calls({"ActivityTableRep"}));

    // The form name.
    add(EdgeCase("a given form name")
            .Form(Text("Accounts"))
            .Registers(written)
            .Calls({"CreateVirtualForm Accounts"}));
    // Empty text, an empty variant and an omitted argument all select the form SERVER REGISTRY.
    add(EdgeCase("an empty form name")
            .Form(Text(""))
            .Registers(written)
            .Calls({"CreateVirtualForm SERVER REGISTRY"}));
    add(EdgeCase("an empty form")
            .Form(Empty())
            .Registers(written)
            .Calls({"CreateVirtualForm SERVER REGISTRY"}));
    // VT_NULL has no text form, so the registration fails with the message for a form that could
    // not be made, without asking the host for one.
    add(EdgeCase("a form name that is no text")
            .DefaultPort(1234)
            .Form(Null())
            .Fails(kNoForm)
            .NoCalls({"CreateVirtualForm"}));

    // Arguments refused before the session is used.
    const std::string withZero("Ord\0ers", 7);
    for (auto [what, name, after] :
         {std::tuple<const char*, Arg, std::string>{"a missing server name", Missing(), "vt=10"},
          {"an empty server name", Empty(), ""},
          {"the empty string as server name", Text(""), ""},
          {"a server name that is no text", Null(), "vt=1"},
          {"a server name with a zero character", Text(withZero), withZero}}) {
        // The client-side type matters here: were the name composed before it was checked, the
        // caller's variable would change. NameAfter shows it as it was passed, "vt=10" for a
        // missing one, and NoCalls shows that the session was not yet asked for its interface.
        add(EdgeCase(what)
                .DefaultPort(1234)
                .Name(name)
                .Type(tqClientSidePerHost)
                .Fails(kBadServerName)
                .NameAfter(after)
                .NoCalls({"QueryInterface"}));
    }
    // A double is refused even when it holds a whole number such as 6000, while the text "6000" is
    // accepted above.
    for (auto [what, port] : {std::pair<const char*, Arg>{"a port that is null", Null()},
                              {"a port that is a double", R8(6000)},
                              {"a port that is the empty string", Text("")}}) {
        add(EdgeCase(what).DefaultPort(1234).Port(port).Fails(kBadPort).NoCalls(
            {"QueryInterface"}));
    }
    return cases;
}

class EdgeCaseTest : public RegistrationTest,
                     public ::testing::WithParamInterface<std::tuple<DatabaseKind, std::string>> {
  protected:
    void SetUp() override { UseDatabase(std::get<0>(GetParam())); }  // skips without a server

    std::string Fill(std::string text) const {
        for (auto [placeholder, value] :
             {std::pair<std::string, std::string>{"{local}", m_localHost},
              {"{answering}", m_answering.PortText()},
              {"{closed}", m_closed.PortText()}}) {
            // Starts again from the front after each replacement, so repeated placeholders are all
            // filled. The loop ends only because no value contains its own placeholder; keep that
            // true when adding one.
            for (std::size_t at; (at = text.find(placeholder)) != std::string::npos;) {
                text.replace(at, placeholder.size(), value);
            }
        }
        return text;
    }
    TqServerRecord Fill(const TqServerRecord& record) const {
        return {Fill(record.serverName), Fill(record.hostName), Fill(record.hostPort)};
    }

    // One pair of sockets serves all the cases of a test and stays open throughout, so the ports
    // mean the same thing in each case and no other process can start a server on them.
    CLoopbackPort m_answering{true};
    CLoopbackPort m_closed{false};
};

TEST_P(EdgeCaseTest, RegistersAsEachCaseSays) {
    CRegisterDriver& driver = DriverOf(std::get<1>(GetParam()));
    for (const EdgeCase& c : EdgeCases()) {
        SCOPED_TRACE(c.what);
        UseDatabase(std::get<0>(GetParam()));  // a fresh registry
        // A failed ASSERT inside UseDatabase returns only from there; without this check the loop
        // would go on with null members.
        ASSERT_FALSE(HasFatalFailure());
        if (c.existing) m_database->Insert(Fill(*c.existing));
        ASSERT_EQ(m_object->put_DefaultPort(c.defaultPort), S_OK);
        // Counted after the existing record went in, so before is 1 for a new name and 2 for a
        // name with a record, the sentinel included.
        long before = m_database->Count();

        Outcome outcome = Register(driver, c.name, c.options);

        EXPECT_EQ(outcome.result, c.result);
        if (c.result == S_OK) {
            EXPECT_EQ(outcome.description, "");
        } else {
            EXPECT_EQ(outcome.description, kComLayer + Fill(c.message));
            EXPECT_EQ(outcome.source, "TarquenListener.TqListener.1");
            EXPECT_TRUE(outcome.guid == GUID_NULL);
        }
        EXPECT_EQ(outcome.name, Fill(c.nameAfter));
        // Compared as text so that an expectation like "{closed}" can be filled in first.
        EXPECT_EQ(std::to_string(DefaultPort()), Fill(c.defaultPortAfter));
        if (c.record) {
            // Looked up under the name as it is after the call, which for client-side types is the
            // composed one. Cases refused on their arguments have no record and skip this.
            EXPECT_EQ(m_database->Find(Fill(c.nameAfter)), Fill(*c.record));
        }
        // Only a successful registration of a new name adds a row: 1 becomes 2. An update leaves 2
        // at 2, and a failure leaves the count alone.
        bool added = c.result == S_OK && !c.existing;
        EXPECT_EQ(m_database->Count(), before + (added ? 1 : 0));
        std::vector<std::string> seen;
        for (const std::string& line : c.seen) seen.push_back(Fill(line));
        EXPECT_TRUE(m_calls->SawInOrder(seen)) << ::testing::PrintToString(m_calls->lines);
        // Taken as written, without Fill, so lines given to NoCalls cannot use placeholders.
        for (const std::string& line : c.unseen) {
            EXPECT_FALSE(m_calls->Saw(line)) << line;
        }
        // Form, fields and field windows have to be gone once the call returns, after a failure as
        // much as after a success; a reference that was not released would keep the count above 0.
        EXPECT_EQ(m_calls->live, 0);
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, EdgeCaseTest,
                         ::testing::Combine(::testing::Values(DatabaseKind::kSqlite,
                                                              DatabaseKind::kPostgres),
                                            ::testing::Values("Table", "LateBound")),
                         [](const auto& info) {
                             return DatabaseKindName(std::get<0>(info.param)) +
                                    std::get<1>(info.param);
                         });

// ---------------------------------------------------------------------------
// The host failing at each of its calls.

class HostFailureTest : public RegistrationTest,
                        public ::testing::WithParamInterface<DatabaseKind> {
  protected:
    void SetUp() override { UseDatabase(GetParam()); }
};

TEST_P(HostFailureTest, EachCallThatFailsEndsTheRegistrationWithItsMessage) {
    // Bound but not listening, so the check for a running server finds none and the cases with a
    // record get as far as writing it.
    CLoopbackPort closed(false);
    const TqServerRecord existing = {"Orders", "127.0.0.1", closed.PortText()};
    // The update flag chooses the path: Fields, Item, Value and OK are reached only for a name
    // with a record, NewAndOK only for one without. A case with the wrong flag would never meet
    // its failing call.
    struct Case {
        std::string failing;
        bool update;  // a record of the name exists
        int serverType;
        std::string message;  // "" when the registration goes on
    } cases[] = {
        {"QueryInterface ITqSession", false, tqServerSide,
         "Could not call QueryInterface on TqSession object."},
        {"CurrentUser", false, tqClientSidePerRep, ""},
        {"ActivityTableRep", false, tqClientSidePerHost,
         "Could not get ActivityTableRep property from TqSession object."},
        {"CreateVirtualForm", false, tqServerSide, kNoForm},
        {"SetField serverregistry.server_name", false, tqServerSide,
         "Could not set field on virtual form."},
        {"SetRequestField serverregistry.host_port", false, tqServerSide,
         "Could not set request field on virtual form, host_port."},
        {"SetRequestField serverregistry.host_name", false, tqServerSide,
         "Could not set request field on virtual form, host_name."},
        {"Fields", true, tqServerSide, "Could not get fields collection on virtual form."},
        {"Item 0", true, tqServerSide,
         "Could not get field from collection on virtual form, host_port."},
        {"Value 0", true, tqServerSide, "Could not get field value on virtual form, host_port."},
        {"Item 1", true, tqServerSide,
         "Could not get field from collection on virtual form, host_name."},
        {"Value 1", true, tqServerSide, "Could not get field value on virtual form, host_name."},
        {"SetField serverregistry.host_name", false, tqServerSide,
         "Could not set field on virtual form for updating/inserting, host_name."},
        {"SetField serverregistry.host_port", true, tqServerSide,
         "Could not set field on virtual form for updating/inserting, host_port."},
        {"NewAndOK", false, tqServerSide, kNoRecordWrite},
        {"OK", true, tqServerSide, kNoRecordWrite},
        // Taken for a name without a record, so the insert meets the unique key.
        {"Query", true, tqServerSide, kNoRecordWrite},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.failing);
        UseDatabase(GetParam());
        ASSERT_FALSE(HasFatalFailure());
        if (c.update) m_database->Insert(existing);
        // Has to come after UseDatabase, which puts a new HostCalls in place and would drop the
        // setting.
        m_calls->failing = c.failing;
        ASSERT_EQ(m_object->put_DefaultPort(1234), S_OK);
        long before = m_database->Count();
        Options options = PortOption(I4(6000));
        options.serverType = c.serverType;

        Outcome outcome = Register(DriverOf("Table"), Text("Orders"), options);

        // Proves that the registration got as far as the failing call; otherwise a case could pass
        // on an earlier failure, or on none.
        EXPECT_TRUE(m_calls->Saw(c.failing));
        EXPECT_EQ(m_calls->live, 0) << "every host object is released";
        // Only CurrentUser ends here: its failure is ignored and the registration goes on. The
        // checks below are for registrations that stopped.
        if (c.message.empty()) {
            EXPECT_EQ(outcome.result, S_OK);
            continue;
        }
        EXPECT_EQ(outcome.result, DISP_E_EXCEPTION);
        EXPECT_EQ(outcome.description, kComLayer + c.message);
        EXPECT_EQ(DefaultPort(), 0);
        // A host call that fails at whatever step leaves no row behind, and below, an existing
        // record keeps its old values.
        EXPECT_EQ(m_database->Count(), before);
        if (c.update) {
            EXPECT_EQ(m_database->Find("Orders"), existing);
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Databases, HostFailureTest, Kinds(),
                         [](const auto& info) { return DatabaseKindName(info.param); });

// ---------------------------------------------------------------------------
// The database failing.

class DatabaseFailureTest : public RegistrationTest,
                            public ::testing::WithParamInterface<DatabaseKind> {
  protected:
    void SetUp() override { UseDatabase(GetParam()); }

    // Registers Orders on a session over registry, and checks that it fails
    // with message and the session's failure holds hostMessage.
    void ExpectFailure(const std::string& registry, const std::string& message,
                       const std::string& hostMessage) {
        // The listener object stays and only the session changes, so m_host and m_calls below are
        // those of the new session.
        m_session = NewSession(registry);
        ASSERT_EQ(m_object->put_DefaultPort(1234), S_OK);
        Outcome outcome = Register(DriverOf("Table"), Text("Orders"));
        EXPECT_EQ(outcome.result, DISP_E_EXCEPTION);
        EXPECT_EQ(outcome.description, kComLayer + message);
        // The description given to the caller names only the step that failed. What the database
        // said is found on the host's session alone.
        EXPECT_THAT(m_host->LastFailure(), HasSubstr(hostMessage));
        EXPECT_EQ(DefaultPort(), 0);
        EXPECT_EQ(m_calls->live, 0);
    }
};

TEST_P(DatabaseFailureTest, AnUnreachableDatabaseFailsTheFormAndKeepsTheTable) {
    for (const Unreachable& database : m_database->UnreachableDatabases()) {
        SCOPED_TRACE(database.what);
        ExpectFailure(database.configuration, kNoForm, database.message);
    }
    EXPECT_EQ(m_database->Count(), 1);
}

TEST_P(DatabaseFailureTest, ALockedTableFailsTheStepThatMeetsTheLockAndStaysAsItWas) {
    {
        std::shared_ptr<void> lock = m_database->LockTable();
        // A SQLite file locked for writing cannot be read, so its form cannot
        // be made; PostgreSQL reads its catalogue past the lock and meets it
        // at the query (which then finds nothing) and at the insert.
        ExpectFailure(m_database->Configuration(),
                      GetParam() == DatabaseKind::kSqlite ? kNoForm : kNoRecordWrite,
                      "locked by another connection; gave up after ");
    }
    EXPECT_EQ(m_database->Count(), 1);
}

TEST_P(DatabaseFailureTest, AReadOnlyDatabaseFailsTheWriteAndStaysAsItWas) {
    std::string configuration = m_database->ReadOnlyConfiguration();
    CForkedChild child(
        [&](CForkedChild&) {
            ExpectFailure(configuration, kNoRecordWrite, "cannot write to the server registry");
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        CForkedChild::User::kUnprivileged);
    EXPECT_EQ(child.Wait(), 0);
    EXPECT_EQ(m_database->Count(), 1);
}

INSTANTIATE_TEST_SUITE_P(Databases, DatabaseFailureTest, Kinds(),
                         [](const auto& info) { return DatabaseKindName(info.param); });

// ---------------------------------------------------------------------------
// Names, starting, threads.

class RegisterServerTest : public RegistrationTest,
                           public ::testing::WithParamInterface<DatabaseKind> {
  protected:
    void SetUp() override { UseDatabase(GetParam()); }
};

TEST_P(RegisterServerTest, HostileNamesAreStoredAndFoundAsTheyAre) {
    std::string longName(10000, ' ');
    // Runs through the printable characters from '!' to '~': the codes are 33, 64, 95, 126, then
    // 63, since 124 % 94 is 30. As 31 and 94 share no factor, all 94 characters occur, quotes and
    // backslash among them.
    for (std::size_t i = 0; i < longName.size(); ++i) longName[i] = char('!' + (i * 31) % 94);
    const std::string names[] = {
        "O'Brien",
        "x'; DROP TABLE serverregistry; --",
        "' OR '1'='1",
        "\"serverregistry\"; DELETE FROM serverregistry",
        "SELECT * FROM serverregistry WHERE 1=1",
        "$1 ?1 % _ \\",
        "\xE2\x82\xAC \xF0\x9F\x96\xA5",
        longName,
    };
    CLoopbackPort closed(false);
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 40));
        // The first round inserts and the second has to find that row and update it. A name
        // changed on its way in would not be found again, and the second round would add another
        // row.
        for (const char* round : {"inserted", "updated"}) {
            SCOPED_TRACE(round);
            Outcome outcome =
                Register(DriverOf("Table"), Text(name), PortOption(I4(closed.Port())));
            ASSERT_EQ(outcome.result, S_OK) << outcome.description << m_host->LastFailure();
            EXPECT_EQ(outcome.name, name);
            EXPECT_EQ(m_database->Find(name),
                      (TqServerRecord{name, m_localHost, closed.PortText()}));
        }
    }
    // Eight names and the sentinel make 9, although each name was registered twice.
    EXPECT_EQ(m_database->Count(), long(std::size(names)) + 1);
    // The sentinel shows that no name acted as a statement on the rows of others.
    EXPECT_EQ(m_database->Find("sentinel"), (TqServerRecord{"sentinel", "elsewhere", "1"}));
}

TEST_P(RegisterServerTest, StartingListensOnTheRegisteredPortAndASecondServerIsRefused) {
    int port = FreePort();
    Options options = PortOption(I4(port));
    options.start = true;
    ASSERT_EQ(Register(DriverOf("LateBound"), Text("Orders"), options).result, S_OK);
    // Starts at 0, the value for an object that is not listening, so only a real listening port
    // can equal port.
    std::int32_t listening = 0;
    Query<ITqListenerNative>(m_object.get(), IID_ITqListenerNative)->GetListeningPort(&listening);
    EXPECT_EQ(listening, port);

    // A second object finds the first one answering at the recorded address.
    Ref<ITqListener> first = std::move(m_object);
    // The first object lives on in first and keeps listening; letting it go here would leave the
    // second registration no server to find.
    m_object = NewListenerObject();
    // The 6000 plays no part in the refusal: the server is looked for on the port in the record.
    // The message names m_localHost because the first registration recorded that as the host.
    Outcome second = Register(DriverOf("LateBound"), Text("Orders"), PortOption(I4(6000)));
    EXPECT_EQ(second.result, DISP_E_EXCEPTION);
    EXPECT_EQ(second.description, kComLayer + kAlreadyRunning + m_localHost);
    EXPECT_EQ(m_database->Find("Orders"),
              (TqServerRecord{"Orders", m_localHost, std::to_string(port)}));
}

TEST_P(RegisterServerTest, AStartThatFailsStillLeavesTheRecordWritten) {
    // Holds the port so that listening on it has to fail. The name is new, so there is no recorded
    // address to check first, and the registration gets as far as writing.
    CLoopbackPort taken(true);
    Options options = PortOption(I4(taken.Port()));
    options.start = true;
    Outcome outcome = Register(DriverOf("Table"), Text("Orders"), options);
    // The result tells only of the registration. That the server did not start shows in the
    // listening port, which is 0.
    EXPECT_EQ(outcome.result, S_OK);
    EXPECT_EQ(m_database->Find("Orders"),
              (TqServerRecord{"Orders", m_localHost, taken.PortText()}));
    EXPECT_EQ(DefaultPort(), taken.Port());
    std::int32_t listening = -1;
    Query<ITqListenerNative>(m_object.get(), IID_ITqListenerNative)->GetListeningPort(&listening);
    EXPECT_EQ(listening, 0);
}

// Both query before either writes, so neither finds the other's record:
// the table's unique key keeps the second insert out.
TEST_P(RegisterServerTest, OfTwoRegistrationsOfANewNameAtOnceOneWritesAndTheOtherFails) {
    // Each side waits in its hook just before its insert, and neither goes on until both are
    // there. A side that failed before NewAndOK would leave the other waiting for good, so both
    // must get that far.
    std::latch bothQueried(2);
    struct Side {
        // Each side has its own object, host and session, so the database is the only place where
        // the two can meet.
        Ref<ITqListener> object = NewListenerObject();
        Ref<CTqHostSession> host;
        Ref<ITqSession> session;
        Outcome outcome;
    } sides[2];
    for (Side& side : sides) {
        side.host.reset(CTqHostSession::Create(Settings(m_database->Configuration())));
        auto calls = std::make_shared<HostCalls>();
        calls->onCall = [&](const std::string& line) {
            // Pass runs the hook before it forwards the call, so the host has not begun the insert
            // while this waits.
            if (line == "NewAndOK") bothQueried.arrive_and_wait();
        };
        side.session = RecordingSession(side.host.get(), calls);
    }
    // Runs the whole driver call on the side's own thread, because the error object it reads
    // afterwards belongs to that thread.
    auto registerSide = [](Side* side) {
        OwnedVariant name(TextVariant("Orders"));
        side->outcome = DriverOf("Table").Register(
            side->object.get(), ObjectVariant(side->session.get()), &name.variant, {});
    };
    std::thread first(registerSide, &sides[0]), second(registerSide, &sides[1]);
    first.join();
    second.join();

    // Which side wins is left open; the test asks only that exactly one does and that the other
    // reports the unique key.
    int written = 0;
    for (const Side& side : sides) {
        if (side.outcome.result == S_OK) {
            ++written;
            continue;
        }
        EXPECT_EQ(side.outcome.result, DISP_E_EXCEPTION);
        EXPECT_EQ(side.outcome.description, kComLayer + kNoRecordWrite);
        EXPECT_THAT(side.host->LastFailure(), HasSubstr("is registered already"));
    }
    EXPECT_EQ(written, 1);
    // The sentinel and the one record that was written.
    EXPECT_EQ(m_database->Count(), 2);
}

// The services database gives a name's port for a new record, and the probe
// of an existing record looks the name up first.
TEST_P(RegisterServerTest, AKnownServiceNameGivesItsPort) {
    // The expected ports below rest on these two services, so without them the test could not tell
    // a wrong lookup from a missing entry.
    if (TqSockServicePort("http", "tcp") != 80 || TqSockServicePort("echo", nullptr) != 7) {
        GTEST_SKIP() << "no services database";
    }
    ASSERT_EQ(Register(DriverOf("Table"), Text("Orders"), PortOption(Text("http"))).result, S_OK);
    EXPECT_EQ(m_database->Find("Orders"), (TqServerRecord{"Orders", m_localHost, "80"}));
    EXPECT_EQ(DefaultPort(), 80);

    CLoopbackPort answering(true);
    m_database->Insert({"Stock", "127.0.0.1", answering.PortText()});
    // The recorded address does answer, so a check of the recorded port would have refused this
    // call. Its success shows that the check went to the port of the named service, 7, while the
    // record keeps its own port.
    ASSERT_EQ(Register(DriverOf("Table"), Text("Stock"), PortOption(Text("echo"))).result, S_OK);
    EXPECT_EQ(m_database->Find("Stock"),
              (TqServerRecord{"Stock", m_localHost, answering.PortText()}));
}

TEST_P(RegisterServerTest, AScriptMayLeaveTheOptionalArgumentsOut) {
    auto dispatch = Query<IDispatch>(m_object.get(), IID_IDispatch);
    OwnedVariant name(TextVariant("Orders"));
    VARIANT args[2];  // last first
    args[0].vt = VT_BYREF | VT_VARIANT;
    args[0].byref = &name.variant;
    args[1] = ObjectVariant(m_session.get());
    // Passes two arguments and no placeholders, so the last four parameters are absent altogether;
    // the late-bound driver always sends six.
    DISPPARAMS params = {args, nullptr, 2, 0};
    EXPECT_EQ(
        dispatch->Invoke(CScriptHost(dispatch.get()).IdOf(u"RegisterServer"), IID_NULL,
                         LOCALE_USER_DEFAULT, DISPATCH_METHOD, &params, nullptr, nullptr, nullptr),
        S_OK);
    EXPECT_EQ(m_database->Find("Orders"), (TqServerRecord{"Orders", m_localHost, "5994"}));
    // The rep is not asked for, so an absent server type means the server side.
    EXPECT_FALSE(m_calls->Saw("ActivityTableRep"));
}

TEST_P(RegisterServerTest, TheSessionMustBeAnObjectThatIsTheHostsSession) {
    OwnedVariant number(IntVariant(1));
    // Kept in a variable because the case below only borrows the pointer. It is a real object,
    // just not a session, so it passes the argument check and fails when asked for the session's
    // interface; hence its different message.
    auto listener = Query<IDispatch>(m_object.get(), IID_IDispatch);
    struct Case {
        const char* what;
        VARIANT session;
        std::string message;
    } cases[] = {
        {"missing", Missing().Make(), kBadSession},
        {"empty", Empty().Make(), kBadSession},
        {"a number", number.variant, kBadSession},
        {"a null object", ObjectVariant(nullptr), kBadSession},
        {"another object", ObjectVariant(listener.get()),
         "Could not call QueryInterface on TqSession object."},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.what);
        OwnedVariant name(TextVariant("Orders"));
        Outcome outcome = DriverOf("Table").Register(m_object.get(), c.session, &name.variant, {});
        EXPECT_EQ(outcome.result, DISP_E_EXCEPTION);
        EXPECT_EQ(outcome.description, kComLayer + c.message);
    }
    // Only the sentinel is there: none of the calls reached the table.
    EXPECT_EQ(m_database->Count(), 1);
}

TEST_P(RegisterServerTest, HoldsNoLockOfTheObjectWhileTheHostWorks) {
    // Starts at -1, so the last check also fails if the hook never ran.
    int defaultPort = -1;
    m_calls->onCall = [&](const std::string& line) {
        // The hook runs on the registering thread in the middle of RegisterServer, the moment at
        // which a lock held across host calls would show.
        if (line != "Query") return;
        // The object answers another thread while the registration is in the host.
        auto other = std::async(std::launch::async, [&] {
            std::int32_t port = -1;
            m_object->get_DefaultPort(&port);
            BSTR host = nullptr;
            m_object->get_HostName(&host);
            SysFreeString(host);
            return port;
        });
        // Were the registration holding the object's lock, the two getters would block and the
        // wait would run out. An ASSERT here leaves the hook only; the test is then already marked
        // as failed.
        ASSERT_EQ(other.wait_for(kPatience), std::future_status::ready);
        defaultPort = other.get();
    };
    ASSERT_EQ(m_object->put_DefaultPort(6002), S_OK);
    EXPECT_EQ(Register(DriverOf("Table"), Text("Orders")).result, S_OK);
    // The other thread reads the value set before the call.
    EXPECT_EQ(defaultPort, 6002);
}

INSTANTIATE_TEST_SUITE_P(Databases, RegisterServerTest, Kinds(),
                         [](const auto& info) { return DatabaseKindName(info.param); });

// ---------------------------------------------------------------------------
// The error object's source.

TEST(RegisterServerErrorSource, IsTheProgramIdentifierTheRegistryNamesForTheClass) {
    CTempFolder folder;
    // The registry path is shared by the whole process, so it is put back at the end for the tests
    // that run afterwards.
    std::string saved = TqRegistryPath();
    TqSetRegistryPath(folder.File("registry.db"));
    char clsid[kGuidTextLength + 1];
    TqGuidToText(CLSID_TqListener, clsid);
    std::string classKey = std::string("CLSID\\") + clsid;
    auto registerAs = [&](const std::string& progId) {
        CTqRegistry registry;
        ASSERT_EQ(registry.Open(TqRegistryPath(), CTqRegistry::Access::kWrite), S_OK);
        ASSERT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
            HRESULT step = t.CreateKey(classKey + "\\ProgID");
            // The program identifier is the unnamed value of the ProgID key. If the key cannot be
            // created, that failure is returned and no value is set.
            return SUCCEEDED(step) ? t.SetValue(classKey + "\\ProgID", "", progId) : step;
        }),
                  S_OK);
    };
    // Leaves out both session and name, the shortest way to a failure that needs no host and no
    // database. A new object is made each time, after the registry has changed.
    auto sourceOfAFailure = [] {
        auto object = NewListenerObject();
        OwnedVariant name(Missing().Make());
        return DriverOf("Table").Register(object.get(), Missing().Make(), &name.variant, {}).source;
    };

    EXPECT_EQ(sourceOfAFailure(), "TarquenListener.TqListener.1") << "not registered";
    registerAs("TarquenListener.TqListener.1");
    EXPECT_EQ(sourceOfAFailure(), "TarquenListener.TqListener.1");
    // The first two checks expect the same text, which the object also gives when nothing is
    // registered. Only a different identifier shows that the source is read from the registry.
    registerAs("TarquenListener.TqListener.2");
    EXPECT_EQ(sourceOfAFailure(), "TarquenListener.TqListener.2");
    TqSetRegistryPath(saved);
}

}  // namespace
