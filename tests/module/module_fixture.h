// What the tests of the module share: the module loaded from its file as a
// host loads it, a registry of the test's own, counted references, and the
// registry's whole contents as the module's registration leaves them.
#ifndef TARQUEN_TESTS_MODULE_MODULE_FIXTURE_H
#define TARQUEN_TESTS_MODULE_MODULE_FIXTURE_H

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tarquen/platform/class_factory.h"
#include "tarquen/platform/registry.h"
#include "tarquen/platform/server_module.h"

// The module's file, as the build made it.
const std::string kModulePath = TQ_MODULE_PATH;

struct ReleaseReference {
    void operator()(IUnknown* object) const { object->Release(); }
};
template <class Interface>
using Ref = std::unique_ptr<Interface, ReleaseReference>;

class ModuleTest : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The module's class object of TqListener; the test fails without one.
    Ref<IClassFactory> ClassObject();

    // The registry's keys and values, as RegistryTree (registry_fixture.h)
    // gives them.
    std::vector<std::string> Tree();

    // Writes body into the test's registry in one write transaction.
    void Write(const CTqRegistry::Body& body);

    CTempFolder m_folder;
    std::string m_registryPath;  // the test's registry, which TqRegistryPath() names
    CTqServerModule m_module;
};

// What a registration of the module at modulePath writes, in the order of
// RegistryTree: the class, its program identifiers and its type library.
std::vector<std::string> RegistrationEntries(const std::string& modulePath);

#endif
