/*
 * Checks the text form of a type library and how it is loaded from disk. A description is written
 * to an image, which is read back into attributes and compared with the expected ones. The refusal
 * cases spoil that one good image in a single place and compare the exact problem text. The last
 * test puts a copied shared library in a temporary folder and rewrites the .tlb file beside it, so
 * its steps depend on the files left by the steps before.
 */
#include "tarquen/platform/type_library_file.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "support/temp_folder.h"

namespace {

using ::testing::HasSubstr;

// The help string has an equals sign of its own, so reading the image back also shows that a value
// may contain one.
constexpr TqTypeLibraryDesc kDemo = {
    "DemoLib",
    {0x6E2A1B90, 0x1F4D, 0x4C7B, {0x8E, 0x35, 0x0A, 0x9D, 0x2C, 0x4B, 0x6E, 0x17}},
    "Demo = 2.3 Type Library",
    2,
    3,
    0x409,
    SYS_WIN32,
    nullptr,
    0,
    nullptr,
    0,
    nullptr,
    0};

// Compared byte for byte with what is written for kDemo, so the two must change together. The
// order matters as well: the refusal cases name line numbers counted from the header as 1 to
// helpstring as 7. The locale 0x409 stands as hex digits without a prefix.
const std::string kDemoImage =
    "TarquenTypeLibrary 1\n"
    "name=DemoLib\n"
    "libid={6E2A1B90-1F4D-4C7B-8E35-0A9D2C4B6E17}\n"
    "version=2.3\n"
    "locale=409\n"
    "platform=win32\n"
    "helpstring=Demo = 2.3 Type Library\n";

// Sets no platform although the image names one; the equality checks therefore rely on a fresh
// object for whatever is not assigned here.
TqTypeLibraryAttributes DemoAttributes() {
    TqTypeLibraryAttributes demo;
    demo.name = "DemoLib";
    demo.libid = kDemo.libid;
    demo.helpString = "Demo = 2.3 Type Library";
    demo.majorVersion = 2;
    demo.minorVersion = 3;
    demo.locale = 0x409;
    return demo;
}

TEST(TypeLibraryImage, ADescriptionsImageReadsBackAsItsAttributes) {
    std::string image, problem;
    ASSERT_EQ(TqWriteTypeLibraryImage(kDemo, &image), S_OK);
    EXPECT_EQ(image, kDemoImage);
    TqTypeLibraryAttributes read;
    ASSERT_EQ(TqReadTypeLibraryImage(image, &read, &problem), S_OK) << problem;
    EXPECT_EQ(read, DemoAttributes());

    // Any order, hex digits in either case, an empty help string.
    ASSERT_EQ(TqReadTypeLibraryImage("TarquenTypeLibrary 1\nhelpstring=\nplatform=win32\n"
                                     "locale=a0C\nversion=65535.0\nname=X\n"
                                     "libid={6e2a1b90-1f4d-4c7b-8e35-0a9d2c4b6e17}\n",
                                     &read, &problem),
              S_OK)
        << problem;
    // The digits a0C are read as hex despite their mixed case.
    EXPECT_EQ(read.locale, 0xA0Cu);
    // 65535 is the largest version part accepted; 65536 is refused in a case further down.
    EXPECT_EQ(read.majorVersion, 65535);
    // read still held the help string of the first image, so an empty value has to overwrite it.
    EXPECT_EQ(read.helpString, "");
}

TEST(TypeLibraryImage, TextsThatALineCannotHoldAreNotWritten) {
    TqTypeLibraryDesc broken[4] = {kDemo, kDemo, kDemo, kDemo};
    broken[0].helpString = "two\nlines";
    broken[1].name = "";
    broken[2].name = "carriage\rreturn";
    // The one entry whose fault is not a text: a platform of 0 is refused with the same result.
    broken[3].platform = 0;
    for (const TqTypeLibraryDesc& description : broken) {
        std::string image;
        EXPECT_EQ(TqWriteTypeLibraryImage(description, &image), E_INVALIDARG) << description.name;
    }
}

TEST(TypeLibraryImage, WhatIsNotAnImageIsRefusedWithWhatIsWrong) {
    // Each case replaces the first line that starts with its prefix, or
    // adds its line when there is no prefix.
    struct Case {
        std::string prefix;
        std::string line;
        std::string says;
    };
    const Case cases[] = {
        {"TarquenTypeLibrary", "TarquenTypeLibrary 2",
         "it does not begin with the line \"TarquenTypeLibrary 1\""},
        {"name=", "", "line 2 is not one of the attributes"},
        {"name=", "color=red", "line 2 is not one of the attributes"},
        {"name=", "name=", "line 2: name is not valid"},
        {"", "name=Again", "line 8: name again"},
        {"libid=", "libid=6E2A1B90-1F4D-4C7B-8E35-0A9D2C4B6E17", "line 3: libid is not valid"},
        {"version=", "version=2", "line 4: version is not valid"},
        {"version=", "version=2.x", "line 4: version is not valid"},
        {"version=", "version=65536.0", "line 4: version is not valid"},
        {"locale=", "locale=-1", "line 5: locale is not valid"},
        {"locale=", "locale=100000000", "line 5: locale is not valid"},
        {"platform=", "platform=win64", "line 6: platform is not valid"},
        {"helpstring=", "helpstring=with\r", "line 7 holds a carriage return or a zero byte"},
        {"helpstring=", "version=2.3", "line 7: version again"},
    };
    for (const Case& c : cases) {
        std::string image = kDemoImage;
        if (c.prefix.empty()) {
            image += c.line + "\n";
        } else {
            // This finds the prefix anywhere in the text, so a prefix must occur first at the
            // start of its line, as those above do.
            std::size_t at = image.find(c.prefix);
            image.replace(at, image.find('\n', at) - at, c.line);
        }
        TqTypeLibraryAttributes read;
        std::string problem;
        EXPECT_EQ(TqReadTypeLibraryImage(image, &read, &problem), TYPE_E_INVDATAREAD) << c.line;
        EXPECT_EQ(problem, c.says) << c.line;
    }
    struct Whole {
        std::string image;
        std::string says;
    };
    const Whole wholes[] = {
        {"", "it does not begin with the line \"TarquenTypeLibrary 1\""},
        {kDemoImage.substr(0, kDemoImage.size() - 1), "line 7 has no line feed"},
        {kDemoImage.substr(0, kDemoImage.find("helpstring=")), "it lacks helpstring"},
        {std::string(kDemoImage).replace(kDemoImage.rfind("Demo"), 1, 1, '\0'),
         "line 7 holds a carriage return or a zero byte"},
    };
    for (const Whole& w : wholes) {
        TqTypeLibraryAttributes read;
        std::string problem;
        EXPECT_EQ(TqReadTypeLibraryImage(w.image, &read, &problem), TYPE_E_INVDATAREAD) << w.says;
        EXPECT_EQ(problem, w.says);
    }
}

TEST(TypeLibraryLoading, TheTlbBesideAModuleReplacesTheLastExtensionOfItsFileName) {
    // Only a dot in the file name starts an extension: the one in the folder v1.2 does not count,
    // so .tlb is appended there. Of two extensions the last is replaced, as .so.1 becomes .so.tlb.
    const std::pair<std::string, std::string> cases[] = {
        {"/opt/lib/demo.so", "/opt/lib/demo.tlb"},
        {"/opt/lib/libdemo.so.1", "/opt/lib/libdemo.so.tlb"},
        {"/opt/v1.2/module", "/opt/v1.2/module.tlb"},
        {"module", "module.tlb"},
    };
    for (const auto& [module, tlb] : cases) EXPECT_EQ(TqTypeLibPathBeside(module), tlb);
}

TEST(TypeLibraryLoading, AModulesLibraryComesFromItsFileElseFromTheTlbBesideIt) {
    CTempFolder folder;
    // A shared library with no resources, where the test may put files beside it.
    const std::string module = folder.File("libplain.so.1");
    const std::string tlb = folder.File("libplain.so.tlb");
    std::filesystem::copy_file(TQ_PLAIN_LIBRARY_PATH, module);

    TqTypeLibraryAttributes read;
    std::string loadedFrom, message;
    // Both places are tried before this fails, and the message gives the reason for each, the
    // module first.
    EXPECT_EQ(TqLoadModuleTypeLib(module, &read, &loadedFrom, &message), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(message, "type library " + module + ": a shared library without a type library; " +
                           "type library " + tlb + ": No such file or directory");

    ASSERT_TRUE(WriteFile(tlb, kDemoImage));
    ASSERT_EQ(TqLoadModuleTypeLib(module, &read, &loadedFrom, &message), S_OK) << message;
    EXPECT_EQ(loadedFrom, tlb);
    EXPECT_EQ(read, DemoAttributes());

    ASSERT_TRUE(WriteFile(tlb, "TarquenTypeLibrary 1\nname=X\n"));
    // A .tlb that exists but cannot be read decides the result, which is no longer
    // TYPE_E_CANTLOADLIBRARY.
    EXPECT_EQ(TqLoadModuleTypeLib(module, &read, &loadedFrom, &message), TYPE_E_INVDATAREAD);
    EXPECT_THAT(message, HasSubstr("type library " + tlb + ": it lacks libid"));
    // This text lacks the header line too, yet the size is what gets reported.
    ASSERT_TRUE(WriteFile(tlb, std::string(100000, 'x')));
    EXPECT_EQ(TqLoadTypeLib(tlb, &read, &message), TYPE_E_INVDATAREAD);
    EXPECT_EQ(message, "type library " + tlb + ": larger than a type library image can be");
    EXPECT_EQ(TqLoadTypeLib(folder.Path(), &read, &message), TYPE_E_CANTLOADLIBRARY);
    EXPECT_EQ(message, "type library " + folder.Path() + ": Is a directory");
}

}  // namespace
