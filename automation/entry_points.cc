// The module's entry points, exported unmangled: what a process that loads
// the module by its path calls (tarquen/platform/server_module.h), and the
// function that hands out its resources.
#include <cstdio>
#include <string>
#include <type_traits>

#include "automation/module_lock.h"
#include "automation/module_registration.h"
#include "automation/module_state.h"
#include "automation/resources.h"
#include "tarquen/export.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/module_resources.h"
#include "tarquen/platform/server_module.h"

namespace {

// Makes the calling thread's error object tell what failed (with the
// failure's code, since DllUnregisterServer reports none), or leaves the
// thread without one after a success.
void TellCaller(HRESULT result, const std::string& message) {
    if (SUCCEEDED(result)) {
        SetErrorInfo(0, nullptr);
        return;
    }
    char code[16];
    std::snprintf(code, sizeof code, " (0x%08X)", unsigned(result));
    TqSetErrorObject(GUID_NULL, kModuleName, message + code);
}

}  // namespace

extern "C" {

TQ_EXPORT HRESULT DllGetClassObject(const CLSID& clsid, const IID& iid, void** object) {
    return TqModuleGetClassObject(clsid, iid, object);
}

TQ_EXPORT HRESULT DllCanUnloadNow() {
    return TqModuleIsLocked() ? S_FALSE : S_OK;
}

// S_OK or the first failure; the thread's error object tells a failure.
TQ_EXPORT HRESULT DllRegisterServer() {
    std::string message;
    HRESULT result = TqRegisterModule(&message);
    TellCaller(result, message);
    return result;
}

// S_OK whatever the steps report, so that uninstalling never stops at it;
// the thread's error object tells a step that failed.
TQ_EXPORT HRESULT DllUnregisterServer() {
    std::string message;
    TellCaller(TqUnregisterModule(&message), message);
    return S_OK;
}

TQ_EXPORT const TqResourceTable* TqGetModuleResources() {
    return TqModuleResources();
}

}  // extern "C"

static_assert(std::is_same_v<decltype(&DllGetClassObject), TqDllGetClassObjectFunction>);
static_assert(std::is_same_v<decltype(&DllCanUnloadNow), TqDllCanUnloadNowFunction>);
static_assert(std::is_same_v<decltype(&DllRegisterServer), TqDllRegisterServerFunction>);
static_assert(std::is_same_v<decltype(&DllUnregisterServer), TqDllUnregisterServerFunction>);
static_assert(std::is_same_v<decltype(&TqGetModuleResources), TqGetModuleResourcesFunction>);
