// The module's resources (tarquen/platform/module_resources.h), which
// TqGetModuleResources hands out:
//   REGISTRY 101  the registration script of TqListener (below)
//   TYPELIB 1     the image of the type library TARQUENLISTENER3Lib
//   STRING 100    "TarquenListener"
//   VERSION 1     file and product version 1.0.0.1, with its strings
#ifndef TARQUEN_AUTOMATION_RESOURCES_H
#define TARQUEN_AUTOMATION_RESOURCES_H

#include <cstdint>
#include <string>

#include "tarquen/platform/module_resources.h"

constexpr std::uint32_t kRegistrationScriptResource = 101;
constexpr std::uint32_t kTypeLibResource = 1;
constexpr std::uint32_t kModuleNameResource = 100;
constexpr std::uint32_t kVersionResource = 1;

// The module's name, string resource 100.
constexpr char kModuleName[] = "TarquenListener";

// The replacement of the registration script that stands for the module's
// full path.
constexpr char kModulePathReplacement[] = "Module";

class CTqModuleResources {
  public:
    // Writes the type library's image from its description.
    CTqModuleResources();
    CTqModuleResources(const CTqModuleResources&) = delete;
    CTqModuleResources& operator=(const CTqModuleResources&) = delete;

    // Lent for the life of this object. Thread safe.
    const TqResourceTable& Table() const { return m_table; }

  private:
    std::string m_typeLibImage;
    TqResource m_resources[4];
    TqResourceTable m_table;
};

#endif
