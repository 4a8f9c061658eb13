// Test helpers for the registry: a database of its own per test, and a
// whole class registration to write and to check from several writers.
#ifndef TARQUEN_TESTS_PLATFORM_REGISTRY_FIXTURE_H
#define TARQUEN_TESTS_PLATFORM_REGISTRY_FIXTURE_H

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_folder.h"
#include "tarquen/platform/registry.h"

class RegistryTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_FALSE(m_folder.Path().empty());
        m_path = m_folder.File("registry.db");
    }

    // Opens registry on this test's database for writing (made when missing).
    void OpenForWriting(CTqRegistry& registry) {
        ASSERT_EQ(registry.Open(m_path, CTqRegistry::Access::kWrite), S_OK) << registry.Message();
    }

    CTempFolder m_folder;
    std::string m_path;
};

// The data of a value, or "<missing>" when there is no such key or value.
std::string ValueOf(CTqRegistry& registry, std::string_view path, std::string_view name = "");

// Every key and value of the registry, one line each, keys in the order of
// EnumKeys from the root down, each before its subkeys: "KEY = DATA" for a
// default value, "KEY [NAME] = DATA" for a named one, and "KEY" alone for a
// key that has no values. Fails the test when the registry cannot be read.
std::vector<std::string> RegistryTree(CTqRegistry& registry);

// A module's registration, as a module writes it: the program identifiers
// made or updated, the class key removed and made anew. Every value that
// differs between writers carries marker, and the class key gets a subkey
// named after it, so that a mix of two registrations shows.
HRESULT WriteRegistration(CTqRegistryTransaction& registry, const std::string& marker);

// S_OK with *marker when the registration is whole and from one writer,
// S_FALSE when there is none at all, E_FAIL with *problem otherwise.
HRESULT ReadRegistration(CTqRegistryTransaction& registry, std::string* marker,
                         std::string* problem);

#endif
