#include "automation/module_state.h"

#include <dlfcn.h>

#include <atomic>
#include <filesystem>
#include <iterator>
#include <new>

#include "automation/class_object.h"
#include "automation/listener_object.h"
#include "automation/resources.h"
#include "base/mutex.h"
#include "tarquen/tq_listener_object.h"

namespace {

struct CClassEntry {
    const CLSID& clsid;
    const CTqClassObject::Creator create;
    // Made on the first request, kept until the module is unloaded.
    std::atomic<CTqClassObject*> classObject{nullptr};
};

struct CModuleState {
    explicit CModuleState(std::string ownPath) : path(std::move(ownPath)) {}

    const std::string path;
    CTqMutex classTableLock;  // taken only to make a class object
    CClassEntry classes[1] = {{CLSID_TqListener, CTqListenerObject::CreateInstance}};
    const CTqModuleResources resources;
};

CModuleState* g_module = nullptr;

// The file that holds this code, as the dynamic loader names it: the path
// the process loaded it by (a relative one made absolute from the current
// folder, which has not changed since when the module is being loaded).
std::string OwnPath() {
    Dl_info info;
    if (dladdr(reinterpret_cast<void*>(&OwnPath), &info) == 0 || info.dli_fname == nullptr) {
        return "";
    }
    std::error_code error;
    std::filesystem::path path = std::filesystem::absolute(info.dli_fname, error);
    return error ? info.dli_fname : path.lexically_normal().string();
}

// The load routine: the process loads the module.
__attribute__((constructor)) void TqLoadModule() {
    g_module = new (std::nothrow) CModuleState(OwnPath());
}

// The unload routine: the module's own reference to each class object goes;
// a class object that a client still holds goes with the client's release.
__attribute__((destructor)) void TqUnloadModule() {
    if (g_module == nullptr) return;
    for (CClassEntry& entry : g_module->classes) {
        if (CTqClassObject* made = entry.classObject.load()) made->Release();
    }
    delete g_module;
    g_module = nullptr;
}

CTqClassObject* ClassObjectOf(CClassEntry& entry) {
    CTqClassObject* made = entry.classObject.load(std::memory_order_acquire);
    if (made != nullptr) return made;
    CTqLockGuard<CTqMutex> hold(g_module->classTableLock);
    made = entry.classObject.load(std::memory_order_relaxed);
    if (made == nullptr) {
        made = new (std::nothrow) CTqClassObject(entry.create);
        entry.classObject.store(made, std::memory_order_release);
    }
    return made;
}

}  // namespace

const std::string& TqModulePath() {
    static const std::string none;
    return g_module != nullptr ? g_module->path : none;
}

HRESULT TqModuleGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (g_module == nullptr) return E_OUTOFMEMORY;
    for (CClassEntry& entry : g_module->classes) {
        if (!(entry.clsid == clsid)) continue;
        CTqClassObject* classObject = ClassObjectOf(entry);
        return classObject != nullptr ? classObject->QueryInterface(iid, object) : E_OUTOFMEMORY;
    }
    return CLASS_E_CLASSNOTAVAILABLE;
}

const TqResourceTable* TqModuleResources() {
    return g_module != nullptr ? &g_module->resources.Table() : nullptr;
}
