/*
 * Checks the registry through real database files: keys and values, name comparison, path rules,
 * deletion, transactions and the choice of the database path. The registry tests open a connection
 * on the fixture's own file, change it inside a Write body and look at the result in a later Read,
 * so that what they see has been committed. The value a body returns decides whether its
 * transaction is kept, which is why many bodies check single calls with EXPECT_EQ and then return
 * S_OK. The path tests change the process environment instead, and their fixture puts it back.
 */
#include "tarquen/platform/registry.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <optional>
#include <stdexcept>

#include "registry_fixture.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using Access = CTqRegistry::Access;

// Makes a small tree in one transaction, reads it back by value and by enumeration, then deletes
// one value in a second transaction and checks that its neighbour stays.
TEST_F(RegistryTest, KeysAndValues) {
    CTqRegistry registry;
    OpenForWriting(registry);
    ASSERT_EQ(registry.Write([](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.CreateKey("CLSID\\{1}\\InprocServer32"), S_OK);  // with its parents
        EXPECT_EQ(t.CreateKey("CLSID\\{1}"), S_FALSE);
        EXPECT_EQ(t.CreateKey("CLSID\\{0}"), S_OK);
        EXPECT_EQ(t.SetValue("CLSID\\{1}", "", "Thing Class"), S_OK);
        EXPECT_EQ(t.SetValue("CLSID\\{1}\\InprocServer32", "", "/opt/first.so"), S_OK);
        // The second write to the same name replaces the first, so "/opt/thing.so" is what the
        // later reads expect.
        EXPECT_EQ(t.SetValue("CLSID\\{1}\\InprocServer32", "", "/opt/thing.so"), S_OK);
        EXPECT_EQ(t.SetValue("CLSID\\{1}\\InprocServer32", "ThreadingModel", "Free"), S_OK);
        EXPECT_EQ(t.SetValue("CLSID\\{1}\\InprocServer32", "Empty", ""), S_OK);
        // SetValue does not make a missing key. Its failure does not undo the calls before it
        // either, because the body still returns S_OK.
        EXPECT_EQ(t.SetValue("CLSID\\{2}", "", "no key"), REG_E_NOT_FOUND);
        return S_OK;
    }),
              S_OK)
        << registry.Message();

    EXPECT_EQ(ValueOf(registry, "CLSID\\{1}"), "Thing Class");
    EXPECT_EQ(ValueOf(registry, "CLSID\\{1}\\InprocServer32"), "/opt/thing.so");
    // An empty value exists and reads as "", unlike the missing ones below, which give
    // "<missing>".
    EXPECT_EQ(ValueOf(registry, "CLSID\\{1}\\InprocServer32", "Empty"), "");
    EXPECT_EQ(ValueOf(registry, "CLSID\\{0}"), "<missing>");  // a key without a default value
    EXPECT_EQ(ValueOf(registry, "CLSID\\{2}"), "<missing>");

    registry.Read([](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.OpenKey(""), S_OK);  // the root
        EXPECT_EQ(t.OpenKey("CLSID\\{1}\\InprocServer32"), S_OK);
        EXPECT_EQ(t.OpenKey("CLSID\\{1}\\InprocServer"), REG_E_NOT_FOUND);
        std::vector<std::string> keys;
        EXPECT_EQ(t.EnumKeys("", &keys), S_OK);
        EXPECT_THAT(keys, ElementsAre("CLSID"));
        // The vector still holds "CLSID" from the call before, so the exact match below also shows
        // that EnumKeys replaces the contents and does not append.
        EXPECT_EQ(t.EnumKeys("CLSID", &keys), S_OK);
        // "{1}" was made before "{0}", so the order is that of the names and not of creation.
        EXPECT_THAT(keys, ElementsAre("{0}", "{1}"));
        EXPECT_EQ(t.EnumKeys("CLSID\\{1}\\InprocServer32", &keys), S_OK);
        EXPECT_THAT(keys, ElementsAre());
        EXPECT_EQ(t.EnumKeys("Missing", &keys), REG_E_NOT_FOUND);
        std::vector<TqRegistryValue> values;
        EXPECT_EQ(t.EnumValues("CLSID\\{1}\\InprocServer32", &values), S_OK);
        // The default value has the empty name and comes first. "Empty" was stored after
        // "ThreadingModel" but is listed before it.
        EXPECT_THAT(values,
                    ElementsAre(TqRegistryValue{"", "/opt/thing.so"}, TqRegistryValue{"Empty", ""},
                                TqRegistryValue{"ThreadingModel", "Free"}));
        return S_OK;
    });

    ASSERT_EQ(registry.Write([](CTqRegistryTransaction& t) {
        // Stored as "ThreadingModel" and deleted in lower case. The second deletion finds nothing
        // and gives S_FALSE, while a missing key is an error.
        EXPECT_EQ(t.DeleteValue("CLSID\\{1}\\InprocServer32", "threadingmodel"), S_OK);
        EXPECT_EQ(t.DeleteValue("CLSID\\{1}\\InprocServer32", "ThreadingModel"), S_FALSE);
        EXPECT_EQ(t.DeleteValue("CLSID\\{9}", ""), REG_E_NOT_FOUND);
        return S_OK;
    }),
              S_OK);
    EXPECT_EQ(ValueOf(registry, "CLSID\\{1}\\InprocServer32", "ThreadingModel"), "<missing>");
    EXPECT_EQ(ValueOf(registry, "CLSID\\{1}\\InprocServer32"), "/opt/thing.so");
}

