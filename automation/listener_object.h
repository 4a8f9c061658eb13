// CTqListenerObject, the class behind TqListener: one CTqListener whose three
// callbacks become the events of _ITqListenerEvents, and the exchange of
// each command with the host's CommandResponse.
//
// Threads: members are called on any host thread; the accept and shutdown
// callbacks run on the listener's connection threads, the command callback
// on its workers, and events are fired on those threads.
//
// Commands: one at a time is in the object's exchange (firing
// CommandNotification and waiting for the answer). The others wait as data
// in the object's queue (automation/command_queue.h), their answers
// deferred, holding no worker; they are served in turn across connections
// by the one worker whose command found the exchange free. A command that
// arrives, or has its turn, while no sink is connected is answered empty at
// once (nobody could answer it), and logged.
//
// Locks:
// - The command queue's lock, a leaf, for a moment per command.
// - Firing takes the connection point's lock for a moment per sink.
// - m_stateLock: the properties and the listener. Held for a copy of a
//   property and through Start's Startup (which takes the listener's own
//   locks), never while an event is fired or the listener is destroyed.
//   RegisterServer holds no lock: it takes this one only to read or set a
//   property, never while it calls the host's objects or probes an address.
// - CommandResponse takes the handle table's lock and, inside it, the
//   response slot's, so a sink may call it from inside CommandNotification.
#ifndef TARQUEN_AUTOMATION_LISTENER_OBJECT_H
#define TARQUEN_AUTOMATION_LISTENER_OBJECT_H

#include <atomic>
#include <cstdint>
#include <memory>

#include "automation/command_queue.h"
#include "automation/module_lock.h"
#include "automation/register_server.h"
#include "automation/response_slot.h"
#include "base/byte_budget.h"
#include "base/mutex.h"
#include "tarquen/platform/aggregation.h"
#include "tarquen/platform/connection_point.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/late_binding.h"
#include "tarquen/tq_listener.h"
#include "tarquen/tq_listener_object.h"

