// Creating objects by class identity or program identifier, as hosts do.
// The registry at TqRegistryPath() names the module that serves a class
// (the default value of CLSID\{...}\InprocServer32); the platform loads that
// module once (server_module.h), asks its DllGetClassObject for the class
// object, and the class object makes the instance. A loaded module stays
// loaded until CoFreeUnusedLibraries finds it unused.
//
// Every function is thread safe. The platform's table of loaded modules has
// one lock, held while a module is loaded, asked for a class object or asked
// whether it may go (a module's entry points may themselves create objects
// through these functions on the same thread); never while an instance is
// made.
#ifndef TARQUEN_PLATFORM_OBJECT_CREATION_H
#define TARQUEN_PLATFORM_OBJECT_CREATION_H

#include <string>

#include "tarquen/platform/export.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/server_module.h"

// The class (or the program identifier) is not registered with a module.
constexpr HRESULT REGDB_E_CLASSNOTREG = HRESULT(0x80040154u);

// The class object of clsid, asked for iid, in *object: S_OK. Failures, with
// *object null and *message saying what failed and naming the registry or
// the module:
// - the registry's (registry.h: REG_E_DATABASE_MISSING, REG_E_CORRUPT, ...);
// - REGDB_E_CLASSNOTREG when the registry names no module for the class;
// - CO_E_DLLNOTFOUND, CO_E_ERRORINDLL, CO_E_NOENTRYPOINT when the module
//   cannot be loaded (CTqServerModule::Load);
// - the module's answer (CLASS_E_CLASSNOTAVAILABLE when it does not serve
//   the class, E_NOINTERFACE, E_OUTOFMEMORY);
// - E_POINTER for a null object.
// REQUIRES: message is not null.
TQ_PLATFORM_EXPORT HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object,
                                            std::string* message);

// A new instance of clsid, a part of outer when outer is not null, asked for
// iid, in *object: S_OK. The failures of CoGetClassObject, and those of the
// class object's IClassFactory::CreateInstance (CLASS_E_NOAGGREGATION,
// E_NOINTERFACE, E_OUTOFMEMORY), with *object null and *message set.
// REQUIRES: message is not null.
TQ_PLATFORM_EXPORT HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid,
                                            void** object, std::string* message);

// As CoCreateInstance, for the class that progId names (a version-independent
// identifier through its CurVer). The identifier and the class's module are
// read in one read transaction, so they come from one registration. Besides
// the failures above: E_INVALIDARG for an identifier that is empty or holds
// "\"; REGDB_E_CLASSNOTREG when progId is not registered; REG_E_CORRUPT when
// its CLSID value is not a braced GUID. REQUIRES: message is not null.
TQ_PLATFORM_EXPORT HRESULT TqCreateInstanceByName(const std::string& progId, IUnknown* outer,
                                                  const IID& iid, void** object,
                                                  std::string* message);

// Lets go of every loaded module whose DllCanUnloadNow answers S_OK, and
// returns how many it let go.
TQ_PLATFORM_EXPORT unsigned CoFreeUnusedLibraries();

#endif