// Reads a missing key, then a missing value in a key that exists, because both give
// REG_E_NOT_FOUND and only the message tells them apart.
TEST_F(RegistryTest, MissingKeysAndValuesAreNamedInTheMessage) {
    CTqRegistry registry;
    OpenForWriting(registry);
    registry.Write([](CTqRegistryTransaction& t) { return t.CreateKey("Demo.Thing"); });
    std::string data;
    EXPECT_EQ(registry.Read([&](CTqRegistryTransaction& t) {
        return t.GetValue("Demo.Thing\\CurVer", "", &data);
    }),
              REG_E_NOT_FOUND);
    EXPECT_EQ(registry.Message(),
              "registry database " + m_path + ": no key \"Demo.Thing\\CurVer\"");
    EXPECT_EQ(registry.Read([&](CTqRegistryTransaction& t) {
        return t.GetValue("Demo.Thing", "Version", &data);
    }),
              REG_E_NOT_FOUND);
    EXPECT_EQ(registry.Message(),
              "registry database " + m_path + ": no value \"Version\" in key \"Demo.Thing\"");
    EXPECT_EQ(registry.Read([](CTqRegistryTransaction& t) { return t.OpenKey("Demo.Thing"); }),
              S_OK);
    // A read that succeeds leaves no trace of the error message of the one before.
    EXPECT_EQ(registry.Message(), "");
}

