// In-process server modules: shared libraries that serve classes to the
// processes that load them. Such a module exports, unmangled, the four entry
// points below; the platform's creation (object_creation.h) and tqregsvr
// load it and call them through CTqServerModule.
#ifndef TARQUEN_PLATFORM_SERVER_MODULE_H
#define TARQUEN_PLATFORM_SERVER_MODULE_H

#include <memory>
#include <string>

#include "tarquen/platform/export.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/object_runtime.h"

// There is no file at the module's path.
constexpr HRESULT CO_E_DLLNOTFOUND = HRESULT(0x800401F8u);
// The file is not a shared library that can be loaded.
constexpr HRESULT CO_E_ERRORINDLL = HRESULT(0x800401F9u);
// The shared library does not export an entry point of server modules.
constexpr HRESULT CO_E_NOENTRYPOINT = HRESULT(0x8007007Fu);

// The entry points, exported with these names and C linkage:
// - DllGetClassObject: the class object of clsid, asked for iid, in *object;
//   CLASS_E_CLASSNOTAVAILABLE (and null) for a class the module does not
//   serve, E_POINTER for a null object.
// - DllCanUnloadNow: S_OK when nothing the module made is in use, so that
//   the process may let it go; S_FALSE otherwise.
// - DllRegisterServer, DllUnregisterServer: enter the module's classes into
//   the registry (registry.h) at TqRegistryPath(), or remove them.
using TqDllGetClassObjectFunction = HRESULT (*)(const CLSID& clsid, const IID& iid, void** object);
using TqDllCanUnloadNowFunction = HRESULT (*)();
using TqDllRegisterServerFunction = HRESULT (*)();
using TqDllUnregisterServerFunction = HRESULT (*)();

class CTqSharedLibrary;

// One loaded server module. An object belongs to one thread at a time; the
// entry points it calls are the module's, with the module's thread rules.
class TQ_PLATFORM_EXPORT CTqServerModule {
  public:
    CTqServerModule();
    ~CTqServerModule();  // as Unload
    CTqServerModule(const CTqServerModule&) = delete;
    CTqServerModule& operator=(const CTqServerModule&) = delete;

    // Loads the shared library at path (a path without "/" names a file of
    // the current folder; library folders are never searched) and finds the
    // four entry points in it, letting go of a module loaded before. S_OK;
    // CO_E_DLLNOTFOUND when there is no file at path; CO_E_ERRORINDLL when
    // the file is not a shared library that can be loaded; CO_E_NOENTRYPOINT
    // when the library itself lacks an entry point (one that only a library
    // it depends on exports does not count). On failure nothing stays loaded
    // and *message says what is wrong, naming the file. REQUIRES: message is
    // not null.
    HRESULT Load(const std::string& path, std::string* message);

    // Lets the module go (dlclose). A module that keeps itself in memory
    // stays there, as ours does: its threads may still run in its code.
    void Unload();

    bool IsLoaded() const;
    const std::string& Path() const;  // as given to Load; empty when not loaded

    // The module's entry points, called as they are. REQUIRES: loaded.
    HRESULT GetClassObject(const CLSID& clsid, const IID& iid, void** object) const;
    HRESULT CanUnloadNow() const;
    HRESULT RegisterServer() const;
    HRESULT UnregisterServer() const;

  private:
    std::unique_ptr<CTqSharedLibrary> m_library;
    TqDllGetClassObjectFunction m_getClassObject = nullptr;
    TqDllCanUnloadNowFunction m_canUnloadNow = nullptr;
    TqDllRegisterServerFunction m_registerServer = nullptr;
    TqDllUnregisterServerFunction m_unregisterServer = nullptr;
};

#endif
