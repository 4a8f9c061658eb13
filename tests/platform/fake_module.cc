// A server module for tests: it exports the four entry points and serves no
// class.
#include "tarquen/platform/server_module.h"

#define TQ_TEST_EXPORT extern "C" __attribute__((visibility("default")))

TQ_TEST_EXPORT HRESULT DllGetClassObject(const CLSID&, const IID&, void** object) {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return CLASS_E_CLASSNOTAVAILABLE;
}

TQ_TEST_EXPORT HRESULT DllCanUnloadNow() {
    return S_OK;
}

TQ_TEST_EXPORT HRESULT DllRegisterServer() {
    return E_NOTIMPL;
}

TQ_TEST_EXPORT HRESULT DllUnregisterServer() {
    return E_NOTIMPL;
}
