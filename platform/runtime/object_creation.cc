#include "tarquen/platform/object_creation.h"

#include <cstdio>
#include <functional>
#include <memory>
#include <vector>

#include "platform/runtime/class_lookup.h"
#include "tarquen/platform/class_factory.h"
#include "tarquen/platform/mutex.h"
#include "tarquen/platform/registry.h"

namespace {

// The modules loaded so far. Never destroyed: threads that a module started
// may still run in its code while the process exits.
struct CModuleTable {
    CTqRecursiveMutex lock;
    std::vector<std::unique_ptr<CTqServerModule>> modules TQ_GUARDED_BY(lock);
};

CModuleTable& Modules() {
    static CModuleTable* table = new CModuleTable();
    return *table;
}

std::string Hex(HRESULT result) {
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", unsigned(result));
    return text;
}

std::string ClassText(const CLSID& clsid) {
    char text[kGuidTextLength + 1];
    TqGuidToText(clsid, text);
    return text;
}

// Where a class is served: its identity and the module's path.
struct CClassLocation {
    CLSID clsid = GUID_NULL;
    std::string modulePath;
};

using CLookup = std::function<HRESULT(CTqRegistryTransaction&, CClassLocation*, std::string*)>;

// Runs lookup in one read transaction of the registry; on failure *message
// is the lookup's problem, or else the registry's message.
HRESULT Locate(const CLookup& lookup, CClassLocation* location, std::string* message) {
    CTqRegistry registry;
    std::string problem;
    HRESULT result = registry.Open(TqRegistryPath(), CTqRegistry::Access::kRead);
    if (SUCCEEDED(result)) {
        result = registry.Read(
            [&](CTqRegistryTransaction& keys) { return lookup(keys, location, &problem); });
    }
    if (FAILED(result)) *message = problem.empty() ? registry.Message() : problem;
    return result;
}

HRESULT FindModulePath(CTqRegistryTransaction& registry, CClassLocation* location,
                       std::string* problem) {
    std::string key = TqClassKey(location->clsid) + "\\InprocServer32";
    HRESULT result = registry.GetValue(key, "", &location->modulePath);
    if (result == REG_E_NOT_FOUND || (SUCCEEDED(result) && location->modulePath.empty())) {
        *problem = "class " + ClassText(location->clsid) + " is not registered in " +
                   TqRegistryPath() + ": it has no module (" + key + ")";
        return REGDB_E_CLASSNOTREG;
    }
    return result;
}

// The class object from the module at location, loaded first when it is not
// yet. Under the table's lock, so that the module cannot go meanwhile.
HRESULT AskModule(const CClassLocation& location, const IID& iid, void** object,
                  std::string* message) {
    CModuleTable& table = Modules();
    CTqLockGuard<CTqRecursiveMutex> hold(table.lock);
    CTqServerModule* module = nullptr;
    for (const auto& loaded : table.modules) {
        if (loaded->Path() == location.modulePath) module = loaded.get();
    }
    if (module == nullptr) {
        auto made = std::make_unique<CTqServerModule>();
        std::string problem;
        HRESULT result = made->Load(location.modulePath, &problem);
        if (FAILED(result)) {
            *message = "the module of class " + ClassText(location.clsid) + ": " + problem;
            return result;
        }
        module = made.get();
        table.modules.push_back(std::move(made));
    }
    HRESULT result = module->GetClassObject(location.clsid, iid, object);
    if (FAILED(result)) {
        *object = nullptr;
        *message = "the module " + location.modulePath + " gives no class object of " +
                   ClassText(location.clsid) + " (" + Hex(result) + ")";
    }
    return result;
}

HRESULT CreateAt(const CClassLocation& location, IUnknown* outer, const IID& iid, void** object,
                 std::string* message) {
    IClassFactory* factory = nullptr;
    HRESULT result =
        AskModule(location, IID_IClassFactory, reinterpret_cast<void**>(&factory), message);
    if (FAILED(result)) return result;
    result = factory->CreateInstance(outer, iid, object);
    factory->Release();
    if (FAILED(result)) {
        *object = nullptr;
        *message = "the class object of " + ClassText(location.clsid) + " in " +
                   location.modulePath + " made no instance (" + Hex(result) + ")";
    }
    return result;
}

}  // namespace

HRESULT CoGetClassObject(const CLSID& clsid, const IID& iid, void** object, std::string* message) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    CClassLocation location;
    location.clsid = clsid;
    HRESULT result = Locate(FindModulePath, &location, message);
    return FAILED(result) ? result : AskModule(location, iid, object, message);
}

HRESULT CoCreateInstance(const CLSID& clsid, IUnknown* outer, const IID& iid, void** object,
                         std::string* message) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    CClassLocation location;
    location.clsid = clsid;
    HRESULT result = Locate(FindModulePath, &location, message);
    return FAILED(result) ? result : CreateAt(location, outer, iid, object, message);
}

HRESULT TqCreateInstanceByName(const std::string& progId, IUnknown* outer, const IID& iid,
                               void** object, std::string* message) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (progId.empty() || progId.find('\\') != std::string::npos) {
        *message = "\"" + progId + "\" is not a program identifier";
        return E_INVALIDARG;
    }
    CClassLocation location;
    HRESULT result = Locate(
        [&](CTqRegistryTransaction& registry, CClassLocation* found, std::string* problem) {
            HRESULT step = TqFindProgIDClass(registry, progId, &found->clsid, problem);
            if (step == REG_E_NOT_FOUND) {
                *problem = progId + " is not registered in " + TqRegistryPath();
                return REGDB_E_CLASSNOTREG;
            }
            return FAILED(step) ? step : FindModulePath(registry, found, problem);
        },
        &location, message);
    return FAILED(result) ? result : CreateAt(location, outer, iid, object, message);
}

unsigned CoFreeUnusedLibraries() {
    CModuleTable& table = Modules();
    CTqLockGuard<CTqRecursiveMutex> hold(table.lock);
    std::size_t before = table.modules.size();
    std::erase_if(table.modules, [](const std::unique_ptr<CTqServerModule>& module) {
        return module->CanUnloadNow() == S_OK;
    });
    return unsigned(before - table.modules.size());
}
