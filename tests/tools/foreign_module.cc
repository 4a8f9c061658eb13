// A server module for tqserve's tests that registers itself under the
// TqListener class and program identifier, and serves there an object that
// offers IDispatch and nothing else: what a host meets when another module
// took the name over. tqregsvr registers it as any module.
#include <dlfcn.h>

#include <string>

#include "tarquen/platform/class_factory.h"
#include "tarquen/platform/counted_object.h"
#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/registration_script.h"
#include "tarquen/platform/registry.h"
#include "tarquen/platform/server_module.h"
#include "tarquen/tq_listener_object.h"

#define TQ_TEST_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

constexpr const char* kScript = R"(
create 'TarquenListener.TqListener' = 'Foreign Class'
create 'TarquenListener.TqListener\CLSID' = '{5543FB00-3473-41C4-93FC-967964E5CED1}'
replace 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}' = 'Foreign Class'
create 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\InprocServer32' = '%Module%'
)";

class CDispatchOnly final : public CTqCountedObject<IDispatch> {
  public:
    HRESULT GetTypeInfoCount(unsigned* count) override {
        if (count == nullptr) return E_POINTER;
        *count = 0;
        return S_OK;
    }
    HRESULT GetTypeInfo(unsigned, LCID, ITypeInfo**) override { return DISP_E_BADINDEX; }
    HRESULT GetIDsOfNames(const IID&, OLECHAR**, unsigned, LCID, DISPID*) override {
        return DISP_E_UNKNOWNNAME;
    }
    HRESULT Invoke(DISPID, const IID&, LCID, std::uint16_t, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                   unsigned*) override {
        return DISP_E_MEMBERNOTFOUND;
    }

  private:
    void* FindInterface(const IID& iid) override {
        return iid == IID_IDispatch ? static_cast<IDispatch*>(this) : nullptr;
    }
};

class CFactory final : public CTqCountedObject<IClassFactory> {
  public:
    HRESULT CreateInstance(IUnknown* outer, const IID& iid, void** object) override {
        if (object == nullptr) return E_POINTER;
        *object = nullptr;
        if (outer != nullptr) return CLASS_E_NOAGGREGATION;
        auto* made = new CDispatchOnly();
        HRESULT result = made->QueryInterface(iid, object);
        made->Release();
        return result;
    }
    HRESULT LockServer(int) override { return S_OK; }

  private:
    void* FindInterface(const IID& iid) override {
        return iid == IID_IClassFactory ? static_cast<IClassFactory*>(this) : nullptr;
    }
};

std::string OwnPath() {
    Dl_info info{};
    dladdr(reinterpret_cast<void*>(&OwnPath), &info);
    return info.dli_fname != nullptr ? info.dli_fname : "";
}

HRESULT RunScript(TqScriptMode mode) {
    CTqRegistry registry;
    HRESULT result = registry.Open(TqRegistryPath(), CTqRegistry::Access::kWrite);
    if (FAILED(result)) return result;
    return registry.Write([&](CTqRegistryTransaction& keys) {
        std::string problem;
        return TqRunRegistrationScript(keys, kScript, {{"Module", OwnPath()}}, mode, &problem);
    });
}

}  // namespace

TQ_TEST_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (!(clsid == CLSID_TqListener)) return CLASS_E_CLASSNOTAVAILABLE;
    auto* factory = new CFactory();
    HRESULT result = factory->QueryInterface(iid, object);
    factory->Release();
    return result;
}

TQ_TEST_EXPORT HRESULT DllCanUnloadNow() {
    return S_FALSE;
}

TQ_TEST_EXPORT HRESULT DllRegisterServer() {
    return RunScript(TqScriptMode::kRegister);
}

TQ_TEST_EXPORT HRESULT DllUnregisterServer() {
    return RunScript(TqScriptMode::kUnregister);
}
