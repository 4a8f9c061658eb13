/*
 * Builds the type description as linked constant tables, from the bottom up. Parameter arrays feed
 * the member tables, those feed the two interface descriptions, and the library description
 * gathers the interfaces, the class and the enumeration. Links are plain pointers with separate
 * counts, so each table is defined before the one that refers to it and lives as long as the
 * program.
 */
#include "automation/type_library.h"

#include <cstddef>
#include <iterator>

#include "tarquen/tq_listener_object.h"

namespace {

constexpr std::uint16_t kIn = PARAMFLAG_FIN;
// Carries the in flag as well, so an optional parameter is still marked as input.
constexpr std::uint16_t kOptional = PARAMFLAG_FIN | PARAMFLAG_FOPT;
// Used with VT_BYREF types: a getter returns HRESULT and delivers its value through this last
// pointer parameter.
constexpr std::uint16_t kRetval = PARAMFLAG_FOUT | PARAMFLAG_FRETVAL;

constexpr TqParamDesc kLongValue[] = {{"pVal", VT_BYREF | VT_I4, kRetval, nullptr}};
constexpr TqParamDesc kNewLong[] = {{"newValue", VT_I4, kIn, nullptr}};
// Shared by the ServiceName and HostName getters, so a change here alters both.
constexpr TqParamDesc kTextValue[] = {{"pVal", VT_BYREF | VT_BSTR, kRetval, nullptr}};
constexpr TqParamDesc kNewText[] = {{"newValue", VT_BSTR, kIn, nullptr}};
// The value travels as VT_I4; the last field repeats the name of the entry in kEnums, so keep the
// two spellings equal.
constexpr TqParamDesc kServerTypeValue[] = {{"pVal", VT_BYREF | VT_I4, kRetval, "ServerType"}};
constexpr TqParamDesc kNewServerType[] = {{"newValue", VT_I4, kIn, "ServerType"}};
constexpr TqParamDesc kCommandResponseParams[] = {
    {"ObjHandle", VT_I4, kIn, nullptr},
    {"varResult", VT_VARIANT, kIn, nullptr},
};
// The four optional parameters follow the two required ones. varServerName is a VARIANT by
// reference, marked both in and out, so the method can write to the caller's variable.
constexpr TqParamDesc kRegisterServerParams[] = {
    {"oTqSessionP", VT_VARIANT, kIn, nullptr},
    {"varServerName", VT_BYREF | VT_VARIANT, PARAMFLAG_FIN | PARAMFLAG_FOUT, nullptr},
    {"varbStart", VT_BOOL, kOptional, nullptr},
    {"varDefaultPort", VT_VARIANT, kOptional, nullptr},
    {"ServerType", VT_I4, kOptional, "ServerType"},
    {"varFormName", VT_VARIANT, kOptional, nullptr},
};

// Takes the array by reference so that N is deduced; a plain pointer would not compile. For
// kRegisterServerParams it gives 6.
template <std::size_t N>
constexpr unsigned Count(const TqParamDesc (&)[N]) {
    return unsigned(N);
}

using enum TqMemberKind;

// In the order of TqListenerMember.
constexpr TqMemberDesc kListenerMembers[] = {
    {"DefaultPort", kDispidDefaultPort, kPropertyGet, VT_HRESULT, kLongValue, Count(kLongValue),
     "property DefaultPort"},
    {"DefaultPort", kDispidDefaultPort, kPropertyPut, VT_HRESULT, kNewLong, Count(kNewLong),
     "property DefaultPort"},
    {"ServiceName", kDispidServiceName, kPropertyGet, VT_HRESULT, kTextValue, Count(kTextValue),
     "property ServiceName"},
    {"ServiceName", kDispidServiceName, kPropertyPut, VT_HRESULT, kNewText, Count(kNewText),
     "property ServiceName"},
    {"Start", kDispidStart, kMethod, VT_HRESULT, nullptr, 0, "method Start"},
    {"CommandResponse", kDispidCommandResponse, kMethod, VT_HRESULT, kCommandResponseParams,
     Count(kCommandResponseParams), "method CommandResponse"},
    {"RegisterServer", kDispidRegisterServer, kMethod, VT_HRESULT, kRegisterServerParams,
     Count(kRegisterServerParams), "method RegisterServer"},
    {"HostName", kDispidHostName, kPropertyGet, VT_HRESULT, kTextValue, Count(kTextValue),
     "property HostName"},
    {"ServerType", kDispidServerType, kPropertyGet, VT_HRESULT, kServerTypeValue,
     Count(kServerTypeValue), "property ServerType"},
    {"ServerType", kDispidServerType, kPropertyPut, VT_HRESULT, kNewServerType,
     Count(kNewServerType), "property ServerType"},
};
// Catches a member added to only one of the table and the enumeration, but not two entries
// swapped: positions must still be matched by hand.
static_assert(std::size(kListenerMembers) == kTqListenerMemberCount);

// Serves both AcceptNotification and ShutdownNotification.
constexpr TqParamDesc kConnectionParams[] = {
    {"ServerHostName", VT_BSTR, kIn, nullptr},
    {"ServerPort", VT_I4, kIn, nullptr},
};
constexpr TqParamDesc kCommandParams[] = {
    {"CommandCode", VT_I4, kIn, nullptr},
    {"MessageInfo", VT_VARIANT, kIn, nullptr},
    {"CommandData", VT_VARIANT, kIn, nullptr},
    {"ObjHandle", VT_I4, kIn, nullptr},
};

// AcceptNotification alone has an HRESULT result; the other two events are VT_VOID and return
// nothing to the sender.
constexpr TqMemberDesc kEventMembers[] = {
    {"AcceptNotification", kDispidAcceptNotification, kMethod, VT_HRESULT, kConnectionParams,
     Count(kConnectionParams), "method AcceptNotification"},
    {"CommandNotification", kDispidCommandNotification, kMethod, VT_VOID, kCommandParams,
     Count(kCommandParams), "method CommandNotification"},
    {"ShutdownNotification", kDispidShutdownNotification, kMethod, VT_VOID, kConnectionParams,
     Count(kConnectionParams), "method ShutdownNotification"},
};

constexpr TqEnumValueDesc kServerTypeValues[] = {
    {"tqServerSide", tqServerSide},
    {"tqClientSidePerHost", tqClientSidePerHost},
    {"tqClientSidePerRep", tqClientSidePerRep},
    {"tqClientSidePerHostAndRep", tqClientSidePerHostAndRep},
};

}  // namespace

