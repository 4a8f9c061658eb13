#include "tarquen/platform/server_module.h"

#include "platform/runtime/shared_library.h"

namespace {

// Casts the address of an exported function to its type.
template <class Function>
Function EntryPoint(void* address) {
    return reinterpret_cast<Function>(address);
}

}  // namespace

CTqServerModule::CTqServerModule() : m_library(std::make_unique<CTqSharedLibrary>()) {}

CTqServerModule::~CTqServerModule() = default;

HRESULT CTqServerModule::Load(const std::string& path, std::string* message) {
    Unload();
    HRESULT result = m_library->Open(path, message);
    if (FAILED(result)) return result;
    const char* missing = nullptr;
    auto find = [&](const char* name) {
        void* address = m_library->Find(name);
        if (address == nullptr && missing == nullptr) missing = name;
        return address;
    };
    m_getClassObject = EntryPoint<TqDllGetClassObjectFunction>(find("DllGetClassObject"));
    m_canUnloadNow = EntryPoint<TqDllCanUnloadNowFunction>(find("DllCanUnloadNow"));
    m_registerServer = EntryPoint<TqDllRegisterServerFunction>(find("DllRegisterServer"));
    m_unregisterServer = EntryPoint<TqDllUnregisterServerFunction>(find("DllUnregisterServer"));
    if (missing == nullptr) return S_OK;
    *message = path + " is a shared library but not a server module: it does not export " + missing;
    Unload();
    return CO_E_NOENTRYPOINT;
}

void CTqServerModule::Unload() {
    m_library->Close();
    m_getClassObject = nullptr;
    m_canUnloadNow = nullptr;
    m_registerServer = nullptr;
    m_unregisterServer = nullptr;
}

bool CTqServerModule::IsLoaded() const {
    return m_library->IsOpen();
}

const std::string& CTqServerModule::Path() const {
    return m_library->Path();
}

HRESULT CTqServerModule::GetClassObject(const CLSID& clsid, const IID& iid, void** object) const {
    return m_getClassObject(clsid, iid, object);
}

HRESULT CTqServerModule::CanUnloadNow() const {
    return m_canUnloadNow();
}

HRESULT CTqServerModule::RegisterServer() const {
    return m_registerServer();
}

HRESULT CTqServerModule::UnregisterServer() const {
    return m_unregisterServer();
}
