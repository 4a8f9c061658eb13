/*
 * Registers two versions of one type library, removes them one after the other, and compares the
 * registry tree along the way. Every step is a separate write to the same registry and starts from
 * the keys the last one left, so their order matters.
 */
#include "tarquen/platform/type_library_registration.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "registry_fixture.h"

namespace {

using ::testing::ElementsAre;

// The libid is the same for each version, which puts them all under one key; the help string tells
// them apart.
TqTypeLibraryAttributes Library(std::uint16_t major, std::uint16_t minor) {
    TqTypeLibraryAttributes library;
    library.name = "DemoLib";
    library.libid = {0x6E2A1B90, 0x1F4D, 0x4C7B, {0x8E, 0x35, 0x0A, 0x9D, 0x2C, 0x4B, 0x6E, 0x17}};
    library.helpString = "Demo " + std::to_string(major) + "." + std::to_string(minor);
    library.majorVersion = major;
    library.minorVersion = minor;
    library.locale = 0x409;
    return library;
}

TEST_F(RegistryTest, ATypeLibraryIsRegisteredPerVersionAndRemovedWithItsLastVersion) {
    CTqRegistry registry;
    OpenForWriting(registry);
    auto write = [&](const CTqRegistry::Body& body) {
        ASSERT_EQ(registry.Write(body), S_OK) << registry.Message();
    };
    // Both versions go into one transaction, the second only if the first succeeded.
    write([](CTqRegistryTransaction& t) {
        HRESULT result = TqRegisterTypeLib(t, Library(1, 0), "/opt/demo/demo.so", "/opt/demo/");
        if (SUCCEEDED(result)) {
            result = TqRegisterTypeLib(t, Library(2, 10), "/opt/demo2/demo.tlb", "/opt/demo2/");
        }
        return result;
    });
    const std::string key = "TypeLib\\{6E2A1B90-1F4D-4C7B-8E35-0A9D2C4B6E17}";
    // The minor version is decimal, 10 giving 2.10, but the locale 0x409 is written in hex.
    EXPECT_THAT(RegistryTree(registry),
                ElementsAre("TypeLib", key,  //
                            key + "\\1.0 = Demo 1.0", key + "\\1.0\\409",
                            key + "\\1.0\\409\\win32 = /opt/demo/demo.so",
                            key + "\\1.0\\HELPDIR = /opt/demo/",  //
                            key + "\\2.10 = Demo 2.10", key + "\\2.10\\409",
                            key + "\\2.10\\409\\win32 = /opt/demo2/demo.tlb",
                            key + "\\2.10\\HELPDIR = /opt/demo2/"));

    write([](CTqRegistryTransaction& t) { return TqUnregisterTypeLib(t, Library(1, 0)); });
    // TypeLib, the library's key and the four keys of version 2.10 remain.
    EXPECT_EQ(RegistryTree(registry).size(), 6u);
    EXPECT_EQ(RegistryTree(registry)[2], key + "\\2.10 = Demo 2.10");

    // The last version takes the library's key with it; TypeLib is shared.
    write([](CTqRegistryTransaction& t) { return TqUnregisterTypeLib(t, Library(2, 10)); });
    EXPECT_THAT(RegistryTree(registry), ElementsAre("TypeLib"));
    // Removing a version that is already gone still has to return S_OK.
    write([](CTqRegistryTransaction& t) { return TqUnregisterTypeLib(t, Library(2, 10)); });
}

}  // namespace
