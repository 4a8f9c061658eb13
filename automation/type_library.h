// The type library TARQUENLISTENER3Lib as constant data: ITqListener,
// _ITqListenerEvents, the class TqListener and the enumeration ServerType.
// The object's late binding and type information, and the registration,
// are made from it.
#ifndef TARQUEN_AUTOMATION_TYPE_LIBRARY_H
#define TARQUEN_AUTOMATION_TYPE_LIBRARY_H

#include "tarquen/platform/type_library.h"

// ITqListener's members, as positions in its description: the order of its
// table after IDispatch's.
enum TqListenerMember : unsigned {
    kGetDefaultPort,
    kPutDefaultPort,
    kGetServiceName,
    kPutServiceName,
    kStartMethod,
    kCommandResponseMethod,
    kRegisterServerMethod,
    kGetHostName,
    kGetServerType,
    kPutServerType,
    kTqListenerMemberCount,
};

extern const TqInterfaceDesc g_tqListenerInterface;
extern const TqInterfaceDesc g_tqListenerEventsInterface;
extern const TqTypeLibraryDesc g_tqListenerTypeLibrary;

#endif
