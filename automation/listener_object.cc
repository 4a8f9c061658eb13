#include "automation/listener_object.h"

#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <new>
#include <thread>

#include "automation/event_firing.h"
#include "automation/object_handles.h"
#include "automation/type_library.h"
#include "base/thread_start.h"
#include "data/data_access.h"
#include "data/variant_bridge.h"
#include "listener/host_budget.h"
#include "listener/host_log.h"
#include "tarquen/platform/code_page.h"
#include "tarquen/platform/type_info.h"
#include "value/allocator.h"

namespace {

// The object whose callback this thread is running, if any.
thread_local const void* t_callbackOf = nullptr;

// Marks the thread as running a callback of the object, which FinalRelease looks up. The
// destructor puts back the former value rather than null, so a nested scope does not erase the
// mark of the one around it.
class CCallbackScope {
  public:
    explicit CCallbackScope(const void* object) : m_outer(t_callbackOf) { t_callbackOf = object; }
    ~CCallbackScope() { t_callbackOf = m_outer; }
    CCallbackScope(const CCallbackScope&) = delete;
    CCallbackScope& operator=(const CCallbackScope&) = delete;

  private:
    const void* const m_outer;
};

constexpr auto kThreadRetryPause = std::chrono::milliseconds(10);
// The element of a command header that holds the reply number.
constexpr int kHeaderReplyNumber = 4;

// The machine's host name, at most size - 1 bytes, or "" when it cannot
// be had.
void QueryHostName(char* name, std::size_t size) {
    // gethostname does not promise a terminator when it cuts the name.
    if (gethostname(name, size) != 0) name[0] = '\0';
    name[size - 1] = '\0';
}

// Stores a new string that the caller has to free. When the allocation fails, *out is left null.
HRESULT NewBstr(const char* text, BSTR* out) {
    if (out == nullptr) return E_POINTER;
    *out = BstrFromText(text);
    return *out == nullptr ? E_OUTOFMEMORY : S_OK;
}

}  // namespace

HRESULT CTqListenerObject::CreateInstance(IUnknown* outer, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    auto* created = new (std::nothrow) CTqListenerObject(outer);
    if (created == nullptr) return E_OUTOFMEMORY;
    // The handle has to exist before a client gets the object, since every command event carries
    // it as ObjHandle. 0 means that no handle could be made.
    created->m_handle = TqAddObjectHandle(&created->m_responses);
    if (created->m_handle == 0) {
        delete created;
        return E_OUTOFMEMORY;
    }
    return TqQueryNewObject(created, iid, object);
}

CTqListenerObject::CTqListenerObject(IUnknown* outer)
    : CTqAggregatable(outer), m_events(this, DIID__ITqListenerEvents) {
    QueryHostName(m_hostName, sizeof m_hostName);
}

CTqListenerObject::~CTqListenerObject() {
    TqRemoveObjectHandle(m_handle);
    m_responses.Close();
    std::unique_ptr<CTqListener> listener;
    {
        CTqLockGuard<CTqMutex> hold(m_stateLock);
        m_ending = true;  // a sink's Start from now on makes no new listener
        listener.swap(m_listener);
        m_startedListener.store(nullptr, std::memory_order_release);
    }
    // Returns once the callbacks that are running have returned; they may
    // still use this object until then.
    listener.reset();
    m_events.UnadviseAll();
}

// Each cast picks the base whose address belongs to the interface; as the result is a void
// pointer, a plain this would give the caller the wrong method table. Null stands for every other
// iid, IUnknown included.
void* CTqListenerObject::FindInterface(const IID& iid) {
    if (iid == IID_ITqListener || iid == IID_IDispatch) return static_cast<ITqListener*>(this);
    if (iid == IID_IConnectionPointContainer) {
        return static_cast<IConnectionPointContainer*>(this);
    }
    if (iid == IID_ISupportErrorInfo) return static_cast<ISupportErrorInfo*>(this);
    if (iid == IID_ITqListenerNative) return static_cast<ITqListenerNative*>(this);
    return nullptr;
}