// For each pair, stores a key and a value under one spelling and asks for them under the other.
// The pair must either meet in one key or stay two keys.
TEST_F(RegistryTest, NamesCompareWithoutRegardToCaseAndKeepTheirFirstSpelling) {
    struct Case {
        std::string stored, asked;
        bool same;
    };
    const Case cases[] = {
        {"InprocServer32", "INPROCSERVER32", true},
        {"{0b7d4e21-6c3a}", "{0B7D4E21-6C3A}", true},
        {"\xC3\x89mile", "\xC3\xA9MILE", true},  // É and é
        {"\xD0\x9A\xD0\xBB\xD1\x8E\xD1\x87", "\xD0\xBA\xD0\x9B\xD0\xAE\xD0\xA7", true},  // Ключ
        {"a", "b", false},
        {"stra\xC3\x9F"
         "e",
         "STRASSE", false},             // one character to one: ß stays itself
        {"bad\xFF", "bad\xFE", false},  // ill-formed bytes are compared as they are
        {"bad\xC3", "BAD\xC3", true},
        {"trailing", "trailing ", false},
    };
    CTqRegistry registry;
    OpenForWriting(registry);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.stored + " / " + c.asked);
        std::string path = "Cases\\" + c.stored;
        ASSERT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
            // Starts each pair from an empty folder. The result is not checked, since there is
            // nothing to delete for the first pair.
            t.DeleteTree("Cases");
            EXPECT_EQ(t.CreateKey(path), S_OK);
            EXPECT_EQ(t.SetValue(path, c.stored, "data"), S_OK);
            // CreateKey answers S_FALSE when the key is already there, so it tells whether the two
            // spellings are one name: "INPROCSERVER32" finds "InprocServer32", while "b" beside
            // "a" is made new.
            EXPECT_EQ(t.CreateKey("Cases\\" + c.asked), c.same ? S_FALSE : S_OK);
            return S_OK;
        }),
                  S_OK)
            << registry.Message();
        // The parent is spelled "cases" here and "CASES" below, so the comparison is also tried on
        // a part in the middle of a path and on the root's own subkeys.
        EXPECT_EQ(ValueOf(registry, "cases\\" + c.asked, c.asked), c.same ? "data" : "<missing>");
        std::vector<std::string> keys;
        registry.Read([&](CTqRegistryTransaction& t) { return t.EnumKeys("CASES", &keys); });
        if (c.same) {
            // Asking to create the second spelling has not renamed the key.
            EXPECT_THAT(keys, ElementsAre(c.stored));
        } else {
            EXPECT_EQ(keys.size(), 2u);
        }
    }
}

// Uses texts that mean something to SQL, to its patterns and parameters or to a file system, and
// bytes that are not UTF-8. Each serves as key name, value name and part of the data, and must
// come back byte for byte.
TEST_F(RegistryTest, HostileTextsAreStoredAsTheyAre) {
    std::string longName(10000, 'k');
    // Steps through the alphabet by seven: indexes 0 to 4 give a, h, o, v, c. The pattern repeats
    // after 26 letters, so a name cut short or shifted would not compare equal.
    for (std::size_t i = 0; i < longName.size(); ++i) longName[i] = char('a' + i * 7 % 26);
    const std::string texts[] = {
        "'; DROP TABLE registry_key; --",
        "Robert\"); DELETE FROM registry_value WHERE (\"1\" = \"1",
        "SELECT * FROM registry_key",
        "%",
        "_",
        "?1",
        "line\nbreak\ttab\r",
        "/etc/passwd",
        "..",
        "\xF0\x9F\x94\x91 key",
        "\xFF\xFE not UTF-8",
        longName,
    };
    CTqRegistry registry;
    OpenForWriting(registry);
    // A key outside "Hostile" that is read again after each text, to show that no text reached
    // beyond its own key.
    ASSERT_EQ(registry.Write([](CTqRegistryTransaction& t) {
        HRESULT result = t.CreateKey("Sentinel");
        return SUCCEEDED(result) ? t.SetValue("Sentinel", "", "kept") : result;
    }),
              S_OK);
    // The length is given because the literal holds a zero byte: 4 + 1 + 6 = 11. Without it the
    // string would end after "zero".
    const std::string data = std::string("zero\0inside", 11) + "'\"; DROP TABLE registry_value;";
    for (const std::string& text : texts) {
        // Shortens the trace, as one of the names is 10000 characters long.
        SCOPED_TRACE(text.substr(0, 40));
        std::string path = "Hostile\\" + text;
        ASSERT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
            HRESULT result = t.CreateKey(path);
            return SUCCEEDED(result) ? t.SetValue(path, text, data + text) : result;
        }),
                  S_OK)
            << registry.Message();
        EXPECT_EQ(ValueOf(registry, path, text), data + text);
        std::vector<std::string> keys;
        std::vector<TqRegistryValue> values;
        registry.Read([&](CTqRegistryTransaction& t) {
            EXPECT_EQ(t.EnumKeys("Hostile", &keys), S_OK);
            return t.EnumValues(path, &values);
        });
        // Exactly one key is expected, which holds because the folder is deleted at the end of
        // each round.
        EXPECT_THAT(keys, ElementsAre(text));
        EXPECT_THAT(values, ElementsAre(TqRegistryValue{text, data + text}));
        EXPECT_EQ(ValueOf(registry, "Sentinel"), "kept");
        registry.Write([](CTqRegistryTransaction& t) { return t.DeleteTree("Hostile"); });
    }
}

