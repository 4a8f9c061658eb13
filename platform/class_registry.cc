#include "tarquen/platform/class_registry.h"

#include "tarquen/platform/registry.h"

namespace {

// Runs body in a read transaction of the registry at TqRegistryPath().
HRESULT ReadRegistry(const CTqRegistry::Body& body, std::string* message) {
    CTqRegistry registry;
    HRESULT result = registry.Open(TqRegistryPath(), CTqRegistry::Access::kRead);
    if (SUCCEEDED(result)) result = registry.Read(body);
    *message = registry.Message();
    return result;
}

// A program identifier names one key: it may not hold the path separator.
bool IsKeyName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos;
}

}  // namespace

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId, std::string* message) {
    char text[kGuidTextLength + 1];
    TqGuidToText(clsid, text);
    return ReadRegistry(
        [&](CTqRegistryTransaction& registry) {
            return registry.GetValue(std::string("CLSID\\") + text + "\\ProgID", "", progId);
        },
        message);
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid, std::string* message) {
    message->clear();
    if (!IsKeyName(progId)) return E_INVALIDARG;
    std::string text;
    HRESULT result = ReadRegistry(
        [&](CTqRegistryTransaction& registry) {
            std::string current = progId;
            std::string version;
            if (registry.GetValue(progId + "\\CurVer", "", &version) == S_OK &&
                IsKeyName(version)) {
                current = version;
            }
            return registry.GetValue(current + "\\CLSID", "", &text);
        },
        message);
    if (FAILED(result)) return result;
    if (TqGuidFromText(text.c_str(), clsid)) return S_OK;
    *message = "the class identity of " + progId + " in " + TqRegistryPath() + " is \"" + text +
               "\", not a braced GUID";
    return REG_E_CORRUPT;
}