void CTqListenerObject::FinalRelease() {
    if (t_callbackOf != this) {
        delete this;
        return;
    }
    // The listener's destruction waits for this very callback to return.
    while (TqStartDetachedThread(DestroyOnOwnThread, this, 0) != 0) {
        // Deleting here instead would wait for this callback for ever, so a thread that cannot be
        // started is tried again every 10 ms until it can.
        std::this_thread::sleep_for(kThreadRetryPause);
    }
}

void* CTqListenerObject::DestroyOnOwnThread(void* object) {
    delete static_cast<CTqListenerObject*>(object);
    return nullptr;
}

HRESULT CTqListenerObject::QueryInterface(const IID& iid, void** object) {
    return OuterQueryInterface(iid, object);
}

std::uint32_t CTqListenerObject::AddRef() {
    return OuterAddRef();
}

std::uint32_t CTqListenerObject::Release() {
    return OuterRelease();
}

HRESULT CTqListenerObject::GetTypeInfoCount(unsigned* count) {
    if (count == nullptr) return E_POINTER;
    *count = 1;
    return S_OK;
}

HRESULT CTqListenerObject::GetTypeInfo(unsigned index, LCID, ITypeInfo** info) {
    if (info == nullptr) return E_POINTER;
    *info = nullptr;
    // GetTypeInfoCount reports one description, so 0 is the only valid index.
    if (index != 0) return DISP_E_BADINDEX;
    return TqCreateTypeInfo(g_tqListenerInterface, info);
}

HRESULT CTqListenerObject::GetIDsOfNames(const IID& iid, OLECHAR** names, unsigned count, LCID,
                                         DISPID* ids) {
    return TqDispGetIDsOfNames(g_tqListenerInterface, iid, names, count, ids);
}

HRESULT CTqListenerObject::Invoke(DISPID id, const IID& iid, LCID, std::uint16_t flags,
                                  DISPPARAMS* params, VARIANT* result, EXCEPINFO* exception,
                                  unsigned* argError) {
    return TqDispInvoke(g_tqListenerInterface, this, id, iid, flags, params, result, exception,
                        argError);
}

// Finds the method by the position of member in the table, so member must be an element of
// g_tqListenerInterface.members and the enumerators must keep the table's order. Unlike the
// arguments of an event, args are in declared order: CommandResponse gets ObjHandle from args[0].
// The fields are read without a look at vt, so the arguments must already have the declared types.
// A getter needs a result that is not null, and fills in only the value, not its vt.
HRESULT CTqListenerObject::CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) {
    switch (TqListenerMember(&member - g_tqListenerInterface.members)) {
        case kGetDefaultPort:
            return get_DefaultPort(&result->i4);
        case kPutDefaultPort:
            return put_DefaultPort(args[0].i4);
        case kGetServiceName:
            return get_ServiceName(&result->bstr);
        case kPutServiceName:
            return put_ServiceName(args[0].bstr);
        case kStartMethod:
            return Start();
        case kCommandResponseMethod:
            return CommandResponse(args[0].i4, args[1]);
        case kRegisterServerMethod:
            return RegisterServer(args[0], static_cast<VARIANT*>(args[1].byref), args[2].boolean,
                                  args[3], ServerType(args[4].i4), args[5]);
        case kGetHostName:
            return get_HostName(&result->bstr);
        case kGetServerType: {
            // Read into a local because i4 is a plain integer, not a ServerType. Its first value
            // keeps i4 defined if the getter fails.
            ServerType value = tqServerSide;
            HRESULT status = get_ServerType(&value);
            result->i4 = value;
            return status;
        }
        case kPutServerType:
            return put_ServerType(ServerType(args[0].i4));
        case kTqListenerMemberCount:
            break;
    }
    return DISP_E_MEMBERNOTFOUND;
}

HRESULT CTqListenerObject::get_DefaultPort(std::int32_t* pVal) {
    if (pVal == nullptr) return E_POINTER;
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    *pVal = m_defaultPort;
    return S_OK;
}

HRESULT CTqListenerObject::put_DefaultPort(std::int32_t newValue) {
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    m_defaultPort = newValue;
    return S_OK;
}

HRESULT CTqListenerObject::get_ServiceName(BSTR* pVal) {
    // The copy lets the string be allocated after the lock is released.
    char name[sizeof m_serviceName];
    {
        CTqLockGuard<CTqMutex> hold(m_stateLock);
        std::memcpy(name, m_serviceName, sizeof name);
    }
    return NewBstr(name, pVal);
}

