// Inside the platform library: a shared library loaded with dlopen, whose
// symbols are looked up in the library itself only (never in the libraries
// it depends on, which a plain dlsym also searches). Belongs to one thread at
// a time.
#ifndef TARQUEN_PLATFORM_RUNTIME_SHARED_LIBRARY_H
#define TARQUEN_PLATFORM_RUNTIME_SHARED_LIBRARY_H

#include <string>

#include "tarquen/platform/object_runtime.h"

class CTqSharedLibrary {
  public:
    CTqSharedLibrary() = default;
    ~CTqSharedLibrary() { Close(); }
    CTqSharedLibrary(const CTqSharedLibrary&) = delete;
    CTqSharedLibrary& operator=(const CTqSharedLibrary&) = delete;

    // Loads the file at path, every symbol bound at once and none made
    // global (closing a library loaded before). A path without "/" names a
    // file of the current folder: the system's library folders are never
    // searched. S_OK; CO_E_DLLNOTFOUND when there is no file at path;
    // CO_E_ERRORINDLL when it is not a shared library that can be loaded
    // (not one at all, or one that needs what this process lacks). *message
    // then says so and names the file.
    HRESULT Open(const std::string& path, std::string* message);
    void Close();

    bool IsOpen() const { return m_handle != nullptr; }
    const std::string& Path() const { return m_path; }

    // The address of the symbol name defined in the library itself, or null
    // (also when only a library it depends on defines it). REQUIRES: open.
    void* Find(const char* name) const;

  private:
    void* m_handle = nullptr;
    std::string m_path;
};

#endif
