// Where the registry database lies when a caller names none.
#include <pwd.h>
#include <unistd.h>

#include <cstdlib>

#include "tarquen/platform/mutex.h"
#include "tarquen/platform/registry.h"

namespace {

CTqMutex g_registryPathMutex;
std::string g_registryPath TQ_GUARDED_BY(g_registryPathMutex);  // set by TqSetRegistryPath

std::string Environment(const char* name) {
    const char* value = std::getenv(name);
    return value != nullptr ? value : "";
}

std::string HomeFolder() {
    std::string home = Environment("HOME");
    if (!home.empty()) return home;
    passwd* user = getpwuid(geteuid());
    return user != nullptr && user->pw_dir != nullptr ? user->pw_dir : "";
}

// The per-user data folder; a relative XDG_DATA_HOME is not valid and is ignored.
std::string DataFolder() {
    std::string data = Environment("XDG_DATA_HOME");
    if (!data.empty() && data[0] == '/') return data;
    std::string home = HomeFolder();
    return home.empty() ? "" : home + "/.local/share";
}

}  // namespace

std::string TqRegistryPath() {
    {
        CTqLockGuard<CTqMutex> lock(g_registryPathMutex);
        if (!g_registryPath.empty()) return g_registryPath;
    }
    std::string path = Environment("TARQUEN_REGISTRY");
    if (!path.empty()) return path;
    std::string data = DataFolder();
    return data.empty() ? "" : data + "/tarquen/registry.db";
}

void TqSetRegistryPath(std::string path) {
    CTqLockGuard<CTqMutex> lock(g_registryPathMutex);
    g_registryPath = std::move(path);
}
