#include "tarquen/platform/server_module.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "support/temp_folder.h"

namespace {

using ::testing::HasSubstr;

const std::string kFakeModule = TQ_FAKE_MODULE_PATH;
const std::string kPlainLibrary = TQ_PLAIN_LIBRARY_PATH;

TEST(ServerModule, LoadsAModuleAndRefusesWhatIsNotOne) {
    CTempFolder folder;
    const std::string text = folder.File("notes.so");
    const std::string empty = folder.File("empty.so");
    ASSERT_TRUE(WriteFile(text, "not a library\n") && WriteFile(empty, ""));
    struct Case {
        std::string path;
        HRESULT result;
        std::string says;
    };
    const Case cases[] = {
        {kFakeModule, S_OK, ""},
        {folder.File("missing.so"), CO_E_DLLNOTFOUND,
         "there is no file " + folder.File("missing.so")},
        {text, CO_E_ERRORINDLL, text + " is not a shared library that can be loaded ("},
        {empty, CO_E_ERRORINDLL, empty + " is not a shared library that can be loaded ("},
        {folder.Path(), CO_E_ERRORINDLL, folder.Path() + " is not a shared library"},
        // It depends on the fake module, whose entry points a plain lookup
        // in it would find.
        {kPlainLibrary, CO_E_NOENTRYPOINT,
         kPlainLibrary + " is a shared library but not a server module: it does not export "
                         "DllGetClassObject"},
        // Found in the library folders by a plain dlopen; here a file of the
        // current folder, which has none.
        {"libc.so.6", CO_E_DLLNOTFOUND, "there is no file libc.so.6"},
    };
    for (const Case& c : cases) {
        CTqServerModule module;
        std::string message;
        EXPECT_EQ(module.Load(c.path, &message), c.result) << c.path << ": " << message;
        EXPECT_EQ(module.IsLoaded(), c.result == S_OK) << c.path;
        EXPECT_EQ(module.Path(), c.result == S_OK ? c.path : "") << c.path;
        EXPECT_THAT(message, HasSubstr(c.says)) << c.path;
    }
}

TEST(ServerModule, CallsTheEntryPointsOfTheModule) {
    CTqServerModule module;
    std::string message;
    ASSERT_EQ(module.Load(kFakeModule, &message), S_OK) << message;
    void* object = &message;
    EXPECT_EQ(module.GetClassObject(GUID_NULL, IID_IUnknown, &object), CLASS_E_CLASSNOTAVAILABLE);
    EXPECT_EQ(object, nullptr);
    EXPECT_EQ(module.CanUnloadNow(), S_OK);
    EXPECT_EQ(module.RegisterServer(), E_NOTIMPL);
    EXPECT_EQ(module.UnregisterServer(), E_NOTIMPL);
    // Loading anew lets the old module go; a failed load leaves none.
    EXPECT_EQ(module.Load(kPlainLibrary, &message), CO_E_NOENTRYPOINT);
    EXPECT_FALSE(module.IsLoaded());
}

}  // namespace
