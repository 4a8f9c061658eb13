#include "tarquen/platform/type_library_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iterator>

#include "tarquen/platform/module_resources.h"

namespace {

constexpr std::string_view kFirstLine = "TarquenTypeLibrary 1";
constexpr char kPlatformName[] = "win32";
// Far above what an image holds: a larger file is not one, and is not read.
constexpr std::size_t kLargestImage = 64 * 1024;

bool CanBeWritten(std::string_view text) {
    return text.find_first_of(std::string_view("\n\r\0", 3)) == std::string_view::npos;
}

bool ReadNumber(std::string_view text, int base, std::uint64_t limit, std::uint64_t* number) {
    if (text.empty() || text.size() > 8) return false;
    *number = 0;
    for (char c : text) {
        int digit = c >= '0' && c <= '9'                 ? c - '0'
                    : base == 16 && c >= 'A' && c <= 'F' ? c - 'A' + 10
                    : base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10
                                                         : -1;
        if (digit < 0) return false;
        *number = *number * base + unsigned(digit);
    }
    return *number <= limit;
}

bool ReadVersion(std::string_view text, TqTypeLibraryAttributes* attributes) {
    std::size_t dot = text.find('.');
    std::uint64_t major = 0, minor = 0;
    if (dot == std::string_view::npos || !ReadNumber(text.substr(0, dot), 10, 0xFFFF, &major) ||
        !ReadNumber(text.substr(dot + 1), 10, 0xFFFF, &minor)) {
        return false;
    }
    attributes->majorVersion = std::uint16_t(major);
    attributes->minorVersion = std::uint16_t(minor);
    return true;
}

enum CField : std::size_t { kName, kLibid, kVersion, kLocale, kPlatform, kHelpString, kFields };
constexpr std::string_view kKeys[kFields] = {"name",   "libid",    "version",
                                             "locale", "platform", "helpstring"};

// Stores value into its field of *attributes; false when it is not valid.
bool ReadField(CField field, std::string_view value, TqTypeLibraryAttributes* attributes) {
    std::uint64_t number = 0;
    switch (field) {
        case kName:
            attributes->name = value;
            return !value.empty();
        case kLibid:
            return TqGuidFromText(std::string(value).c_str(), &attributes->libid);
        case kVersion:
            return ReadVersion(value, attributes);
        case kLocale:
            if (!ReadNumber(value, 16, 0xFFFFFFFF, &number)) return false;
            attributes->locale = LCID(number);
            return true;
        case kPlatform:
            attributes->platform = SYS_WIN32;
            return value == kPlatformName;
        case kHelpString:
        case kFields:
            break;
    }
    attributes->helpString = value;
    return true;
}

HRESULT NotAnImage(std::string* problem, std::string what) {
    *problem = std::move(what);
    return TYPE_E_INVDATAREAD;
}

// Reads the start of the file at path into *bytes: up to one byte more than
// the largest image, which is enough to tell an image from a shared library.
HRESULT ReadStart(const std::string& path, std::string* bytes, std::string* problem) {
    std::FILE* file = std::fopen(path.c_str(), "rb");
    if (file != nullptr) {
        bytes->resize(kLargestImage + 1);
        bytes->resize(std::fread(bytes->data(), 1, bytes->size(), file));
        bool failed = std::ferror(file) != 0;
        std::fclose(file);
        if (!failed) return S_OK;
    }
    *problem = std::strerror(errno);
    return TYPE_E_CANTLOADLIBRARY;
}

bool IsSharedLibrary(std::string_view bytes) {
    return bytes.substr(0, 4) ==
           "\x7F"
           "ELF";
}

}  // namespace

HRESULT TqWriteTypeLibraryImage(const TqTypeLibraryDesc& description, std::string* image) {
    std::string_view name = description.name != nullptr ? description.name : "";
    std::string_view help = description.helpString != nullptr ? description.helpString : "";
    if (name.empty() || !CanBeWritten(name) || !CanBeWritten(help) ||
        description.platform != SYS_WIN32) {
        return E_INVALIDARG;
    }
    char libid[kGuidTextLength + 1];
    TqGuidToText(description.libid, libid);
    char numbers[64];
    std::snprintf(numbers, sizeof numbers, "version=%u.%u\nlocale=%X\n",
                  unsigned(description.majorVersion), unsigned(description.minorVersion),
                  unsigned(description.locale));
    *image = std::string(kFirstLine) + "\nname=" + std::string(name) + "\nlibid=" + libid + "\n" +
             numbers + "platform=" + kPlatformName + "\nhelpstring=" + std::string(help) + "\n";
    return S_OK;
}