HRESULT CTqListenerObject::put_ServiceName(BSTR newValue) {
    // Counts up to the first null character, or to the end of the string. A null BSTR has length 0
    // and so sets an empty name.
    int units = 0;
    while (units < int(SysStringLen(newValue)) && newValue[units] != 0) ++units;
    // Measured before it is copied, so a name is never cut, and no UTF-8
    // character split.
    int bytes = units == 0 ? 0 : WideCharToMultiByte(CP_ACP, newValue, units, nullptr, 0);
    // The limit is in bytes, not characters: 24 ASCII letters fit, while 13 characters of two
    // bytes each make 26 and are refused. The old name then stays.
    if (bytes > kMaxServiceNameBytes) return E_INVALIDARG;
    // Filled with zeros because the conversion below, given an explicit length, writes no
    // terminator. At most 24 of the 25 bytes are written, so the last one stays 0.
    char name[sizeof m_serviceName] = {};
    if (bytes > 0) WideCharToMultiByte(CP_ACP, newValue, units, name, bytes);
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    std::memcpy(m_serviceName, name, sizeof name);
    return S_OK;
}

HRESULT CTqListenerObject::Start() {
    std::unique_ptr<CTqListener> failed;
    {
        CTqLockGuard<CTqMutex> hold(m_stateLock);
        if (m_listener != nullptr || m_ending) return DISP_E_EXCEPTION;
        if (m_serviceName[0] == '\0' && m_defaultPort == 0) return DISP_E_EXCEPTION;
        // Made here rather than with the object: an object that never
        // started then goes at once, without the listener's pause.
        std::unique_ptr<CTqListener> listener(new (std::nothrow) CTqListener());
        if (listener == nullptr) return DISP_E_EXCEPTION;
        if (m_listenerSetup != nullptr) m_listenerSetup(*listener, m_listenerSetupContext);
        int error = listener->Startup(static_cast<void*>(this), m_serviceName, m_defaultPort,
                                      OnListenerAccept, OnListenerShutdown, OnListenerCommand);
        if (error == 0) {
            m_listener = std::move(listener);
            m_startedListener.store(m_listener.get(), std::memory_order_release);
            return S_OK;
        }
        failed = std::move(listener);
    }
    // A listener whose Startup failed may only be destroyed; its pause is
    // not spent under the lock.
    failed.reset();
    return DISP_E_EXCEPTION;
}

HRESULT CTqListenerObject::CommandResponse(std::int32_t ObjHandle, VARIANT varResult) {
    CTqListener* listener = m_startedListener.load(std::memory_order_acquire);
    CTqData* answer = AnswerFrom(varResult, listener);
    if (answer == nullptr) return S_OK;  // not even an empty answer could be made
    if (TqDeliverAnswer(ObjHandle, answer) == CTqDelivery::kNoCommand && listener != nullptr) {
        // Kept, it could reach the next command, which may be another client's.
        TqLogForListener(*listener, tqLogWarning,
                         "an answer for object %d came while no command was in its exchange: "
                         "dropped",
                         int(ObjHandle));
    }
    return S_OK;
}

CTqData* CTqListenerObject::AnswerFrom(const VARIANT& result, CTqListener* listener) {
    void* storage = VxTryMalloc(int(sizeof(CTqData)));
    if (storage == nullptr) return nullptr;
    auto* answer = ::new (storage) CTqData();  // deleted with the class's own delete
    // A started object's answers are charged to its listener's budget while
    // they are made; an answer that memory or the budget cannot hold is
    // empty, never the end of the process.
    CTqBudgetHold held;
    const std::int64_t bytes = TqValueFormBytes(result);
    if (listener != nullptr && !TqTakeForListener(*listener, bytes, &held)) {
        TqLogForListener(*listener, tqLogWarning,
                         "an answer of %lld bytes passes the memory budget: it is empty",
                         static_cast<long long>(bytes));
        return answer;
    }
    data_any* value = nullptr;
    if (!TqTryVariantToValue(result, &value)) {
        if (listener != nullptr) {
            TqLogForListener(*listener, tqLogError, "an answer that memory cannot hold is empty");
        }
        return answer;
    }
    CTqDataAccess::Adopt(*answer, value);
    return answer;
}