// Tries each bad path with six calls, so that the path rules hold for reading, writing and
// deleting alike.
TEST_F(RegistryTest, PathsAndNamesThatBreakTheRulesAreRefused) {
    // An empty part is what makes the first four invalid, at the start, at the end, in the middle
    // or on both sides. The last has a zero byte inside, and its length of 9 keeps the bytes after
    // it.
    const std::string badPaths[] = {
        "\\Leading", "Trailing\\", "Two\\\\Separators", "\\", std::string("Zero\0Name", 9),
    };
    CTqRegistry registry;
    OpenForWriting(registry);
    for (const std::string& path : badPaths) {
        SCOPED_TRACE(path);
        std::string data;
        std::vector<std::string> keys;
        // The transaction is for writing so that a refusal comes from the path and not from
        // missing write access.
        registry.Write([&](CTqRegistryTransaction& t) {
            EXPECT_EQ(t.CreateKey(path), E_INVALIDARG);
            EXPECT_EQ(t.OpenKey(path), E_INVALIDARG);
            EXPECT_EQ(t.SetValue(path, "", "x"), E_INVALIDARG);
            EXPECT_EQ(t.GetValue(path, "", &data), E_INVALIDARG);
            EXPECT_EQ(t.DeleteTree(path), E_INVALIDARG);
            EXPECT_EQ(t.EnumKeys(path, &keys), E_INVALIDARG);
            return S_OK;
        });
        // The message of a refused call is still there although the body returned S_OK.
        EXPECT_THAT(registry.Message(), HasSubstr("is not valid"));
    }
    registry.Write([](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.CreateKey("Key"), S_OK);
        EXPECT_EQ(t.SetValue("Key", std::string_view("a\0b", 3), "x"), E_INVALIDARG);
        EXPECT_EQ(t.DeleteTree(""), E_INVALIDARG);  // the root stays
        return S_OK;
    });
    std::vector<std::string> keys;
    registry.Read([&](CTqRegistryTransaction& t) { return t.EnumKeys("", &keys); });
    EXPECT_THAT(keys, ElementsAre("Key"));  // nothing of the refused calls was made
}

