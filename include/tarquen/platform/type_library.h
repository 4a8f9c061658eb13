// A type library as plain constant data: the library, its interfaces with
// their members and parameters, its classes and enumerations. An object's
// late binding (late_binding.h) and its type information (type_info.h) are
// made from it, and so is its registration. Descriptions are meant to be
// constants with static storage, which these types and functions only read;
// they may be read on any thread.
#ifndef TARQUEN_PLATFORM_TYPE_LIBRARY_H
#define TARQUEN_PLATFORM_TYPE_LIBRARY_H

#include <cstdint>

#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/export.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/variant.h"

// Declared result types of members, besides the VARIANT types.
constexpr VARTYPE VT_VOID = 24;
constexpr VARTYPE VT_HRESULT = 25;

// Parameter flags.
constexpr std::uint16_t PARAMFLAG_FIN = 0x1;
constexpr std::uint16_t PARAMFLAG_FOUT = 0x2;
constexpr std::uint16_t PARAMFLAG_FRETVAL = 0x8;  // the member's value, last and out
constexpr std::uint16_t PARAMFLAG_FOPT = 0x10;    // may be left out by the caller

// Type flags.
constexpr std::uint16_t TYPEFLAG_FCANCREATE = 0x2;  // a class that clients can create
constexpr std::uint16_t TYPEFLAG_FDUAL = 0x40;      // callable through its table and IDispatch
constexpr std::uint16_t TYPEFLAG_FOLEAUTOMATION = 0x100;  // only automation types
constexpr std::uint16_t TYPEFLAG_FDISPATCHABLE = 0x1000;  // derives from IDispatch

// The platform a library was made for.
constexpr std::uint32_t SYS_WIN32 = 1;

// The limit of parameters per member that late binding takes.
constexpr unsigned kTqMaxParams = 16;

struct TqParamDesc {
    const char* name;
    // VT_I4, VT_BSTR, VT_BOOL or VT_VARIANT, with VT_BYREF for a pointer (an
    // out or retval parameter's type is a pointer to the value's type); a
    // retval parameter may also be VT_BYREF | VT_DISPATCH, for an object.
    VARTYPE type;
    std::uint16_t flags;   // PARAMFLAG_...
    const char* typeName;  // the enumeration behind a VT_I4, or null
};

enum class TqMemberKind : std::uint8_t { kMethod, kPropertyGet, kPropertyPut };

struct TqMemberDesc {
    const char* name;  // the property's name for both its get and its put
    DISPID id;
    TqMemberKind kind;
    VARTYPE resultType;  // VT_HRESULT, or VT_VOID for an event without a result
    const TqParamDesc* params;
    unsigned paramCount;  // at most kTqMaxParams
    const char* helpString;
};

enum class TqInterfaceKind : std::uint8_t {
    kDual,      // members in the object's table after IDispatch's, and late-bound
    kDispatch,  // late-bound only (an event interface)
};

struct TqInterfaceDesc {
    const char* name;
    IID iid;
    TqInterfaceKind kind;
    std::uint16_t flags;  // TYPEFLAG_...
    const char* helpString;
    const TqMemberDesc* members;  // a dual interface's in its table's order
    unsigned memberCount;
};

struct TqCoclassDesc {
    const char* name;
    CLSID clsid;
    std::uint16_t flags;  // TYPEFLAG_...
    const char* helpString;
    const TqInterfaceDesc* defaultInterface;
    const TqInterfaceDesc* defaultSource;  // the events, or null
};

struct TqEnumValueDesc {
    const char* name;
    std::int32_t value;
};

struct TqEnumDesc {
    const char* name;
    const char* helpString;  // or null
    const TqEnumValueDesc* values;
    unsigned valueCount;
};

struct TqTypeLibraryDesc {
    const char* name;
    GUID libid;
    const char* helpString;
    std::uint16_t majorVersion;
    std::uint16_t minorVersion;
    LCID locale;
    std::uint32_t platform;  // SYS_...
    const TqInterfaceDesc* const* interfaces;
    unsigned interfaceCount;
    const TqCoclassDesc* coclasses;
    unsigned coclassCount;
    const TqEnumDesc* enums;
    unsigned enumCount;
};

// The first member named name, compared without regard to ASCII case; null
// when there is none or name is null. name is zero-terminated UTF-16.
TQ_PLATFORM_EXPORT const TqMemberDesc* TqFindMemberByName(const TqInterfaceDesc& interface,
                                                          const OLECHAR* name);

// The member with the DISPID id and that kind, or null.
TQ_PLATFORM_EXPORT const TqMemberDesc* TqFindMember(const TqInterfaceDesc& interface, DISPID id,
                                                    TqMemberKind kind);

// The position of the parameter of member named name (as above), or -1.
TQ_PLATFORM_EXPORT int TqFindParamByName(const TqMemberDesc& member, const OLECHAR* name);

#endif