HRESULT CTqListenerObject::RegisterServer(VARIANT oTqSessionP, VARIANT* varServerName,
                                          VARIANT_BOOL varbStart, VARIANT varDefaultPort,
                                          ServerType serverType, VARIANT varFormName) {
    // The object goes in as the registration target, so the work reaches its properties through
    // LocalHostName, DefaultPort, SetDefaultPort and StartListening below.
    return TqRegisterServer(*this, oTqSessionP, varServerName, varbStart, varDefaultPort,
                            serverType, varFormName);
}

HRESULT CTqListenerObject::get_HostName(BSTR* pVal) {
    char name[sizeof m_hostName];
    {
        CTqLockGuard<CTqMutex> hold(m_stateLock);
        std::memcpy(name, m_hostName, sizeof name);
    }
    return NewBstr(name, pVal);
}

HRESULT CTqListenerObject::get_ServerType(ServerType* pVal) {
    if (pVal == nullptr) return E_POINTER;
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    *pVal = m_serverType;
    return S_OK;
}

HRESULT CTqListenerObject::put_ServerType(ServerType newValue) {
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    m_serverType = newValue;
    return S_OK;
}

std::string CTqListenerObject::LocalHostName() {
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    // Only this path asks again for a missing name; get_HostName returns what is stored, but sees
    // a name found here.
    if (m_hostName[0] == '\0') QueryHostName(m_hostName, sizeof m_hostName);
    return m_hostName;
}

std::int32_t CTqListenerObject::DefaultPort() {
    std::int32_t port = 0;
    // No lock is taken here because the getter takes m_stateLock itself.
    get_DefaultPort(&port);
    return port;
}

void CTqListenerObject::SetDefaultPort(std::int32_t port) {
    put_DefaultPort(port);
}

void CTqListenerObject::StartListening() {
    // The target interface returns nothing, so a failure of Start, for example because the object
    // is already listening, is not passed on.
    Start();
}

HRESULT CTqListenerObject::FindConnectionPoint(const IID& iid, IConnectionPoint** point) {
    if (point == nullptr) return E_POINTER;
    *point = nullptr;
    if (!(iid == DIID__ITqListenerEvents)) return CONNECT_E_NOCONNECTION;
    // This reference is for the caller, who has to release it.
    m_events.AddRef();
    *point = &m_events;
    return S_OK;
}

HRESULT CTqListenerObject::InterfaceSupportsErrorInfo(const IID& iid) {
    return iid == IID_ITqListener ? S_OK : S_FALSE;
}

HRESULT CTqListenerObject::GetListeningPort(std::int32_t* port) {
    if (port == nullptr) return E_POINTER;
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    *port = m_listener == nullptr ? 0 : m_listener->GetListeningPort();
    return S_OK;
}

HRESULT CTqListenerObject::SetResponseTimeout(std::uint32_t milliseconds) {
    // Relaxed order is enough, as no other data depends on this value. ExchangeCommand reads it
    // after the sinks have returned, so a command already waiting in Take keeps its old limit.
    m_responseTimeout.store(milliseconds, std::memory_order_relaxed);
    return S_OK;
}

HRESULT CTqListenerObject::SetListenerSetup(TqListenerSetup setup, void* context) {
    CTqLockGuard<CTqMutex> hold(m_stateLock);
    // Takes effect at the next Start. Only the pointer to context is kept, so what it points to
    // must still be there when Start runs.
    m_listenerSetup = setup;
    m_listenerSetupContext = context;
    return S_OK;
}

void CTqListenerObject::OnListenerAccept(CTqConnection* connection) {
    auto* self = static_cast<CTqListenerObject*>(connection->m_context);
    CCallbackScope scope(self);
    // Sinks are offered a result here, but TqFireEvent clears it unread, so a sink's answer does
    // not affect the connection.
    self->FireConnectionEvent(kDispidAcceptNotification, connection, true);
}

