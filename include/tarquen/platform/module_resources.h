// A module's resources: constant data that a shared library carries besides
// its code, each under a type and a number. The library exposes them through
// one exported function with C linkage, TqGetModuleResources (of type
// TqGetModuleResourcesFunction), which returns its table; the table and
// every resource stay valid while the library is loaded.
//
// The types in use, and what their data holds:
// - "REGISTRY": a registration script (registration_script.h), UTF-8.
// - "TYPELIB": a type library image (type_library_file.h).
// - "STRING": one text of the module's string table, UTF-8.
// - "VERSION": the module's version: lines "Name=Text", each ended by a line
//   feed ("FileVersion=1.0.0.1", "ProductName=...").
#ifndef TARQUEN_PLATFORM_MODULE_RESOURCES_H
#define TARQUEN_PLATFORM_MODULE_RESOURCES_H

#include <cstddef>
#include <cstdint>
#include <string>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"

constexpr char kTqResourceRegistry[] = "REGISTRY";
constexpr char kTqResourceTypeLib[] = "TYPELIB";
constexpr char kTqResourceString[] = "STRING";
constexpr char kTqResourceVersion[] = "VERSION";

// The library has no resource of that type and number, or no resources.
constexpr HRESULT RESOURCE_E_NOT_FOUND = HRESULT(0x80070716u);

struct TqResource {
    const char* type;  // one of the types above
    std::uint32_t id;
    const void* data;
    std::size_t size;  // bytes at data
};

struct TqResourceTable {
    const TqResource* resources;
    std::size_t count;
};

using TqGetModuleResourcesFunction = const TqResourceTable* (*)();

// The resource of type and id in table, or null. Thread safe.
TQ_PLATFORM_EXPORT const TqResource* TqFindResource(const TqResourceTable& table, const char* type,
                                                    std::uint32_t id);

// Copies the data of the resource of type and id of the shared library at
// path (loaded for the call, as CTqServerModule::Load loads it) into *data:
// S_OK. CO_E_DLLNOTFOUND, CO_E_ERRORINDLL as for CTqServerModule::Load;
// RESOURCE_E_NOT_FOUND when the library exports no TqGetModuleResources or
// its table lacks the resource. *message then says what failed, naming the
// file. REQUIRES: data and message are not null.
TQ_PLATFORM_EXPORT HRESULT TqReadModuleResource(const std::string& path, const char* type,
                                                std::uint32_t id, std::string* data,
                                                std::string* message);

#endif
