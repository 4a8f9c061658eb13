// Type library registration: where the registry (registry.h) says a type
// library lies. Registering a library with the attributes of its image
// (type_library_file.h) writes, under the class root:
//   TypeLib\{libid}\major.minor              default value: the help string
//   TypeLib\{libid}\major.minor\locale\win32 default value: the library's path
//   TypeLib\{libid}\major.minor\HELPDIR      default value: its help folder
// with the version in decimal and the locale in hex ("1.0", "0"). The
// functions run inside a write transaction of the caller's, so that a
// registration of several parts is whole or not there at all. Thread rule:
// as the transaction's.
#ifndef TARQUEN_PLATFORM_TYPE_LIBRARY_REGISTRATION_H
#define TARQUEN_PLATFORM_TYPE_LIBRARY_REGISTRATION_H

#include <string>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/registry.h"
#include "tarquen/platform/type_library_file.h"

// Registers the library of attributes as lying at path, with its help files
// in helpFolder. S_OK, or the registry's failure (CTqRegistry::Message()
// tells it).
TQ_PLATFORM_EXPORT HRESULT TqRegisterTypeLib(CTqRegistryTransaction& registry,
                                             const TqTypeLibraryAttributes& attributes,
                                             const std::string& path,
                                             const std::string& helpFolder);

// Removes the registration of the library's version (the key
// TypeLib\{libid}\major.minor with everything below it), and TypeLib\{libid}
// when no other version is left in it. S_OK, also when nothing was registered; the
// registry's failure otherwise.
TQ_PLATFORM_EXPORT HRESULT TqUnregisterTypeLib(CTqRegistryTransaction& registry,
                                               const TqTypeLibraryAttributes& attributes);

#endif
