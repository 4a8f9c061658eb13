#include "tarquen/platform/type_library_registration.h"

#include <cstdio>
#include <vector>

namespace {

std::string LibraryKey(const TqTypeLibraryAttributes& attributes) {
    char libid[kGuidTextLength + 1];
    TqGuidToText(attributes.libid, libid);
    return std::string("TypeLib\\") + libid;
}

std::string VersionKey(const TqTypeLibraryAttributes& attributes) {
    char version[16];
    std::snprintf(version, sizeof version, "\\%u.%u", unsigned(attributes.majorVersion),
                  unsigned(attributes.minorVersion));
    return LibraryKey(attributes) + version;
}

HRESULT SetDefaultValue(CTqRegistryTransaction& registry, const std::string& key,
                        const std::string& data) {
    HRESULT result = registry.CreateKey(key);
    return FAILED(result) ? result : registry.SetValue(key, "", data);
}

}  // namespace

HRESULT TqRegisterTypeLib(CTqRegistryTransaction& registry,
                          const TqTypeLibraryAttributes& attributes, const std::string& path,
                          const std::string& helpFolder) {
    std::string version = VersionKey(attributes);
    char locale[16];
    std::snprintf(locale, sizeof locale, "\\%X\\win32", unsigned(attributes.locale));
    HRESULT result = SetDefaultValue(registry, version, attributes.helpString);
    if (SUCCEEDED(result)) result = SetDefaultValue(registry, version + locale, path);
    if (SUCCEEDED(result)) result = SetDefaultValue(registry, version + "\\HELPDIR", helpFolder);
    return FAILED(result) ? result : S_OK;
}

HRESULT TqUnregisterTypeLib(CTqRegistryTransaction& registry,
                            const TqTypeLibraryAttributes& attributes) {
    HRESULT result = registry.DeleteTree(VersionKey(attributes));
    if (FAILED(result)) return result;
    std::string library = LibraryKey(attributes);
    std::vector<std::string> versions;
    result = registry.EnumKeys(library, &versions);
    if (result == REG_E_NOT_FOUND) return S_OK;
    if (SUCCEEDED(result) && versions.empty()) result = registry.DeleteTree(library);
    return FAILED(result) ? result : S_OK;
}