class CTqListenerObject final : public ITqListener,
                                public IConnectionPointContainer,
                                public ISupportErrorInfo,
                                public ITqListenerNative,
                                private CTqAggregatable,
                                private ITqDispatchTarget,
                                private ITqRegistrationTarget {
  public:
    // The longest ServiceName, in bytes of UTF-8.
    static constexpr int kMaxServiceNameBytes = 24;

    // Makes an object, a part of outer when outer is not null, and stores
    // its interface iid in *object: S_OK; E_POINTER; E_OUTOFMEMORY;
    // E_NOINTERFACE; CLASS_E_NOAGGREGATION for an outer object and an iid
    // other than IID_IUnknown. *object is null on failure. Thread safe.
    static HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object);

    // IUnknown, for every interface: the controlling unknown's.
    HRESULT QueryInterface(const IID& iid, void** object) override;
    std::uint32_t AddRef() override;
    std::uint32_t Release() override;

    // IDispatch: late binding from the type library's description.
    HRESULT GetTypeInfoCount(unsigned* count) override;
    HRESULT GetTypeInfo(unsigned index, LCID locale, ITypeInfo** info) override;
    HRESULT GetIDsOfNames(const IID& iid, OLECHAR** names, unsigned count, LCID locale,
                          DISPID* ids) override;
    HRESULT Invoke(DISPID id, const IID& iid, LCID locale, std::uint16_t flags, DISPPARAMS* params,
                   VARIANT* result, EXCEPINFO* exception, unsigned* argError) override;

    // ITqListener (tarquen/tq_listener_object.h).
    HRESULT get_DefaultPort(std::int32_t* pVal) override;
    HRESULT put_DefaultPort(std::int32_t newValue) override;
    HRESULT get_ServiceName(BSTR* pVal) override;
    HRESULT put_ServiceName(BSTR newValue) override;
    HRESULT Start() override;
    HRESULT CommandResponse(std::int32_t ObjHandle, VARIANT varResult) override;
    HRESULT RegisterServer(VARIANT oTqSessionP, VARIANT* varServerName, VARIANT_BOOL varbStart,
                           VARIANT varDefaultPort, ServerType serverType,
                           VARIANT varFormName) override;
    HRESULT get_HostName(BSTR* pVal) override;
    HRESULT get_ServerType(ServerType* pVal) override;
    HRESULT put_ServerType(ServerType newValue) override;

    // IConnectionPointContainer: one point, for _ITqListenerEvents.
    HRESULT FindConnectionPoint(const IID& iid, IConnectionPoint** point) override;

    // ISupportErrorInfo: S_OK for ITqListener, S_FALSE for the rest.
    HRESULT InterfaceSupportsErrorInfo(const IID& iid) override;

    // ITqListenerNative.
    HRESULT GetListeningPort(std::int32_t* port) override;
    HRESULT SetResponseTimeout(std::uint32_t milliseconds) override;
    HRESULT SetListenerSetup(TqListenerSetup setup, void* context) override;

  private:
    explicit CTqListenerObject(IUnknown* outer);
    ~CTqListenerObject() override;

    // CTqAggregatable.
    void* FindInterface(const IID& iid) override;
    void FinalRelease() override;

    // ITqDispatchTarget: calls the member of the table.
    HRESULT CallMember(const TqMemberDesc& member, VARIANT* args, VARIANT* result) override;

    // ITqRegistrationTarget: the properties RegisterServer reads and sets,
    // each under the state lock for a moment, and Start.
    std::string LocalHostName() override;
    std::int32_t DefaultPort() override;
    void SetDefaultPort(std::int32_t port) override;
    void StartListening() override;

    // The listener's callbacks; the connection's m_context is the object.
    static void OnListenerAccept(CTqConnection* connection);
    static void OnListenerShutdown(CTqConnection* connection);
    static CTqData* OnListenerCommand(CTqConnection* connection, int commandCode,
                                      CTqData* commandData, CTqData* commandHeader, int* outValue);
    static void* DestroyOnOwnThread(void* object);

    void FireConnectionEvent(DISPID event, CTqConnection* connection, bool hasResult);
    // Serves the commands that wait, until none does, completing each.
    // REQUIRES: the caller holds the exchange (CTqCommandQueue::Push).
    void ServeCommands();
    // Fires CommandNotification for command and waits for the answer (the
    // caller owns it; null when none came or no sink is connected).
    CTqData* ExchangeCommand(const CTqPendingCommand& command);
    // Whether a sink could answer; logs the command answered empty if not.
    bool HasSinkFor(const CTqPendingCommand& command);
    // Takes what the exchange's VARIANTs take from the command's connection's
    // share of the memory budget into *hold; logs the command answered empty
    // and gives false when the budget refuses.
    bool TakeBudgetFor(const CTqPendingCommand& command, CTqBudgetHold* hold);
    // The host's answer as a new CTqData (deleted with its class delete);
    // empty, and logged, when memory or listener's budget cannot hold it
    // (listener null: not started, no budget); null when not even that can
    // be made.
    static CTqData* AnswerFrom(const VARIANT& result, CTqListener* listener);

    // Keeps the module in use while the object lives; the last member to go.
    CTqModuleLock m_moduleLock;
    CTqCommandQueue m_commands;
    CTqMutex m_stateLock;
    ServerType m_serverType TQ_GUARDED_BY(m_stateLock) = tqServerSide;
    // Made by a successful Start; null before.
    std::unique_ptr<CTqListener> m_listener TQ_GUARDED_BY(m_stateLock);
    // m_listener once started, for log lines; it stays until the object ends.
    std::atomic<CTqListener*> m_startedListener{nullptr};
    char m_serviceName[kMaxServiceNameBytes + 1] TQ_GUARDED_BY(m_stateLock) = {};
    // Set by the constructor; RegisterServer asks the system again while empty.
    char m_hostName[128] TQ_GUARDED_BY(m_stateLock) = {};
    std::int32_t m_defaultPort TQ_GUARDED_BY(m_stateLock) = 0;
    bool m_ending TQ_GUARDED_BY(m_stateLock) = false;  // the last release has begun
    TqListenerSetup m_listenerSetup TQ_GUARDED_BY(m_stateLock) = nullptr;
    void* m_listenerSetupContext TQ_GUARDED_BY(m_stateLock) = nullptr;
    CTqResponseSlot m_responses;
    std::atomic<std::uint32_t> m_responseTimeout{kTqWaitForever};
    std::int32_t m_handle = 0;  // set by CreateInstance, constant afterwards
    CTqConnectionPoint m_events;
};

#endif
