// Type library images: what a type library description (type_library.h)
// keeps of itself outside the process, in a module's "TYPELIB" resource
// (module_resources.h) or in a .tlb file, and loading them back. An image
// holds the library's attributes, which its registration needs; the types
// themselves stay in the description, which the module's code carries.
//
// The image, version 1, is UTF-8 text of lines that each end with a line
// feed: first the line "TarquenTypeLibrary 1", then each of these once, in
// any order, as "key=value":
//   name        the library's name                  TARQUENLISTENER3Lib
//   libid       its identity, braced (guid.h)       {429AE3EA-...}
//   version     major.minor, decimal                1.0
//   locale      its locale, hex                     0
//   platform    the platform it was made for        win32
//   helpstring  its help string (may be empty)      TarquenListener 1.0 Type Library
// No other line may appear; a value runs to the end of its line and holds
// no carriage return or zero. The functions keep no state and are thread
// safe.
#ifndef TARQUEN_PLATFORM_TYPE_LIBRARY_FILE_H
#define TARQUEN_PLATFORM_TYPE_LIBRARY_FILE_H

#include <cstdint>
#include <string>
#include <string_view>

#include "tarquen/platform/dispatch.h"
#include "tarquen/platform/export.h"
#include "tarquen/platform/guid.h"
#include "tarquen/platform/object_runtime.h"
#include "tarquen/platform/type_library.h"

// No type library could be read at the path: no file, or one that cannot be
// read or loaded.
constexpr HRESULT TYPE_E_CANTLOADLIBRARY = HRESULT(0x80029C4Au);
// What was read is not a type library image of a version that this library
// reads.
constexpr HRESULT TYPE_E_INVDATAREAD = HRESULT(0x80028018u);

struct TqTypeLibraryAttributes {
    std::string name;
    GUID libid = GUID_NULL;
    std::string helpString;
    std::uint16_t majorVersion = 0;
    std::uint16_t minorVersion = 0;
    LCID locale = 0;
    std::uint32_t platform = SYS_WIN32;  // the only platform images name

    friend bool operator==(const TqTypeLibraryAttributes&,
                           const TqTypeLibraryAttributes&) = default;
};

// The image of description in *image: S_OK. E_INVALIDARG when a text of it
// cannot be written in an image (a line feed, carriage return or zero in
// it, an empty name) or its platform is not SYS_WIN32. REQUIRES: image is
// not null.
TQ_PLATFORM_EXPORT HRESULT TqWriteTypeLibraryImage(const TqTypeLibraryDesc& description,
                                                   std::string* image);

// Reads image into *attributes: S_OK. TYPE_E_INVDATAREAD, with *problem
// saying what is wrong, when it is not an image as described above.
// REQUIRES: attributes and problem are not null.
TQ_PLATFORM_EXPORT HRESULT TqReadTypeLibraryImage(std::string_view image,
                                                  TqTypeLibraryAttributes* attributes,
                                                  std::string* problem);

// Loads the type library at path into *attributes: a shared library's
// "TYPELIB" resource 1 when the file is one, otherwise the file itself as an
// image (a .tlb file). S_OK; TYPE_E_CANTLOADLIBRARY when there is no such
// file, it cannot be read or loaded, or the library has no such resource;
// TYPE_E_INVDATAREAD when what it holds is not an image. *message then
// names the file and says what failed. REQUIRES: attributes, message not null.
TQ_PLATFORM_EXPORT HRESULT TqLoadTypeLib(const std::string& path,
                                         TqTypeLibraryAttributes* attributes, std::string* message);

// The .tlb file that lies beside the module at modulePath: the path with
// everything from the last "." of its file name replaced by ".tlb" (".tlb"
// appended when the file name has no ".").
TQ_PLATFORM_EXPORT std::string TqTypeLibPathBeside(const std::string& modulePath);

// Loads a module's type library as its registration does: from the module
// file at modulePath, else from the .tlb file beside it. S_OK with the path
// it was loaded from in *loadedFrom; otherwise the failure of loading the
// .tlb file, with *message telling both failures. REQUIRES: no output is null.
TQ_PLATFORM_EXPORT HRESULT TqLoadModuleTypeLib(const std::string& modulePath,
                                               TqTypeLibraryAttributes* attributes,
                                               std::string* loadedFrom, std::string* message);

#endif
