// Creating TqListener objects through the registry, as hosts do, and what
// creation gives for registrations that lead nowhere.
#include "tarquen/platform/object_creation.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "module/module_fixture.h"
#include "tarquen/tq_listener_object.h"

namespace {

using ::testing::HasSubstr;

// Three names, the last one written all in lower case, and then the class identity itself must
// each give an object that passes the same check. The lambda returns void, as the ASSERT macros
// require, and a failure in it ends only the lambda, so the remaining names are still tried.
TEST_F(ModuleTest, HostsCreateTheObjectByProgramIdentifierOrClassIdentity) {
    // Registration comes first because both ways of creating the object look it up in the
    // registry.
    ASSERT_EQ(m_module.RegisterServer(), S_OK);
    auto check = [](HRESULT result, void* object, const std::string& message) {
        ASSERT_EQ(result, S_OK) << message;
        ASSERT_NE(object, nullptr);
        // The out pointer is untyped, so the cast must name the interface that was asked for with
        // IID_ITqListener.
        Ref<ITqListener> listener(static_cast<ITqListener*>(object));
        std::int32_t port = 0;
        // Writing the port and reading it back shows that a working object stands behind the
        // pointer, not just a non-null value.
        EXPECT_EQ(listener->put_DefaultPort(5994), S_OK);
        EXPECT_EQ(listener->get_DefaultPort(&port), S_OK);
        EXPECT_EQ(port, 5994);
    };
    for (const char* name :
         {kTqListenerProgId, kTqListenerVersionProgId, "tarquenlistener.tqlistener"}) {
        SCOPED_TRACE(name);
        void* object = nullptr;
        std::string message;
        HRESULT result = TqCreateInstanceByName(name, nullptr, IID_ITqListener, &object, &message);
        check(result, object, message);
    }
    void* object = nullptr;
    std::string message;
    HRESULT result =
        CoCreateInstance(CLSID_TqListener, nullptr, IID_ITqListener, &object, &message);
    check(result, object, message);
    // The class has just been created with success, so E_POINTER here comes from the null out
    // pointer alone.
    EXPECT_EQ(CoCreateInstance(CLSID_TqListener, nullptr, IID_ITqListener, nullptr, &message),
              E_POINTER);
}

// The cases follow the look-up from name to class to module and break it one step later each time,
// so each expects another result or message.
TEST_F(ModuleTest, ARegistrationThatLeadsNowhereFailsCreationWithWhatIsWrong) {
    const std::string missing = m_folder.File("missing.so");
    const std::string notes = m_folder.File("notes.so");
    // notes.so has to exist with text in it, while missing.so is never written; that separates
    // CO_E_ERRORINDLL from CO_E_DLLNOTFOUND.
    ASSERT_TRUE(WriteFile(notes, "not a shared library\n"));
    const std::string plain = TQ_PLAIN_LIBRARY_PATH;
    const std::string otherClass = "{00000000-0000-0000-0000-0000000000A1}";
    struct Case {
        const char* what;
        std::string classText;  // the CLSID of Bad.Thing, or "" for none
        std::string module;     // its InprocServer32, or "" for none
        HRESULT result;
        std::string says;
    };
    const Case cases[] = {
        {"no program identifier", "", "", REGDB_E_CLASSNOTREG,
         "Bad.Thing is not registered in " + m_registryPath},
        {"not a class identity", "{nonsense}", "", REG_E_CORRUPT,
         "the class identity of Bad.Thing in " + m_registryPath +
             " is \"{nonsense}\", not a braced GUID"},
        {"no module", otherClass, "", REGDB_E_CLASSNOTREG,
         "class " + otherClass + " is not registered in " + m_registryPath +
             ": it has no module (CLSID\\" + otherClass + "\\InprocServer32)"},
        {"a missing module", otherClass, missing, CO_E_DLLNOTFOUND,
         "the module of class " + otherClass + ": there is no file " + missing},
        {"a file that is no library", otherClass, notes, CO_E_ERRORINDLL,
         notes + " is not a shared library that can be loaded"},
        {"a library without the entry points", otherClass, plain, CO_E_NOENTRYPOINT,
         plain + " is a shared library but not a server module"},
        {"a module that does not serve the class", otherClass, kModulePath,
         CLASS_E_CLASSNOTAVAILABLE,
         "the module " + kModulePath + " gives no class object of " + otherClass + " (0x80040111)"},
    };
    for (const Case& c : cases) {
        Write([&](CTqRegistryTransaction& t) {
            // Both trees go first, so that a case sees only its own keys and does not depend on
            // the one before it. The results are ignored, as there may be nothing to delete yet.
            t.DeleteTree("Bad.Thing");
            t.DeleteTree("CLSID");
            if (c.classText.empty()) return S_OK;
            HRESULT result = t.CreateKey("Bad.Thing\\CLSID");
            // Each step runs only if the one before succeeded, so the transaction returns the
            // first failure.
            if (SUCCEEDED(result)) result = t.SetValue("Bad.Thing\\CLSID", "", c.classText);
            std::string classKey = "CLSID\\" + c.classText;
            if (SUCCEEDED(result)) result = t.CreateKey(classKey);
            if (SUCCEEDED(result) && !c.module.empty()) {
                result = t.CreateKey(classKey + "\\InprocServer32");
                if (SUCCEEDED(result))
                    result = t.SetValue(classKey + "\\InprocServer32", "", c.module);
            }
            return result;
        });
        // The pointer starts at a non-null marker; finding it null afterwards proves that the
        // failed call cleared it.
        int marker = 0;
        void* object = &marker;
        std::string message;
        EXPECT_EQ(TqCreateInstanceByName("Bad.Thing", nullptr, IID_ITqListener, &object, &message),
                  c.result)
            << c.what << ": " << message;
        EXPECT_EQ(object, nullptr) << c.what;
        EXPECT_THAT(message, HasSubstr(c.says)) << c.what;

        CLSID clsid;
        // The texts "" and "{nonsense}" give no CLSID, so those two cases end here. The other five
        // must fail in the same way when the class is asked for directly.
        if (!TqGuidFromText(c.classText.c_str(), &clsid)) continue;
        // The call by name has set the pointer to null, so the marker is put back.
        object = &marker;
        EXPECT_EQ(CoGetClassObject(clsid, IID_IClassFactory, &object, &message), c.result)
            << c.what << ": " << message;
        EXPECT_EQ(object, nullptr) << c.what;
        EXPECT_THAT(message, HasSubstr(c.says)) << c.what;
    }
}

// Nothing is registered here, so no registry file exists. The names "" and "A\B" still give
// E_INVALIDARG, which means that a name is checked before the registry is opened.
TEST_F(ModuleTest, CreationWithoutARegistryNamesTheMissingFile) {
    struct Case {
        const char* progId;
        HRESULT result;
    };
    for (const Case& c : {Case{kTqListenerProgId, REG_E_DATABASE_MISSING}, Case{"", E_INVALIDARG},
                          Case{"A\\B", E_INVALIDARG}}) {
        void* object = nullptr;
        std::string message;
        EXPECT_EQ(TqCreateInstanceByName(c.progId, nullptr, IID_ITqListener, &object, &message),
                  c.result)
            << c.progId;
        if (c.result == REG_E_DATABASE_MISSING) {
            EXPECT_THAT(message, HasSubstr(m_registryPath));
        }
    }
}

}  // namespace