// The extern declaration in the header gives this const object external linkage; without it, the
// name would be local to this source file.
const TqInterfaceDesc g_tqListenerInterface = {
    "ITqListener",
    IID_ITqListener,
    TqInterfaceKind::kDual,
    TYPEFLAG_FDUAL | TYPEFLAG_FOLEAUTOMATION | TYPEFLAG_FDISPATCHABLE,
    "ITqListener Interface",
    kListenerMembers,
    unsigned(std::size(kListenerMembers)),
};

// Has neither the dual nor the automation flag of the listener interface: its members are reached
// through IDispatch only.
const TqInterfaceDesc g_tqListenerEventsInterface = {
    "_ITqListenerEvents",
    DIID__ITqListenerEvents,
    TqInterfaceKind::kDispatch,
    TYPEFLAG_FDISPATCHABLE,
    "_ITqListenerEvents Interface",
    kEventMembers,
    unsigned(std::size(kEventMembers)),
};

namespace {

// Stands after both descriptions because it takes their addresses.
const TqInterfaceDesc* const kInterfaces[] = {&g_tqListenerInterface, &g_tqListenerEventsInterface};

// TYPEFLAG_FCANCREATE marks the class as one that clients can create themselves.
const TqCoclassDesc kCoclasses[] = {
    {"TqListener", CLSID_TqListener, TYPEFLAG_FCANCREATE, "TqListener Class",
     &g_tqListenerInterface, &g_tqListenerEventsInterface},
};

constexpr TqEnumDesc kEnums[] = {
    {"ServerType", nullptr, kServerTypeValues, unsigned(std::size(kServerTypeValues))},
};

}  // namespace

// The numbers 1 and 0 agree with the "1.0" in the description text, so change them together.
const TqTypeLibraryDesc g_tqListenerTypeLibrary = {
    "TARQUENLISTENER3Lib",
    LIBID_TARQUENLISTENER3Lib,
    "TarquenListener 1.0 Type Library",
    1,
    0,
    LOCALE_NEUTRAL,
    SYS_WIN32,
    kInterfaces,
    unsigned(std::size(kInterfaces)),
    kCoclasses,
    unsigned(std::size(kCoclasses)),
    kEnums,
    unsigned(std::size(kEnums)),
};