// Deletes a key among neighbours whose names begin alike, and a very deep chain, then makes the
// first key again to find any leftovers.
TEST_F(RegistryTest, DeleteTreeRemovesTheKeyWithEverythingBelowIt) {
    CTqRegistry registry;
    OpenForWriting(registry);
    std::string deep = "Deep";
    // Builds "Deep\0\1" and so on down to 1499, a chain of 1501 keys, so that both creation and
    // deletion are tried at great depth.
    for (int i = 0; i < 1500; ++i) deep += "\\" + std::to_string(i);
    ASSERT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
        HRESULT result = S_OK;
        // "{10}" and "{1}x" are siblings of "{1}" and not below it. "{10}" shares only the
        // beginning "{1", while "{1}x" starts with the whole name, so a deletion by plain text
        // prefix would take it too.
        for (const char* key : {"CLSID\\{1}\\InprocServer32", "CLSID\\{1}\\ProgID",
                                "CLSID\\{1}\\Programmable", "CLSID\\{10}", "CLSID\\{1}x"}) {
            if (SUCCEEDED(result)) result = t.CreateKey(key);
            if (SUCCEEDED(result)) result = t.SetValue(key, "", key);
        }
        if (SUCCEEDED(result)) result = t.SetValue("CLSID\\{1}\\InprocServer32", "Named", "x");
        if (SUCCEEDED(result)) result = t.CreateKey(deep);
        return result;
    }),
              S_OK)
        << registry.Message();

    ASSERT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.DeleteTree("clsid\\{1}"), S_OK);
        EXPECT_EQ(t.DeleteTree("CLSID\\{1}"), S_FALSE);
        // The first four characters are "Deep", the top of the chain.
        EXPECT_EQ(t.DeleteTree(deep.substr(0, 4)), S_OK);
        return S_OK;
    }),
              S_OK)
        << registry.Message();

    registry.Read([&](CTqRegistryTransaction& t) {
        std::vector<std::string> keys;
        EXPECT_EQ(t.EnumKeys("CLSID", &keys), S_OK);
        EXPECT_THAT(keys, ElementsAre("{10}", "{1}x"));  // neighbours with similar names stay
        EXPECT_EQ(t.OpenKey("CLSID\\{1}\\InprocServer32"), REG_E_NOT_FOUND);
        EXPECT_EQ(t.OpenKey("Deep"), REG_E_NOT_FOUND);
        return S_OK;
    });
    EXPECT_EQ(ValueOf(registry, "CLSID\\{10}"), "CLSID\\{10}");

    // Made again, the keys come back empty: nothing of the old tree is left.
    ASSERT_EQ(registry.Write([](CTqRegistryTransaction& t) {
        return t.CreateKey("CLSID\\{1}\\InprocServer32");
    }),
              S_OK);
    registry.Read([](CTqRegistryTransaction& t) {
        std::vector<std::string> keys;
        std::vector<TqRegistryValue> values;
        EXPECT_EQ(t.EnumKeys("CLSID\\{1}", &keys), S_OK);
        EXPECT_THAT(keys, ElementsAre("InprocServer32"));
        // This key held a default value and "Named" before the deletion, so values that had
        // outlived their key would show here.
        EXPECT_EQ(t.EnumValues("CLSID\\{1}\\InprocServer32", &values), S_OK);
        EXPECT_THAT(values, ElementsAre());
        EXPECT_EQ(t.EnumValues("CLSID\\{1}", &values), S_OK);
        EXPECT_THAT(values, ElementsAre());
        return S_OK;
    });
}

// Lets a transaction fail in two ways after it has already made changes, by an error code and by
// an exception, and checks that the database is as it was before.
TEST_F(RegistryTest, AFailingOrThrowingWriteLeavesNothing) {
    CTqRegistry registry;
    OpenForWriting(registry);
    // Deletes, creates and sets, so that there is a change of each kind to take back. It runs
    // twice, and its expectation that "Before" can be deleted also fails the second time if the
    // first transaction was not undone.
    auto half = [](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.DeleteTree("Before"), S_OK);
        EXPECT_EQ(t.CreateKey("Half\\Made"), S_OK);
        EXPECT_EQ(t.SetValue("Half\\Made", "", "x"), S_OK);
    };
    ASSERT_EQ(registry.Write([](CTqRegistryTransaction& t) { return t.CreateKey("Before"); }),
              S_OK);

    EXPECT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
        half(t);
        return t.SetValue("Missing", "", "x");  // fails: the whole transaction goes
    }),
              REG_E_NOT_FOUND);
    // The return type is written out because a body that only throws would be deduced as void. The
    // exception has to reach the caller unchanged.
    EXPECT_THROW(registry.Write([&](CTqRegistryTransaction& t) -> HRESULT {
        half(t);
        throw std::runtime_error("body failed");
    }),
                 std::runtime_error);

    registry.Read([](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.OpenKey("Before"), S_OK);
        EXPECT_EQ(t.OpenKey("Half"), REG_E_NOT_FOUND);
        return S_OK;
    });
    // The connection is usable afterwards: no transaction was left open.
    EXPECT_EQ(registry.Write([](CTqRegistryTransaction& t) { return t.CreateKey("After"); }), S_OK);
}

