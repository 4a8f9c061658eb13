// Public header of the TarquenListener module.
//
// The automation face of the listener: the TqListener object, which runs one
// CTqListener and turns its callbacks into events. A host sets DefaultPort or
// ServiceName, connects a sink for _ITqListenerEvents through the object's
// IConnectionPointContainer, and calls Start. Every client's hello then gives
// AcceptNotification, every command CommandNotification, every ended
// connection ShutdownNotification; the host answers each command with
// CommandResponse and the handle that the event carried. The object may be
// driven through ITqListener's table or late-bound through IDispatch, from
// any thread. Events are fired on the listener's threads, one sink after
// another; one command per object is in its exchange at a time.
//
// The interfaces, identities and numbers here are those of the type library
// TARQUENLISTENER3Lib, version 1.0.
#ifndef TARQUEN_TQ_LISTENER_OBJECT_H
#define TARQUEN_TQ_LISTENER_OBJECT_H

#include <cstdint>

#include "tarquen/export.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/variant.h"
#include "tarquen/tq_listener.h"

constexpr GUID LIBID_TARQUENLISTENER3Lib = {
    0x429AE3EA, 0x72ED, 0x4544, {0x87, 0x2C, 0x0A, 0x68, 0x69, 0x08, 0xE1, 0x1F}};
constexpr CLSID CLSID_TqListener = {
    0x5543FB00, 0x3473, 0x41C4, {0x93, 0xFC, 0x96, 0x79, 0x64, 0xE5, 0xCE, 0xD1}};
constexpr IID IID_ITqListener = {
    0xA773141A, 0x401C, 0x4F9F, {0x9B, 0xAD, 0x50, 0x20, 0x03, 0x5D, 0xFD, 0x3C}};
// The event interface: a dispatch interface, so a sink is an IDispatch that
// answers QueryInterface for this identity.
constexpr IID DIID__ITqListenerEvents = {
    0x9CA594AB, 0x02EC, 0x4DE3, {0xB1, 0x52, 0x89, 0xDA, 0x02, 0x9E, 0xD4, 0xA2}};
// The object's C++ settings, outside the type library (ITqListenerNative).
constexpr IID IID_ITqListenerNative = {
    0x98D13D40, 0xFD3E, 0x4342, {0x92, 0xFB, 0x36, 0xAD, 0x0E, 0x20, 0xF8, 0x5A}};

// The program identifiers that the module's registration enters for
// TqListener: the version-independent one, whose CurVer names the other.
constexpr char kTqListenerProgId[] = "TarquenListener.TqListener";
constexpr char kTqListenerVersionProgId[] = "TarquenListener.TqListener.1";

// How RegisterServer composes the name it registers.
enum ServerType : std::int32_t {
    tqServerSide = 0,
    tqClientSidePerHost = 1,
    tqClientSidePerRep = 2,
    tqClientSidePerHostAndRep = 3,
};

// DISPIDs of ITqListener's members.
constexpr DISPID kDispidDefaultPort = 1;
constexpr DISPID kDispidServiceName = 2;
constexpr DISPID kDispidStart = 3;
constexpr DISPID kDispidCommandResponse = 4;
constexpr DISPID kDispidRegisterServer = 5;
constexpr DISPID kDispidHostName = 6;
constexpr DISPID kDispidServerType = 7;

// DISPIDs of the events. Every event comes through the sink's Invoke with
// DISPATCH_METHOD, IID_NULL, LOCALE_USER_DEFAULT, no named arguments and its
// arguments last-first; a sink must not keep or free them. The arguments, in
// declaration order:
//   AcceptNotification(ServerHostName: VT_BSTR, ServerPort: VT_I4), after a
//     client's hello: its name and number; declared with a result, so Invoke
//     gets a result VARIANT (which the object ignores).
//   CommandNotification(CommandCode: VT_I4, MessageInfo: VARIANT,
//     CommandData: VARIANT, ObjHandle: VT_I4), for every command: the
//     command's header as the listener filled it (elements 3 to 6: peer
//     address, reply tag number, client name and number) and its data, as
//     CTqData::TqDataToVariant makes them, and the handle for
//     CommandResponse.
//   ShutdownNotification(ServerHostName: VT_BSTR, ServerPort: VT_I4), when a
//     connection has ended (not when the object's destruction closed it); an
//     empty name and -1 when it ended before its hello.
constexpr DISPID kDispidAcceptNotification = 1;
constexpr DISPID kDispidCommandNotification = 2;
constexpr DISPID kDispidShutdownNotification = 3;

// The dual interface of the TqListener object: IDispatch's members, then
// these in this order. Every member returns S_OK unless it says otherwise, and
// E_POINTER for a null output. Thread safe.
class ITqListener : public IDispatch {
  public:
    // The port Start listens on when the service name names no service; 0
    // at first. Stored as given.
    virtual HRESULT get_DefaultPort(std::int32_t* pVal) = 0;
    virtual HRESULT put_DefaultPort(std::int32_t newValue) = 0;

    // The service name Start looks up first; "" at first. A new BSTR that the
    // caller frees. The put copies its text up to its first zero; null or
    // empty gives "". A name longer than 24 bytes in UTF-8 is refused with
    // E_INVALIDARG and the old name kept.
    virtual HRESULT get_ServiceName(BSTR* pVal) = 0;
    virtual HRESULT put_ServiceName(BSTR newValue) = 0;

