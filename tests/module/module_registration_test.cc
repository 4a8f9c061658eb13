// DllRegisterServer and DllUnregisterServer of the module, and the
// resources its registration is made of.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include "module/module_fixture.h"
#include "support/forked_child.h"
#include "tarquen/platform/error_info.h"
#include "tarquen/platform/module_resources.h"
#include "tarquen/platform/type_library_file.h"
#include "tarquen/tq_listener_object.h"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;

const std::string kClassKey = "CLSID\\{5543FB00-3473-41C4-93FC-967964E5CED1}";

TEST_F(ModuleTest, RegistrationWritesExactlyTheClassAndItsTypeLibrary) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK) << TqTakeErrorDescription();
    EXPECT_EQ(TqTakeErrorDescription(), "");
    // Compares the whole registry, so an entry too many fails as surely as a missing one.
    EXPECT_THAT(Tree(), ElementsAreArray(RegistrationEntries(kModulePath)));
}

TEST_F(ModuleTest, RegisteringAgainMakesTheClassKeyAnew) {
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    // Leaves three kinds of leftovers: a stray subkey, a named value on a key that registration
    // writes, and a subkey below such a key. Overwriting the known entries would keep all three,
    // so an exact tree afterwards shows that the class key was removed and rebuilt.
    Write([](CTqRegistryTransaction& t) {
        HRESULT result = t.CreateKey(kClassKey + "\\Stale");
        // Each step runs if the one before succeeded, and the result goes back to Write, which
        // fails the test on an error.
        if (SUCCEEDED(result)) result = t.SetValue(kClassKey + "\\Programmable", "old", "x");
        if (SUCCEEDED(result)) result = t.CreateKey(kClassKey + "\\InprocServer32\\Old");
        return result;
    });
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    EXPECT_THAT(Tree(), ElementsAreArray(RegistrationEntries(kModulePath)));
}

TEST_F(ModuleTest, UnregistrationRemovesAllOfOursAndKeepsCLSID) {
    // Entries of others, one beside our class under CLSID and one at the top level, made before
    // registration so that removal has something to spare.
    Write([](CTqRegistryTransaction& t) {
        HRESULT result = t.CreateKey("CLSID\\{00000000-0000-0000-0000-000000000001}");
        if (SUCCEEDED(result)) result = t.CreateKey("Other.Thing");
        return result;
    });
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    EXPECT_EQ(TqTakeErrorDescription(), "");
    // TypeLib, as CLSID, is shared by every registered library.
    EXPECT_THAT(Tree(), ElementsAre("CLSID", "CLSID\\{00000000-0000-0000-0000-000000000001}",
                                    "Other.Thing", "TypeLib"));
    // Nothing of ours is left by now. Removing it again still succeeds and reports no error.
    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    EXPECT_EQ(TqTakeErrorDescription(), "");
}

TEST_F(ModuleTest, UnregisteringWithoutARegistryMakesNone) {
    EXPECT_EQ(m_module.UnregisterServer(), S_OK);
    EXPECT_EQ(TqTakeErrorDescription(), "");
    // access returns 0 for a file that exists, so any other result shows that unregistering did
    // not create one.
    EXPECT_NE(access(m_registryPath.c_str(), F_OK), 0);
}

TEST_F(ModuleTest, ARegistryThatCannotBeWrittenFailsRegistrationWithWhatIsWrong) {
    struct Case {
        const char* what;
        std::string path;
        std::string content;  // of a file made there; none for a folder
        HRESULT result;
    };
    // Each path fails in its own way: the first is a folder where a file is needed, the second a
    // file whose content is no database.
    const Case cases[] = {
        {"a folder", m_folder.Path(), "", REG_E_ACCESS_DENIED},
        {"not a database", m_folder.File("notes.db"), "some notes, not a database\n",
         REG_E_CORRUPT},
    };
    for (const Case& c : cases) {
        if (!c.content.empty()) {
            ASSERT_TRUE(WriteFile(c.path, c.content));
        }
        // Replaces the path that SetUp chose; TearDown resets it after the last case.
        TqSetRegistryPath(c.path);
        char code[16];
        // The ending that the error text must have. It is 13 characters for any 32-bit result, a
        // space, the parentheses, 0x and eight digits, so it fits the buffer with its terminator.
        std::snprintf(code, sizeof code, " (0x%08X)", unsigned(c.result));
        EXPECT_EQ(m_module.RegisterServer(), c.result) << c.what;
        std::string told = TqTakeErrorDescription();
        EXPECT_THAT(told, HasSubstr(c.path)) << c.what;
        EXPECT_THAT(told, EndsWith(code)) << c.what;
        // Unregistration succeeds whatever happened, and tells it the same way.
        EXPECT_EQ(m_module.UnregisterServer(), S_OK) << c.what;
        told = TqTakeErrorDescription();
        EXPECT_THAT(told, HasSubstr(c.path)) << c.what;
        EXPECT_THAT(told, EndsWith(code)) << c.what;
    }
}

