/*
 * Gives each module test a loaded module and a registry file of its own in a temporary folder.
 * SetUp sets the registry path before it loads the module, and TearDown takes the path away from
 * that file again. Tree and Write open the file directly and not through the module, so a test can
 * prepare or check the registry independently of the code under test. RegistrationEntries is the
 * expected side of such a check.
 */
#include "module/module_fixture.h"

#include "platform/registry_fixture.h"
#include "tarquen/tq_listener_object.h"

void ModuleTest::SetUp() {
    // A fatal failure in SetUp keeps gtest from running the test body, so no test goes on without
    // its folder or its module.
    ASSERT_FALSE(m_folder.Path().empty());
    m_registryPath = m_folder.File("registry.db");
    TqSetRegistryPath(m_registryPath);
    std::string message;
    ASSERT_EQ(m_module.Load(kModulePath, &message), S_OK) << message;
}

void ModuleTest::TearDown() {
    TqSetRegistryPath("");
}

Ref<IClassFactory> ModuleTest::ClassObject() {
    void* factory = nullptr;
    // EXPECT, since ASSERT cannot be used in a function that returns a value. The reference
    // obtained passes to the Ref.
    EXPECT_EQ(m_module.GetClassObject(CLSID_TqListener, IID_IClassFactory, &factory), S_OK);
    return Ref<IClassFactory>(static_cast<IClassFactory*>(factory));
}

std::vector<std::string> ModuleTest::Tree() {
    CTqRegistry registry;
    EXPECT_EQ(registry.Open(m_registryPath, CTqRegistry::Access::kRead), S_OK)
        << registry.Message();
    return RegistryTree(registry);
}

void ModuleTest::Write(const CTqRegistry::Body& body) {
    CTqRegistry registry;
    ASSERT_EQ(registry.Open(m_registryPath, CTqRegistry::Access::kWrite), S_OK)
        << registry.Message();
    ASSERT_EQ(registry.Write(body), S_OK) << registry.Message();
}

std::vector<std::string> RegistrationEntries(const std::string& modulePath) {
    // Keeps the slash: /a/b/lib.so gives /a/b/. Without a slash, rfind returns npos, npos + 1
    // wraps to 0 and the folder is empty.
    const std::string folder = modulePath.substr(0, modulePath.rfind('/') + 1);
    // Spelled out and not formatted from CLSID_TqListener, so a changed identifier has to be
    // changed here and in the kClassKey of module_registration_test.cc as well.
    const std::string classKey = "CLSID\\{5543FB00-3473-41C4-93FC-967964E5CED1}";
    const std::string libraryKey = "TypeLib\\{429AE3EA-72ED-4544-872C-0A686908E11F}";
    // The tests compare in order, so a new entry has to stand where RegistryTree lists it. A line
    // without = is a key that has no value.
    return {
        "CLSID",
        classKey + " = TqListener Class",
        classKey + "\\InprocServer32 = " + modulePath,
        classKey + "\\InprocServer32 [ThreadingModel] = Free",
        classKey + "\\ProgID = TarquenListener.TqListener.1",
        classKey + "\\Programmable",
        classKey + "\\TypeLib = {429AE3EA-72ED-4544-872C-0A686908E11F}",
        classKey + "\\VersionIndependentProgID = TarquenListener.TqListener",
        "TarquenListener.TqListener = TqListener Class",
        "TarquenListener.TqListener\\CLSID = {5543FB00-3473-41C4-93FC-967964E5CED1}",
        "TarquenListener.TqListener\\CurVer = TarquenListener.TqListener.1",
        "TarquenListener.TqListener.1 = TqListener Class",
        "TarquenListener.TqListener.1\\CLSID = {5543FB00-3473-41C4-93FC-967964E5CED1}",
        "TypeLib",
        libraryKey,
        libraryKey + "\\1.0 = TarquenListener 1.0 Type Library",
        libraryKey + "\\1.0\\0",
        libraryKey + "\\1.0\\0\\win32 = " + modulePath,
        libraryKey + "\\1.0\\HELPDIR = " + folder,
    };
}
