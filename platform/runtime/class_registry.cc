#include "tarquen/platform/class_registry.h"

#include "platform/runtime/class_lookup.h"
#include "tarquen/platform/registry.h"

namespace {

// Runs body in a read transaction of the registry at TqRegistryPath().
HRESULT ReadRegistry(const CTqRegistry::Body& body, std::string* message) {
    CTqRegistry registry;
    HRESULT result = registry.Open(TqRegistryPath(), CTqRegistry::Access::kRead);
    if (SUCCEEDED(result)) result = registry.Read(body);
    // Lookups that found nothing and were passed over leave messages too.
    *message = FAILED(result) ? registry.Message() : "";
    return result;
}

// A program identifier names one key: it may not hold the path separator.
bool IsKeyName(const std::string& name) {
    return !name.empty() && name.find('\\') == std::string::npos;
}

// The default value of key in *data; S_OK and "" when there is none.
HRESULT ReadIfThere(CTqRegistryTransaction& registry, const std::string& key, std::string* data) {
    HRESULT result = registry.GetValue(key, "", data);
    return result == REG_E_NOT_FOUND ? S_OK : result;
}

}  // namespace

std::string TqClassKey(const CLSID& clsid) {
    char text[kGuidTextLength + 1];
    TqGuidToText(clsid, text);
    return std::string("CLSID\\") + text;
}

HRESULT TqFindProgIDClass(CTqRegistryTransaction& registry, const std::string& progId, CLSID* clsid,
                          std::string* problem) {
    std::string current = progId;
    std::string version;
    if (registry.GetValue(progId + "\\CurVer", "", &version) == S_OK && IsKeyName(version)) {
        current = version;
    }
    std::string text;
    HRESULT result = registry.GetValue(current + "\\CLSID", "", &text);
    if (FAILED(result)) return result;
    if (TqGuidFromText(text.c_str(), clsid)) return S_OK;
    *problem = "the class identity of " + progId + " in " + TqRegistryPath() + " is \"" + text +
               "\", not a braced GUID";
    return REG_E_CORRUPT;
}

HRESULT ProgIDFromCLSID(const CLSID& clsid, std::string* progId, std::string* message) {
    return ReadRegistry(
        [&](CTqRegistryTransaction& registry) {
            return registry.GetValue(TqClassKey(clsid) + "\\ProgID", "", progId);
        },
        message);
}

HRESULT CLSIDFromProgID(const std::string& progId, CLSID* clsid, std::string* message) {
    message->clear();
    if (!IsKeyName(progId)) return E_INVALIDARG;
    std::string problem;
    HRESULT result = ReadRegistry(
        [&](CTqRegistryTransaction& registry) {
            return TqFindProgIDClass(registry, progId, clsid, &problem);
        },
        message);
    if (!problem.empty()) *message = problem;
    return result;
}

HRESULT TqListRegisteredClasses(std::vector<TqRegisteredClass>* classes, std::string* message) {
    classes->clear();
    HRESULT listed = ReadRegistry(
        [&](CTqRegistryTransaction& registry) {
            std::vector<std::string> keys;
            HRESULT result = registry.EnumKeys("CLSID", &keys);
            if (result == REG_E_NOT_FOUND) return S_OK;
            for (std::size_t i = 0; SUCCEEDED(result) && i < keys.size(); ++i) {
                TqRegisteredClass found;
                if (!TqGuidFromText(keys[i].c_str(), &found.clsid)) continue;
                std::string classKey = "CLSID\\" + keys[i];
                result = ReadIfThere(registry, classKey + "\\ProgID", &found.progId);
                if (SUCCEEDED(result)) {
                    result =
                        ReadIfThere(registry, classKey + "\\InprocServer32", &found.modulePath);
                }
                classes->push_back(std::move(found));
            }
            return result;
        },
        message);
    if (FAILED(listed)) classes->clear();
    return listed;
}