TEST_F(ModuleTest, ARegistryLockedByAnotherProcessFailsRegistrationAfterTheTimeOut) {
    // Signals from inside the transaction body and stays there, so the other process holds the
    // write lock by the time AwaitSignal returns. The 30 seconds bound how long it waits for its
    // release, and registration has to give up sooner than that to meet the lock for its whole
    // wait.
    CForkedChild holder([this](CForkedChild& self) {
        CTqRegistry registry;
        if (FAILED(registry.Open(m_registryPath, CTqRegistry::Access::kWrite))) return 1;
        registry.Write([&](CTqRegistryTransaction&) {
            self.Signal();
            self.AwaitRelease(30s);
            return S_OK;
        });
        return 0;
    });
    ASSERT_TRUE(holder.AwaitSignal());
    EXPECT_EQ(m_module.RegisterServer(), REG_E_LOCKED);
    EXPECT_THAT(TqTakeErrorDescription(),
                HasSubstr(m_registryPath + ": cannot begin a transaction: "
                                           "locked by another connection"));
    holder.Release();
    // The holder has to be gone before Tree opens the registry. Its own transaction wrote nothing,
    // so any entry found there would come from the failed registration.
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_THAT(Tree(), ElementsAre());  // nothing of a half registration
}

TEST_F(ModuleTest, TwoProcessesRegisteringAtOnceLeaveAWholeRegistration) {
    constexpr int kRegistrations = 10;
    // Runs in each child on the module that was loaded before the fork. The exit code tells the
    // parent what happened: 2 when the release did not come, 1 when a registration failed, 0 when
    // all ten succeeded.
    auto registering = [this](CForkedChild& self) {
        if (!self.AwaitRelease()) return 2;
        for (int i = 0; i < kRegistrations; ++i) {
            if (m_module.RegisterServer() != S_OK) {
                // A gtest failure recorded in a child would not reach the parent, so the reason
                // goes to stderr.
                std::fprintf(stderr, "%s\n", TqTakeErrorDescription().c_str());
                return 1;
            }
        }
        return 0;
    };
    // Both children exist and wait before either is released, so that their registrations overlap.
    CForkedChild first(registering), second(registering);
    first.Release();
    second.Release();
    EXPECT_EQ(first.Wait(60s), 0);
    EXPECT_EQ(second.Wait(60s), 0);
    // Each of the twenty registrations rebuilds the class key, and the outcome has to equal that
    // of a single one.
    EXPECT_THAT(Tree(), ElementsAreArray(RegistrationEntries(kModulePath)));
}

TEST_F(ModuleTest, TheModuleCarriesItsRegistrationAsResources) {
    struct Case {
        const char* type;
        std::uint32_t id;
        bool whole;  // data is the whole resource, or else a line of it
        std::string data;
    };
    // The registry script is checked by one line and the others in full. That line still holds
    // %Module%, in the place where the registry ends up with the module's path.
    const Case cases[] = {
        {kTqResourceString, 100, true, "TarquenListener"},
        {kTqResourceVersion, 1, true,
         "FileVersion=1.0.0.1\nProductVersion=1.0.0.1\nFileDescription=TarquenListener Module\n"
         "ProductName=TarquenListener Module\nInternalName=TarquenListener\n"
         "OriginalFilename=libTarquenListener.so.1\n"},
        {kTqResourceRegistry, 101, false,
         "create 'CLSID\\{5543FB00-3473-41C4-93FC-967964E5CED1}\\InprocServer32' = '%Module%'\n"},
    };
    for (const Case& c : cases) {
        std::string data, message;
        ASSERT_EQ(TqReadModuleResource(kModulePath, c.type, c.id, &data, &message), S_OK)
            << message;
        if (c.whole) {
            EXPECT_EQ(data, c.data);
        } else {
            EXPECT_THAT(data, HasSubstr(c.data));
        }
    }
    std::string data, message;
    // The number 101 exists, but as a registry script. The lookup has to match type and number
    // together.
    EXPECT_EQ(TqReadModuleResource(kModulePath, kTqResourceString, 101, &data, &message),
              RESOURCE_E_NOT_FOUND);
    EXPECT_EQ(message, kModulePath + " has no resource STRING 101");

    TqTypeLibraryAttributes library;
    // Reads the type library from the module's own file. Its attributes reappear in the registered
    // keys: version 1 and 0 as 1.0, locale 0 as the subkey 0, SYS_WIN32 as win32, and the help
    // string as the value of the 1.0 key.
    ASSERT_EQ(TqLoadTypeLib(kModulePath, &library, &message), S_OK) << message;
    EXPECT_EQ(library.name, "TARQUENLISTENER3Lib");
    EXPECT_EQ(library.libid, LIBID_TARQUENLISTENER3Lib);
    EXPECT_EQ(library.helpString, "TarquenListener 1.0 Type Library");
    EXPECT_EQ(library.majorVersion, 1);
    EXPECT_EQ(library.minorVersion, 0);
    EXPECT_EQ(library.locale, 0u);
    EXPECT_EQ(library.platform, SYS_WIN32);
}

}  // namespace