void CTqListenerObject::OnListenerShutdown(CTqConnection* connection) {
    auto* self = static_cast<CTqListenerObject*>(connection->m_context);
    CCallbackScope scope(self);
    self->FireConnectionEvent(kDispidShutdownNotification, connection, false);
}

CTqData* CTqListenerObject::OnListenerCommand(CTqConnection* connection, int commandCode,
                                              CTqData* commandData, CTqData* commandHeader, int*) {
    auto* self = static_cast<CTqListenerObject*>(connection->m_context);
    CCallbackScope scope(self);
    CTqPendingCommand arrived{nullptr, connection, commandCode, commandData, commandHeader};
    if (!self->HasSinkFor(arrived)) return nullptr;
    auto* command = new (std::nothrow) CTqPendingCommand(arrived);
    if (command == nullptr) return nullptr;
    // Deferred before it can be seen: the thread that serves it may answer it
    // at once.
    command->response = CTqListener::DeferResponse();
    bool failed = false;
    if (self->m_commands.Push(command, &failed)) {
        self->ServeCommands();
    } else if (failed) {
        command->response->Complete(nullptr);
        delete command;
    }
    return nullptr;
}

void CTqListenerObject::ServeCommands() {
    while (CTqPendingCommand* command = m_commands.Next()) {
        command->response->Complete(ExchangeCommand(*command));
        delete command;
    }
}

bool CTqListenerObject::HasSinkFor(const CTqPendingCommand& command) {
    if (m_events.SinkCount() > 0) return true;
    TqLogForConnection(command.connection, tqLogWarning,
                       "command with reply number %d answered empty: no event sink is connected",
                       command.header->IntFromArray(kHeaderReplyNumber));
    return false;
}

void CTqListenerObject::FireConnectionEvent(DISPID event, CTqConnection* connection,
                                            bool hasResult) {
    VARIANT args[2];  // last first: ServerPort, ServerHostName
    args[0].vt = VT_I4;
    args[0].i4 = connection->m_clientNumber;
    args[1].vt = VT_BSTR;
    // A connection that ended before its hello has no name: a null BSTR.
    args[1].bstr =
        connection->m_clientName == nullptr ? nullptr : BstrFromText(connection->m_clientName);
    TqFireEvent(m_events, event, args, 2, hasResult);
    // Only the name owns memory; the number in args[0] needs no clearing.
    VariantClear(&args[1]);
}

bool CTqListenerObject::TakeBudgetFor(const CTqPendingCommand& command, CTqBudgetHold* hold) {
    // The automation form of data and header, once for the event and once
    // more for each sink but the last, which get copies.
    const std::int64_t form = TqVariantFormBytes(command.data->GetOrnDataPtr()) +
                              TqVariantFormBytes(command.header->GetOrnDataPtr());
    const std::int64_t bytes = form * std::int64_t(std::max<std::size_t>(1, m_events.SinkCount()));
    if (TqTakeForConnection(command.connection, bytes, hold)) return true;
    TqLogForConnection(command.connection, tqLogWarning,
                       "command with reply number %d answered empty: its automation form takes "
                       "%lld bytes, more than the memory budget gives",
                       command.header->IntFromArray(kHeaderReplyNumber),
                       static_cast<long long>(bytes));
    return false;
}

CTqData* CTqListenerObject::ExchangeCommand(const CTqPendingCommand& command) {
    if (m_responses.IsClosed() || !HasSinkFor(command)) return nullptr;
    CTqBudgetHold held;
    if (!TakeBudgetFor(command, &held)) return nullptr;
    // The arguments are the exchange's own: a sink may change them in place
    // (VariantChangeType allows it), and what it leaves is what is cleared.
    VARIANT args[4];  // last first: ObjHandle, CommandData, MessageInfo, CommandCode
    args[0].vt = VT_I4;
    args[0].i4 = m_handle;
    command.data->TqDataToVariant(&args[1]);
    command.header->TqDataToVariant(&args[2]);
    args[3].vt = VT_I4;
    args[3].i4 = command.code;
    m_responses.Open();
    TqFireEvent(m_events, kDispidCommandNotification, args, 4, false);
    CTqData* answer = m_responses.Take(m_responseTimeout.load(std::memory_order_relaxed));
    for (VARIANT& arg : args) VariantClear(&arg);
    return answer;
}
