/*
 * Checks the lookups between program identifiers and class identifiers, and the list of registered
 * classes, against a registry database of the fixture's own. Each test points the lookups at that
 * database, fills it in one write through Register, and then reads it back through the public
 * functions. A test that skips Register sees the state where no database exists. The tests add
 * their own keys to the common ones by passing a function that runs inside the same write.
 */
#include "tarquen/platform/class_registry.h"

#include <gtest/gtest.h>

#include "registry_fixture.h"
#include "tarquen/platform/registry.h"

namespace {

constexpr CLSID kClass = {
    0x5543FB00, 0x3473, 0x41C4, {0x93, 0xFC, 0x96, 0x79, 0x64, 0xE5, 0xCE, 0xD1}};
constexpr const char* kClassKey = "CLSID\\{5543FB00-3473-41C4-93FC-967964E5CED1}";

class ClassRegistryTest : public RegistryTest {
  protected:
    void SetUp() override {
        RegistryTest::SetUp();
        // The lookup functions take no path, so this setting is what makes them read the fixture's
        // database.
        TqSetRegistryPath(m_path);
    }
    void TearDown() override { TqSetRegistryPath(""); }

    // Writes the keys a registration of kClass writes, plus those of body.
    void Register(const CTqRegistry::Body& more = nullptr) {
        CTqRegistry registry;
        OpenForWriting(registry);
        HRESULT result = registry.Write([&](CTqRegistryTransaction& keys) {
            // The two CLSID values differ in letter case on purpose: both have to be read as
            // kClass.
            const struct {
                std::string key;
                const char* value;
            } entries[] = {
                {"Orders.Server.1\\CLSID", "{5543fb00-3473-41c4-93fc-967964e5ced1}"},
                {"Orders.Server\\CLSID", "{5543FB00-3473-41C4-93FC-967964E5CED1}"},
                {"Orders.Server\\CurVer", "Orders.Server.1"},
                {std::string(kClassKey) + "\\ProgID", "Orders.Server.1"},
            };
            // Each key is created before its default value, the one with the empty name, is set.
            // The first failure leaves the function, so no later entry is attempted.
            for (const auto& entry : entries) {
                HRESULT made = keys.CreateKey(entry.key);
                if (FAILED(made)) return made;
                HRESULT set = keys.SetValue(entry.key, "", entry.value);
                if (FAILED(set)) return set;
            }
            // The extra keys come last, so they can replace a value written above, as the test of
            // the current version does with CurVer.
            return more ? more(keys) : S_OK;
        });
        // A failed assertion here leaves only this helper; the calling test still runs on.
        ASSERT_EQ(result, S_OK) << registry.Message();
    }
};

TEST_F(ClassRegistryTest, ProgramIdentifiersLeadToTheClassAndBack) {
    Register([](CTqRegistryTransaction& keys) {
        keys.CreateKey("Broken.Server\\CLSID");
        return keys.SetValue("Broken.Server\\CLSID", "", "not a guid");
    });
    struct Case {
        const char* progId;
        HRESULT result;
    };
    // Broken.Server has a CLSID value that cannot be parsed, so it is corrupt rather than not
    // found. The last entry names a key that does exist, but a path with a backslash is refused as
    // an identifier.
    const Case cases[] = {
        {"Orders.Server.1", S_OK},
        {"orders.server", S_OK},  // version-independent, through CurVer; any case
        {"No.Such.Server", REG_E_NOT_FOUND},
        {"Broken.Server", REG_E_CORRUPT},
        {"", E_INVALIDARG},
        {"CLSID\\{5543FB00-3473-41C4-93FC-967964E5CED1}", E_INVALIDARG},
    };
    for (const Case& c : cases) {
        // Starting from GUID_NULL for each case lets the comparison below show that a failed
        // lookup did not produce kClass.
        CLSID found = GUID_NULL;
        std::string message;
        EXPECT_EQ(CLSIDFromProgID(c.progId, &found, &message), c.result) << c.progId;
        EXPECT_EQ(found == kClass, c.result == S_OK) << c.progId;
        if (c.result == REG_E_CORRUPT) {
            // A corrupt entry has to be traced to its database, so the message must contain the
            // path.
            EXPECT_NE(message.find(m_path), std::string::npos) << message;
        }
    }

    std::string progId, message;
    EXPECT_EQ(ProgIDFromCLSID(kClass, &progId, &message), S_OK) << message;
    EXPECT_EQ(progId, "Orders.Server.1");
    EXPECT_EQ(ProgIDFromCLSID(GUID_NULL, &progId, &message), REG_E_NOT_FOUND);
}

TEST_F(ClassRegistryTest, AVersionIndependentIdentifierFollowsItsCurrentVersion) {
    Register([](CTqRegistryTransaction& keys) {
        // A newer version is current; the old CLSID value beside CurVer is stale.
        keys.CreateKey("Orders.Server.2\\CLSID");
        keys.SetValue("Orders.Server.2\\CLSID", "", "{00000000-0000-0000-0000-000000000002}");
        // This replaces the Orders.Server.1 that Register wrote. The lookup now goes from
        // Orders.Server through CurVer to Orders.Server.2 and its CLSID ending in 2, although
        // Orders.Server\CLSID still holds kClass.
        return keys.SetValue("Orders.Server\\CurVer", "", "Orders.Server.2");
    });
    CLSID found = GUID_NULL;
    std::string message;
    ASSERT_EQ(CLSIDFromProgID("Orders.Server", &found, &message), S_OK) << message;
    EXPECT_EQ(found.data1, 0u);
    EXPECT_EQ(found.data4[7], 2);
}

TEST_F(ClassRegistryTest, TheRegisteredClassesAreListedWithTheirModules) {
    std::vector<TqRegisteredClass> classes;
    std::string message;
    // Nothing has been registered yet: a missing database is an error, not an empty list.
    EXPECT_EQ(TqListRegisteredClasses(&classes, &message), REG_E_DATABASE_MISSING);
    EXPECT_NE(message.find(m_path), std::string::npos) << message;

    Register([](CTqRegistryTransaction& keys) {
        keys.CreateKey("CLSID\\not a class");
        keys.CreateKey("CLSID\\{00000000-0000-0000-0000-000000000001}");  // nothing else
        keys.CreateKey(std::string(kClassKey) + "\\InprocServer32");
        return keys.SetValue(std::string(kClassKey) + "\\InprocServer32", "", "/opt/orders.so");
    });
    ASSERT_EQ(TqListRegisteredClasses(&classes, &message), S_OK) << message;
    // Of the three keys under CLSID, the one that is no GUID is skipped. The one ending in 1
    // counts although it has neither a program identifier nor a module.
    ASSERT_EQ(classes.size(), 2u);
    // This class comes first although its key was created after that of kClass.
    EXPECT_EQ(classes[0].clsid.data4[7], 1);
    EXPECT_EQ(classes[0].progId, "");
    EXPECT_EQ(classes[0].modulePath, "");
    EXPECT_EQ(classes[1].clsid, kClass);
    EXPECT_EQ(classes[1].progId, "Orders.Server.1");
    EXPECT_EQ(classes[1].modulePath, "/opt/orders.so");
}

TEST_F(ClassRegistryTest, AMissingDatabaseIsReportedWithItsPath) {
    CLSID found = GUID_NULL;
    std::string message;
    EXPECT_EQ(CLSIDFromProgID("Orders.Server", &found, &message), REG_E_DATABASE_MISSING);
    EXPECT_NE(message.find(m_path), std::string::npos) << message;
}

}  // namespace
