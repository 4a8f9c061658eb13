#include "platform/runtime/shared_library.h"

#include <dlfcn.h>
#include <link.h>
#include <sys/stat.h>

#include <cerrno>

#include "tarquen/platform/server_module.h"

HRESULT CTqSharedLibrary::Open(const std::string& path, std::string* message) {
    Close();
    std::string file = path.find('/') == std::string::npos ? "./" + path : path;
    struct stat status;
    if (stat(file.c_str(), &status) != 0 && (errno == ENOENT || errno == ENOTDIR)) {
        *message = "there is no file " + path;
        return CO_E_DLLNOTFOUND;
    }
    m_handle = dlopen(file.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (m_handle == nullptr) {
        const char* reason = dlerror();
        *message = path + " is not a shared library that can be loaded (" +
                   (reason != nullptr ? reason : "the loader gives no reason") + ")";
        return CO_E_ERRORINDLL;
    }
    m_path = path;
    return S_OK;
}

void CTqSharedLibrary::Close() {
    if (m_handle != nullptr) dlclose(m_handle);
    m_handle = nullptr;
    m_path.clear();
}

void* CTqSharedLibrary::Find(const char* name) const {
    void* symbol = dlsym(m_handle, name);
    if (symbol == nullptr) return nullptr;
    // dlsym also searches the libraries this one depends on.
    link_map* own = nullptr;
    link_map* defining = nullptr;
    Dl_info info;
    if (dlinfo(m_handle, RTLD_DI_LINKMAP, &own) != 0 ||
        dladdr1(symbol, &info, reinterpret_cast<void**>(&defining), RTLD_DL_LINKMAP) == 0 ||
        defining != own) {
        return nullptr;
    }
    return symbol;
}