HRESULT TqReadTypeLibraryImage(std::string_view image, TqTypeLibraryAttributes* attributes,
                               std::string* problem) {
    TqTypeLibraryAttributes read;
    bool seen[kFields] = {};
    std::size_t firstEnd = image.find('\n');
    if (firstEnd == std::string_view::npos || image.substr(0, firstEnd) != kFirstLine) {
        return NotAnImage(problem,
                          "it does not begin with the line \"" + std::string(kFirstLine) + "\"");
    }
    image.remove_prefix(firstEnd + 1);
    for (int number = 2; !image.empty(); ++number) {
        std::string where = "line " + std::to_string(number);
        std::size_t end = image.find('\n');
        if (end == std::string_view::npos) return NotAnImage(problem, where + " has no line feed");
        std::string_view line = image.substr(0, end);
        image.remove_prefix(end + 1);
        if (!CanBeWritten(line))
            return NotAnImage(problem, where + " holds a carriage return or a zero byte");
        std::size_t equals = line.find('=');
        std::string_view key = line.substr(0, equals);
        std::size_t field = 0;
        while (field < kFields && kKeys[field] != key) ++field;
        if (equals == std::string_view::npos || field == kFields) {
            return NotAnImage(problem, where + " is not one of the attributes");
        }
        if (seen[field]) return NotAnImage(problem, where + ": " + std::string(key) + " again");
        seen[field] = true;
        if (!ReadField(CField(field), line.substr(equals + 1), &read)) {
            return NotAnImage(problem, where + ": " + std::string(key) + " is not valid");
        }
    }
    for (std::size_t field = 0; field < kFields; ++field) {
        if (!seen[field]) return NotAnImage(problem, "it lacks " + std::string(kKeys[field]));
    }
    *attributes = std::move(read);
    return S_OK;
}

HRESULT TqLoadTypeLib(const std::string& path, TqTypeLibraryAttributes* attributes,
                      std::string* message) {
    std::string bytes, problem;
    HRESULT result = ReadStart(path, &bytes, &problem);
    if (SUCCEEDED(result) && IsSharedLibrary(bytes)) {
        result = TqReadModuleResource(path, kTqResourceTypeLib, 1, &bytes, &problem);
        if (result == RESOURCE_E_NOT_FOUND) problem = "a shared library without a type library";
        if (FAILED(result)) result = TYPE_E_CANTLOADLIBRARY;
    } else if (SUCCEEDED(result) && bytes.size() > kLargestImage) {
        result = NotAnImage(&problem, "larger than a type library image can be");
    }
    if (SUCCEEDED(result)) result = TqReadTypeLibraryImage(bytes, attributes, &problem);
    if (FAILED(result)) *message = "type library " + path + ": " + problem;
    return result;
}

std::string TqTypeLibPathBeside(const std::string& modulePath) {
    std::size_t nameStart = modulePath.rfind('/');
    nameStart = nameStart == std::string::npos ? 0 : nameStart + 1;
    std::size_t dot = modulePath.rfind('.');
    if (dot == std::string::npos || dot < nameStart) return modulePath + ".tlb";
    return modulePath.substr(0, dot) + ".tlb";
}

HRESULT TqLoadModuleTypeLib(const std::string& modulePath, TqTypeLibraryAttributes* attributes,
                            std::string* loadedFrom, std::string* message) {
    std::string fromModule;
    if (SUCCEEDED(TqLoadTypeLib(modulePath, attributes, &fromModule))) {
        *loadedFrom = modulePath;
        return S_OK;
    }
    std::string beside = TqTypeLibPathBeside(modulePath);
    std::string fromFile;
    HRESULT result = TqLoadTypeLib(beside, attributes, &fromFile);
    if (SUCCEEDED(result)) {
        *loadedFrom = beside;
        return S_OK;
    }
    *message = fromModule + "; " + fromFile;
    return result;
}