// Covers a connection that is not open, a transaction inside another, writing inside a read
// transaction, and writing on a connection opened for reading.
TEST_F(RegistryTest, TransactionsRefuseMisuse) {
    CTqRegistry closed;
    EXPECT_EQ(closed.Read([](CTqRegistryTransaction&) { return S_OK; }), E_UNEXPECTED);
    EXPECT_THAT(closed.Message(), HasSubstr("is not open"));
    EXPECT_EQ(closed.Open("", Access::kWrite), E_INVALIDARG);  // no home folder, no setting
    EXPECT_EQ(closed.Message(), "registry database: no path (set TARQUEN_REGISTRY)");

    CTqRegistry registry;
    OpenForWriting(registry);
    bool ran = false;
    // A connection runs one transaction at a time. The inner Read is refused before its body is
    // called, which ran records, and the outer one goes on and commits "Outer".
    EXPECT_EQ(registry.Write([&](CTqRegistryTransaction& t) {
        EXPECT_EQ(registry.Read([&](CTqRegistryTransaction&) {
            ran = true;
            return S_OK;
        }),
                  E_UNEXPECTED);
        return t.CreateKey("Outer");
    }),
              S_OK);
    EXPECT_FALSE(ran);
    // This connection may write, so the refusals come from the kind of transaction. The read
    // itself still succeeds, and finding "Outer" shows that the refused DeleteTree and the nested
    // Read did no harm.
    EXPECT_EQ(registry.Read([](CTqRegistryTransaction& t) {
        EXPECT_EQ(t.CreateKey("Inner"), REG_E_ACCESS_DENIED);
        EXPECT_EQ(t.SetValue("Outer", "", "x"), REG_E_ACCESS_DENIED);
        EXPECT_EQ(t.DeleteValue("Outer", ""), REG_E_ACCESS_DENIED);
        EXPECT_EQ(t.DeleteTree("Outer"), REG_E_ACCESS_DENIED);
        return t.OpenKey("Outer");
    }),
              S_OK);

    CTqRegistry reader;
    ASSERT_EQ(reader.Open(m_path, Access::kRead), S_OK) << reader.Message();
    // Here the connection lacks write access, so Write as a whole gives E_UNEXPECTED and not the
    // REG_E_ACCESS_DENIED of the single calls above.
    EXPECT_EQ(reader.Write([](CTqRegistryTransaction& t) { return t.CreateKey("x"); }),
              E_UNEXPECTED);
    EXPECT_THAT(reader.Message(), HasSubstr("opened for reading"));
}

// Runs a complete write on a second connection from within the body of a read, so that the order
// of steps is fixed without threads.
TEST_F(RegistryTest, AReadSeesOneStateWhileAnotherConnectionWrites) {
    CTqRegistry reader, writer;
    // The writer comes first because opening for writing makes the database that the reader then
    // opens.
    OpenForWriting(writer);
    ASSERT_EQ(writer.Write([](CTqRegistryTransaction& t) {
        HRESULT result = t.CreateKey("Key");
        return SUCCEEDED(result) ? t.SetValue("Key", "", "old") : result;
    }),
              S_OK);
    ASSERT_EQ(reader.Open(m_path, Access::kRead), S_OK) << reader.Message();
    std::string first, second;
    ASSERT_EQ(reader.Read([&](CTqRegistryTransaction& t) {
        // Read before the write starts, so that the two reads of this transaction lie on either
        // side of the commit.
        EXPECT_EQ(t.GetValue("Key", "", &first), S_OK);
        // A writer neither waits for the reader nor shows it a change.
        EXPECT_EQ(
            writer.Write([](CTqRegistryTransaction& w) { return w.SetValue("Key", "", "new"); }),
            S_OK)
            << writer.Message();
        return t.GetValue("Key", "", &second);
    }),
              S_OK);
    EXPECT_EQ(first, "old");
    EXPECT_EQ(second, "old");
    // A new transaction on the same connection sees the committed value, so the old state lasted
    // no longer than the read.
    EXPECT_EQ(ValueOf(reader, "Key"), "new");
}