    // Starts listening on every local address: on the service's port when
    // the services database knows ServiceName, otherwise on DefaultPort (0
    // lets the system choose; ITqListenerNative tells which port it chose).
    // DISP_E_EXCEPTION, with nothing done, when ServiceName is "" and
    // DefaultPort 0, and when the object was already started; DISP_E_EXCEPTION
    // when listening fails (the object stays unstarted and may be started
    // again).
    virtual HRESULT Start() = 0;

    // Hands varResult, converted with CTqData::VariantToTqData, to the command
    // of the object that ObjHandle names (of any TqListener object in the
    // process; a handle that names none reaches nothing). The answer waits
    // there for the object's next command if none is in its exchange; an
    // answer not yet taken is replaced. S_OK always. varResult is only read.
    virtual HRESULT CommandResponse(std::int32_t ObjHandle, VARIANT varResult) = 0;

    // Records this server (HostName and a port) under a server name in the
    // host application's server registry, through the host's session
    // object and a virtual form it makes (tarquen/tq_session.h), then
    // starts the object when varbStart is not 0 (Start's result is not
    // used). Runs on the caller's thread, which it blocks while it calls the
    // host's objects and probes an address (at most 3 s).
    //   oTqSessionP: the host's session object (VT_DISPATCH or VT_UNKNOWN,
    //     also through one reference), asked for IID_ITqSession.
    //   varServerName: the server name, text that is neither empty nor
    //     holds a zero character. For the client-side types it becomes the
    //     composed name, written back into *varServerName (as a VT_BSTR):
    //     the name, "-", then HostName (tqClientSidePerHost), the session's
    //     ActivityTableRep (tqClientSidePerRep), or both joined by "-"
    //     (tqClientSidePerHostAndRep); tqServerSide leaves it alone.
    //   varDefaultPort: the port of a new record: missing or empty gives
    //     DefaultPort; a VT_I2, VT_I4 or VT_UI1, or a string that converts
    //     to a VT_I4, gives that number; any other string is a service name,
    //     whose TCP port the services database gives (0 when unknown), and
    //     which the probe looks up first. A by-reference value is read
    //     through its reference; any other type is refused.
    //   varFormName: the form's name; missing, empty or "" gives
    //     "SERVER REGISTRY".
    // A record of the name that exists keeps its port, and is taken over
    // only when nothing answers at its address within 3 s (a connection is
    // made and closed; nothing is sent). The port written is 5994 when it is
    // below 1. S_OK with DefaultPort the registered port. Otherwise
    // DISP_E_EXCEPTION, DefaultPort 0, no record written, and the calling
    // thread's error object set: null GUID, source the program identifier
    // registered for CLSID_TqListener ("TarquenListener.TqListener.1" when
    // none is), description "Error in COM layer." then a line feed and what
    // failed (for example "Bad or missing argument, server name." or
    // "Server is already running and listening from host " and that host).
    // Takes no lock of the object while it calls the host.
    virtual HRESULT RegisterServer(VARIANT oTqSessionP, VARIANT* varServerName,
                                   VARIANT_BOOL varbStart, VARIANT varDefaultPort,
                                   ServerType serverType, VARIANT varFormName) = 0;

    // This machine's host name (gethostname, at most 127 bytes), or "" when
    // it cannot be had. A new BSTR that the caller frees.
    virtual HRESULT get_HostName(BSTR* pVal) = 0;

    // Stored and returned as given; tqServerSide at first.
    virtual HRESULT get_ServerType(ServerType* pVal) = 0;
    virtual HRESULT put_ServerType(ServerType newValue) = 0;

  protected:
    ~ITqListener() override = default;
};

// Applies a C++ host's settings to the listener engine of an object (see
// ITqListenerNative::SetListenerSetup).
using TqListenerSetup = void (*)(CTqListener& listener, void* context);

// A time limit that lets a command wait for its answer until it comes.
constexpr std::uint32_t kTqWaitForever = 0xFFFFFFFF;

// The TqListener object's settings for C++ hosts, which automation clients
// do not see: not in the type library, not late-bound. Thread safe.
class ITqListenerNative : public IUnknown {
  public:
    // The port the listener is bound to, in host order, in *port; 0 before
    // a successful Start. S_OK, or E_POINTER.
    virtual HRESULT GetListeningPort(std::int32_t* port) = 0;

    // How long each command waits for its answer, in milliseconds, from the
    // end of its CommandNotification; kTqWaitForever (the default) has no
    // limit. A wait that ends without an answer gives the client an empty
    // result (the response's element 2). Applies to commands that start
    // waiting afterwards. S_OK.
    virtual HRESULT SetResponseTimeout(std::uint32_t milliseconds) = 0;

    // setup(listener, context) is called by every later Start with the
    // listener engine that the object runs, just before it starts listening,
    // so a C++ host can apply the engine's own settings (the payload limit,
    // for example) as a host of CTqListener would. It runs on Start's thread
    // and must not call the object. A null setup removes it. S_OK.
    virtual HRESULT SetListenerSetup(TqListenerSetup setup, void* context) = 0;

  protected:
    ~ITqListenerNative() override = default;
};

// Makes a TqListener object and stores its ITqListener, with one reference,
// in *listener: S_OK. E_POINTER for a null listener; E_OUTOFMEMORY (then
// *listener is null). Releasing the last reference stops the listener:
// every connection is closed (without ShutdownNotification), a command
// waiting for its answer gets an empty result, and the release returns once
// the events that are running have returned (about half a second when the
// object was started). A last release from inside one of the object's own
// events returns at once, and the object ends on a thread of its own after
// that event. Thread safe.
TQ_EXPORT HRESULT TqCreateListenerObject(ITqListener** listener);

#endif
