/*
 * Writes one whole class registration into the registry under a marker and reads it back, so that
 * a test can tell the work of one writer from a mixture of two. Both directions use the same
 * table: WriteRegistration stores its rows, and ReadRegistration rebuilds them from the marker it
 * finds and compares. These two run inside the caller's transaction, while ValueOf and
 * RegistryTree each open a read transaction of their own.
 */
#include "registry_fixture.h"

#include <vector>

namespace {

constexpr const char* kClassKey = "CLSID\\{0B7D4E21-6C3A-4F5E-9A12-3D8C5B7E9F01}";
constexpr const char* kClassId = "{0B7D4E21-6C3A-4F5E-9A12-3D8C5B7E9F01}";

struct Entry {
    std::string path;
    std::string name;
    std::string data;
};

std::vector<Entry> RegistrationEntries(const std::string& marker) {
    std::string classKey = kClassKey;
    return {
        {"Demo.Thing.1", "", "Thing Class " + marker},
        {"Demo.Thing.1\\CLSID", "", kClassId},
        {"Demo.Thing", "", "Thing Class " + marker},
        {"Demo.Thing\\CLSID", "", kClassId},
        {"Demo.Thing\\CurVer", "", "Demo.Thing.1"},
        {classKey, "", "Thing Class " + marker},
        {classKey + "\\ProgID", "", "Demo.Thing.1"},
        {classKey + "\\VersionIndependentProgID", "", "Demo.Thing"},
        {classKey + "\\InprocServer32", "", "/opt/demo/" + marker + ".so"},
        {classKey + "\\InprocServer32", "ThreadingModel", "Free"},
        {classKey + "\\TypeLib", "", "{6E2A1B90-1F4D-4C7B-8E35-0A9D2C4B6E17}"},
    };
}

}  // namespace

std::string ValueOf(CTqRegistry& registry, std::string_view path, std::string_view name) {
    std::string data;
    HRESULT result =
        registry.Read([&](CTqRegistryTransaction& t) { return t.GetValue(path, name, &data); });
    // A failed read and an absent value both give "<missing>", while a stored empty value gives
    // "", so the two stay apart.
    return result == S_OK ? data : "<missing>";
}

namespace {

HRESULT ListKey(CTqRegistryTransaction& registry, const std::string& key,
                std::vector<std::string>* lines) {
    std::vector<TqRegistryValue> values;
    std::vector<std::string> subkeys;
    HRESULT result = registry.EnumValues(key, &values);
    if (SUCCEEDED(result)) result = registry.EnumKeys(key, &subkeys);
    if (FAILED(result)) return result;
    // The root has the empty path and gets no line of its own.
    if (values.empty() && !key.empty()) lines->push_back(key);
    for (const TqRegistryValue& value : values) {
        lines->push_back(key + (value.name.empty() ? "" : " [" + value.name + "]") + " = " +
                         value.data);
    }
    for (const std::string& subkey : subkeys) {
        // Below the root the path is the bare name, since a path with a leading separator is
        // refused as invalid.
        result = ListKey(registry, key.empty() ? subkey : key + "\\" + subkey, lines);
        if (FAILED(result)) return result;
    }
    return S_OK;
}

}  // namespace

std::vector<std::string> RegistryTree(CTqRegistry& registry) {
    std::vector<std::string> lines;
    HRESULT result =
        registry.Read([&](CTqRegistryTransaction& t) { return ListKey(t, "", &lines); });
    EXPECT_EQ(result, S_OK) << registry.Message();
    return lines;
}

HRESULT WriteRegistration(CTqRegistryTransaction& registry, const std::string& marker) {
    std::string classKey = kClassKey;
    // Clears the "Writer" subkey of an earlier writer, which would otherwise stay beside the new
    // one. A missing class key gives S_FALSE, which counts as success here.
    HRESULT result = registry.DeleteTree(classKey);
    for (const char* key : {"CLSID", "Demo.Thing.1", "Demo.Thing"}) {
        if (SUCCEEDED(result)) result = registry.CreateKey(key);
    }
    for (const std::string& key : {classKey + "\\Programmable", classKey + "\\Writer " + marker}) {
        if (SUCCEEDED(result)) result = registry.CreateKey(key);
    }
    for (const Entry& entry : RegistrationEntries(marker)) {
        if (SUCCEEDED(result)) result = registry.CreateKey(entry.path);
        if (SUCCEEDED(result)) result = registry.SetValue(entry.path, entry.name, entry.data);
    }
    // Folds success codes such as S_FALSE into S_OK, so callers may compare with S_OK.
    return FAILED(result) ? result : S_OK;
}

HRESULT ReadRegistration(CTqRegistryTransaction& registry, std::string* marker,
                         std::string* problem) {
    std::vector<std::string> subkeys;
    HRESULT result = registry.EnumKeys(kClassKey, &subkeys);
    // Both keys must be absent to count as no registration. If just one is there, the checks below
    // report E_FAIL.
    if (result == REG_E_NOT_FOUND && registry.OpenKey("Demo.Thing") == REG_E_NOT_FOUND) {
        return S_FALSE;
    }
    std::vector<std::string> writers;
    for (const std::string& key : subkeys) {
        if (key.rfind("Writer ", 0) == 0) writers.push_back(key.substr(7));
    }
    // Six subkeys belong to a whole registration: ProgID, VersionIndependentProgID, InprocServer32
    // and TypeLib from the table, then Programmable and one "Writer" key. Two writers mixed would
    // show as two "Writer" keys and seven subkeys.
    if (writers.size() != 1 || subkeys.size() != 6) {
        *problem = "the class key has " + std::to_string(subkeys.size()) + " subkeys, " +
                   std::to_string(writers.size()) + " of them writers";
        return E_FAIL;
    }
    *marker = writers[0];
    // The expected rows carry the marker just found, so a value left by another writer differs.
    for (const Entry& entry : RegistrationEntries(*marker)) {
        std::string data;
        result = registry.GetValue(entry.path, entry.name, &data);
        if (result != S_OK || data != entry.data) {
            *problem = entry.path + " holds \"" + data + "\", not \"" + entry.data + "\"";
            return E_FAIL;
        }
    }
    return S_OK;
}