// Saves the three environment variables that the path depends on and restores them after each
// test, since they and the path setting belong to the whole process and would leak into later
// tests.
class RegistryPathTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* name : {"TARQUEN_REGISTRY", "XDG_DATA_HOME", "HOME"}) {
            const char* value = std::getenv(name);
            // An unset variable is kept as nullopt and not as "", so that TearDown can unset it
            // again.
            m_saved.push_back(
                {name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
        }
    }
    void TearDown() override {
        for (const auto& [name, value] : m_saved) {
            value ? setenv(name, value->c_str(), 1) : unsetenv(name);
        }
        // The empty path takes back the setting, so the environment counts again.
        TqSetRegistryPath("");
    }
    // Null removes the variable, while "" leaves it set but empty. The path test needs both.
    static void Set(const char* name, const char* value) {
        value != nullptr ? setenv(name, value, 1) : unsetenv(name);
    }

    // The names are string literals, which live as long as the program, so plain pointers are
    // enough. The values are copied because setenv may replace what getenv pointed to.
    std::vector<std::pair<const char*, std::optional<std::string>>> m_saved;
};

TEST_F(RegistryPathTest, TheSettingThenTheEnvironmentThenTheDataFolder) {
    struct Case {
        const char* set;
        const char* registry;
        const char* data;
        const char* home;
        std::string expected;
    };
    // Each row lacks or spoils the source that won before it. An empty TARQUEN_REGISTRY counts as
    // unset, and a relative XDG_DATA_HOME is passed over: "relative" with the home "/home/u" gives
    // the path below "/home/u/.local/share".
    const Case cases[] = {
        {"/set.db", "/env.db", "/data", "/home/u", "/set.db"},
        {nullptr, "/env.db", "/data", "/home/u", "/env.db"},
        {nullptr, "", "/data", "/home/u", "/data/tarquen/registry.db"},
        {nullptr, nullptr, "/data", "/home/u", "/data/tarquen/registry.db"},
        {nullptr, nullptr, "relative", "/home/u", "/home/u/.local/share/tarquen/registry.db"},
        {nullptr, nullptr, nullptr, "/home/u", "/home/u/.local/share/tarquen/registry.db"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.expected);
        // Sets the path in each round, with "" where the row has none, so that "/set.db" from the
        // first row does not win in the later ones.
        TqSetRegistryPath(c.set != nullptr ? c.set : "");
        Set("TARQUEN_REGISTRY", c.registry);
        Set("XDG_DATA_HOME", c.data);
        Set("HOME", c.home);
        EXPECT_EQ(TqRegistryPath(), c.expected);
    }
}

TEST_F(RegistryPathTest, WritingMakesTheMissingFoldersOfTheDefaultPath) {
    CTempFolder folder;
    // Must be unset, as it would win over the data folder and the test would open a database
    // elsewhere.
    Set("TARQUEN_REGISTRY", nullptr);
    Set("XDG_DATA_HOME", folder.File("data").c_str());
    CTqRegistry registry;
    ASSERT_EQ(registry.Open(TqRegistryPath(), Access::kWrite), S_OK) << registry.Message();
    EXPECT_EQ(TqRegistryPath(), folder.File("data/tarquen/registry.db"));
    struct stat info;
    ASSERT_EQ(stat(folder.File("data/tarquen").c_str(), &info), 0);
    // The created folder is open to its owner alone: read, write and search for the user, nothing
    // for group and others.
    EXPECT_EQ(info.st_mode & 0777, 0700u);
}

}  // namespace
