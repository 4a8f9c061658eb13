#include "tarquen/platform/type_library.h"

namespace {

OLECHAR FoldCase(OLECHAR c) {
    return c >= 'A' && c <= 'Z' ? OLECHAR(c - 'A' + 'a') : c;
}

// Description names are ASCII, so folding ASCII letters is enough: any other
// character of the name asked for then has to match exactly, and cannot.
bool NamesMatch(const char* known, const OLECHAR* name) {
    for (; *known != '\0'; ++known, ++name) {
        if (*name == 0 || FoldCase(*name) != FoldCase(static_cast<unsigned char>(*known))) {
            return false;
        }
    }
    return *name == 0;
}

}  // namespace

const TqMemberDesc* TqFindMemberByName(const TqInterfaceDesc& interface, const OLECHAR* name) {
    if (name == nullptr) return nullptr;
    for (unsigned i = 0; i < interface.memberCount; ++i) {
        if (NamesMatch(interface.members[i].name, name)) return &interface.members[i];
    }
    return nullptr;
}

const TqMemberDesc* TqFindMember(const TqInterfaceDesc& interface, DISPID id, TqMemberKind kind) {
    for (unsigned i = 0; i < interface.memberCount; ++i) {
        const TqMemberDesc& member = interface.members[i];
        if (member.id == id && member.kind == kind) return &member;
    }
    return nullptr;
}

int TqFindParamByName(const TqMemberDesc& member, const OLECHAR* name) {
    if (name == nullptr) return -1;
    for (unsigned i = 0; i < member.paramCount; ++i) {
        if (NamesMatch(member.params[i].name, name)) return int(i);
    }
    return -1;
}
