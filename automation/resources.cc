#include "automation/resources.h"

#include <iterator>
#include <string_view>

#include "automation/type_library.h"
#include "tarquen/platform/type_library_file.h"

namespace {

// The entries of TqListener's registration. The class key and its
// Programmable key are made anew on every registration; CLSID is shared
// with every other class and stays.
constexpr std::string_view kRegistrationScript =
    R"(# TqListener: its program identifiers, its class key and the type library it names.
create 'TarquenListener.TqListener.1' = 'TqListener Class'
create 'TarquenListener.TqListener.1\CLSID' = '{5543FB00-3473-41C4-93FC-967964E5CED1}'
create 'TarquenListener.TqListener' = 'TqListener Class'
create 'TarquenListener.TqListener\CLSID' = '{5543FB00-3473-41C4-93FC-967964E5CED1}'
create 'TarquenListener.TqListener\CurVer' = 'TarquenListener.TqListener.1'
keep 'CLSID'
replace 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}' = 'TqListener Class'
create 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\ProgID' = 'TarquenListener.TqListener.1'
create 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\VersionIndependentProgID' = 'TarquenListener.TqListener'
replace 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\Programmable'
create 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\InprocServer32' = '%Module%'
value 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\InprocServer32' 'ThreadingModel' = 'Free'
create 'CLSID\{5543FB00-3473-41C4-93FC-967964E5CED1}\TypeLib' = '{429AE3EA-72ED-4544-872C-0A686908E11F}'
)";

// OriginalFilename is the name the module is loaded by, its soname.
constexpr std::string_view kVersion =
    "FileVersion=1.0.0.1\n"
    "ProductVersion=1.0.0.1\n"
    "FileDescription=TarquenListener Module\n"
    "ProductName=TarquenListener Module\n"
    "InternalName=TarquenListener\n"
    "OriginalFilename=libTarquenListener.so.1\n";

constexpr std::string_view kName = kModuleName;

}  // namespace

CTqModuleResources::CTqModuleResources() {
    // Cannot fail for the library's constant description; an empty image
    // would be refused by every loader.
    TqWriteTypeLibraryImage(g_tqListenerTypeLibrary, &m_typeLibImage);
    m_resources[0] = {kTqResourceRegistry, kRegistrationScriptResource, kRegistrationScript.data(),
                      kRegistrationScript.size()};
    m_resources[1] = {kTqResourceTypeLib, kTypeLibResource, m_typeLibImage.data(),
                      m_typeLibImage.size()};
    m_resources[2] = {kTqResourceString, kModuleNameResource, kName.data(), kName.size()};
    m_resources[3] = {kTqResourceVersion, kVersionResource, kVersion.data(), kVersion.size()};
    m_table = {m_resources, std::size(m_resources)};
}
