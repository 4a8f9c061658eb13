// The host's own type description of its session object, virtual forms,
// fields collections and fields (the interfaces of tarquen/tq_session.h):
// their late binding and type information are made from it. Each member's
// position in its interface's description is the order of the interface's
// table after IDispatch's.
#ifndef TARQUEN_HOST_SESSION_TYPE_LIBRARY_H
#define TARQUEN_HOST_SESSION_TYPE_LIBRARY_H

#include "tarquen/platform/type_library.h"

enum TqSessionMember : unsigned {
    kGetActivityTableRep,
    kCreateVirtualFormMethod,
    kCurrentUserMethod,
    kTqSessionMemberCount,
};

enum TqVirtualFormMember : unsigned {
    kSetFieldMethod,
    kSetRequestFieldMethod,
    kQueryMethod,
    kGetFields,
    kNewAndOKMethod,
    kOKMethod,
    kTqVirtualFormMemberCount,
};

enum TqFieldsMember : unsigned {
    kItemMethod,
    kTqFieldsMemberCount,
};

enum TqFieldMember : unsigned {
    kGetValue,
    kTqFieldMemberCount,
};

extern const TqInterfaceDesc g_tqSessionInterface;
extern const TqInterfaceDesc g_tqVirtualFormInterface;
extern const TqInterfaceDesc g_tqFieldsInterface;
extern const TqInterfaceDesc g_tqFieldInterface;

#endif
