#include "tarquen/platform/module_resources.h"

#include <cstring>

#include "platform/runtime/shared_library.h"

const TqResource* TqFindResource(const TqResourceTable& table, const char* type, std::uint32_t id) {
    for (std::size_t i = 0; i < table.count; ++i) {
        const TqResource& resource = table.resources[i];
        if (resource.id == id && std::strcmp(resource.type, type) == 0) return &resource;
    }
    return nullptr;
}

HRESULT TqReadModuleResource(const std::string& path, const char* type, std::uint32_t id,
                             std::string* data, std::string* message) {
    CTqSharedLibrary library;
    HRESULT result = library.Open(path, message);
    if (FAILED(result)) return result;
    auto resources =
        reinterpret_cast<TqGetModuleResourcesFunction>(library.Find("TqGetModuleResources"));
    const TqResourceTable* table = resources != nullptr ? resources() : nullptr;
    const TqResource* found = table != nullptr ? TqFindResource(*table, type, id) : nullptr;
    if (found == nullptr) {
        *message = path + " has no resource " + type + " " + std::to_string(id);
        return RESOURCE_E_NOT_FOUND;
    }
    data->assign(static_cast<const char*>(found->data), found->size);
    return S_OK;
}
