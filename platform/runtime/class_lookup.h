// Inside the platform library: what the registry says of classes, read in a
// transaction of the caller's, so that one transaction can resolve a
// program identifier and find the class's module at once.
#ifndef TARQUEN_PLATFORM_RUNTIME_CLASS_LOOKUP_H
#define TARQUEN_PLATFORM_RUNTIME_CLASS_LOOKUP_H

#include <string>

#include "tarquen/platform/guid.h"
#include "tarquen/platform/registry.h"

// "CLSID\{...}", the key of clsid.
std::string TqClassKey(const CLSID& clsid);

// The class identity of progId in *clsid, following a version-independent
// identifier's CurVer: S_OK. REG_E_NOT_FOUND when progId is not registered
// (the registry's message tells it); REG_E_CORRUPT when its CLSID value is
// not a braced GUID, with *problem saying so. REQUIRES: progId is a key name.
HRESULT TqFindProgIDClass(CTqRegistryTransaction& registry, const std::string& progId, CLSID* clsid,
                          std::string* problem);

#endif
