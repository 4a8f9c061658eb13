/*
 * Runs the module's registration script and then its type library's registration, or the removal
 * of both. The two entry points pass a mode to one routine, which gathers script, path and type
 * library before it writes through a single transaction. A type library that fails to load does
 * not stop the script; its error is returned once the script's changes are made.
 */
#include "automation/module_registration.h"

#include "automation/module_state.h"
#include "automation/resources.h"
#include "tarquen/platform/registration_script.h"
#include "tarquen/platform/registry.h"
#include "tarquen/platform/type_library_file.h"
#include "tarquen/platform/type_library_registration.h"

namespace {

// The folder of path, with its last "/".
std::string FolderOf(const std::string& path) {
    // Without a "/", rfind gives npos, npos + 1 wraps to 0 and the folder is empty;
    // "/opt/lib/a.so" gives "/opt/lib/".
    return path.substr(0, path.rfind('/') + 1);
}

HRESULT Run(TqScriptMode mode, std::string* message) {
    const TqResourceTable* resources = TqModuleResources();
    const TqResource* script =
        resources != nullptr
            ? TqFindResource(*resources, kTqResourceRegistry, kRegistrationScriptResource)
            : nullptr;
    const std::string& path = TqModulePath();
    if (script == nullptr || path.empty()) {
        *message = "the module could not tell its own file or resources when it was loaded";
        return E_UNEXPECTED;
    }
    TqTypeLibraryAttributes library;
    std::string loadedFrom, notLoaded;
    HRESULT loaded = TqLoadModuleTypeLib(path, &library, &loadedFrom, &notLoaded);

    CTqRegistry registry;
    HRESULT result = S_OK;
    if (mode == TqScriptMode::kUnregister) {
        // Nothing is registered in a registry that does not exist; do not make one.
        result = registry.Open(TqRegistryPath(), CTqRegistry::Access::kRead);
        if (result == REG_E_DATABASE_MISSING) return S_OK;
    }
    std::string problem;
    if (SUCCEEDED(result)) result = registry.Open(TqRegistryPath(), CTqRegistry::Access::kWrite);
    if (SUCCEEDED(result)) {
        result = registry.Write([&](CTqRegistryTransaction& keys) {
            std::string_view text(static_cast<const char*>(script->data), script->size);
            HRESULT step = TqRunRegistrationScript(keys, text, {{kModulePathReplacement, path}},
                                                   mode, &problem);
            // When only the load failed, step is a success, so the write goes through with the
            // script's changes alone and library is not touched.
            if (FAILED(step) || FAILED(loaded)) return step;
            return mode == TqScriptMode::kRegister
                       ? TqRegisterTypeLib(keys, library, loadedFrom, FolderOf(loadedFrom))
                       : TqUnregisterTypeLib(keys, library);
        });
    }
    // Only the script run is given problem; when opening or the type library step fails it is
    // empty, and the registry's own text is used.
    if (FAILED(result)) {
        *message = problem.empty() ? registry.Message() : problem;
        return result;
    }
    if (FAILED(loaded)) *message = notLoaded;
    return loaded;
}

}  // namespace

HRESULT TqRegisterModule(std::string* message) {
    return Run(TqScriptMode::kRegister, message);
}

HRESULT TqUnregisterModule(std::string* message) {
    return Run(TqScriptMode::kUnregister, message);
}
