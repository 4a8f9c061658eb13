#include "host/server_registry_store.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <latch>
#include <thread>
#include <vector>

#include "support/forked_child.h"
#include "support/registry_databases.h"
#include "support/temp_folder.h"

namespace {

using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

std::unique_ptr<CTqServerRegistryStore> OpenStore(const std::string& configuration,
                                                  const TqServerStoreOptions& options,
                                                  HRESULT* result = nullptr) {
    std::unique_ptr<CTqServerRegistryStore> store;
    std::string message;
    HRESULT opened = TqOpenServerRegistryStore(configuration, options, &store, &message);
    if (result != nullptr) *result = opened;
    EXPECT_TRUE(result != nullptr || opened == S_OK) << message;
    return store;
}

class StoreTest : public ::testing::TestWithParam<DatabaseKind> {
  protected:
    void SetUp() override { TQ_NEW_TEST_DATABASE(GetParam(), m_database); }

    std::unique_ptr<CTqServerRegistryStore> Open() {
        return OpenStore(m_database->Configuration(), m_database->Options());
    }

    std::unique_ptr<TestDatabase> m_database;
};

INSTANTIATE_TEST_SUITE_P(Databases, StoreTest,
                         ::testing::Values(DatabaseKind::kSqlite, DatabaseKind::kPostgres),
                         [](const auto& info) { return DatabaseKindName(info.param); });

TEST_P(StoreTest, RecordsAreFoundInsertedAndUpdated) {
    auto store = Open();
    ASSERT_NE(store, nullptr);
    TqServerRecord found;
    EXPECT_EQ(store->Find("Orders", &found), S_FALSE);
    EXPECT_EQ(store->Insert({"Orders", "pc7", "5994"}), S_OK) << store->Message();
    EXPECT_EQ(store->Insert({"Stock", "pc8", "6000"}), S_OK) << store->Message();
    ASSERT_EQ(store->Find("Orders", &found), S_OK) << store->Message();
    EXPECT_EQ(found, (TqServerRecord{"Orders", "pc7", "5994"}));

    EXPECT_EQ(store->Update("Orders", {"Orders", "pc9", "5994"}), S_OK) << store->Message();
    ASSERT_EQ(store->Find("Orders", &found), S_OK);
    EXPECT_EQ(found, (TqServerRecord{"Orders", "pc9", "5994"}));

    EXPECT_EQ(store->Insert({"Orders", "elsewhere", "1"}), HOST_E_DUPLICATE_NAME);
    EXPECT_THAT(store->Message(), HasSubstr("server \"Orders\" is registered already"));
    EXPECT_EQ(store->Update("Orders", {"Stock", "pc9", "5994"}), HOST_E_DUPLICATE_NAME);
    EXPECT_EQ(store->Update("Gone", {"Gone", "pc9", "5994"}), HOST_E_NO_RECORD);
    EXPECT_THAT(store->Message(), HasSubstr("no record of server \"Gone\""));

    ASSERT_EQ(store->Find("Stock", &found), S_OK);
    EXPECT_EQ(found, (TqServerRecord{"Stock", "pc8", "6000"}));
    EXPECT_EQ(m_database->Count(), 2);
    EXPECT_EQ(store->Find("Orders", &found), S_OK);
    EXPECT_EQ(store->Message(), "");
}

TEST_P(StoreTest, HostileNamesAreStoredAndFoundAsTheyAre) {
    std::string longName(10000, ' ');
    for (std::size_t i = 0; i < longName.size(); ++i) {
        longName[i] = char('!' + (i * 7919 + i / 13) % 94);  // little for a compressor to find
    }
    const std::string names[] = {
        "O'Brien",
        "x'; DROP TABLE serverregistry; --",
        "' OR '1'='1",
        "\"serverregistry\"; DELETE FROM serverregistry",
        "SELECT * FROM serverregistry WHERE 1=1",
        "$1",
        "?1",
        "%",
        "_",
        "back\\slash",
        "line\nbreak\ttab",
        "Orders ",
        "ORDERS",
        "\xE2\x82\xAC \xF0\x9F\x96\xA5 \xD0\x9A",
        longName,
    };
    auto store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->Insert({"Orders", "sentinel", "5994"}), S_OK) << store->Message();
    for (const std::string& name : names) {
        SCOPED_TRACE(name.substr(0, 50));
        ASSERT_EQ(store->Insert({name, "host " + name, "6000"}), S_OK) << store->Message();
        TqServerRecord found;
        ASSERT_EQ(store->Find(name, &found), S_OK) << store->Message();
        EXPECT_EQ(found, (TqServerRecord{name, "host " + name, "6000"}));
        EXPECT_EQ(store->Find(name + "x", &found), S_FALSE);
        EXPECT_EQ(store->Find("x" + name, &found), S_FALSE);
        EXPECT_EQ(store->Update(name, {name, "updated " + name, "6001"}), S_OK) << store->Message();
        ASSERT_EQ(store->Find(name, &found), S_OK);
        EXPECT_EQ(found.hostName, "updated " + name);
        ASSERT_EQ(store->Find("Orders", &found), S_OK);
        EXPECT_EQ(found.hostName, "sentinel");
    }
    EXPECT_EQ(m_database->Count(), long(std::size(names)) + 1);
}

TEST_P(StoreTest, TextsThatCannotBeStoredWholeAreRefused) {
    const std::string bad[] = {std::string("Ord\0ers", 7),
                               "Ord\xFF"
                               "ers",
                               "\xC3", "\xED\xA0\x80"};
    auto store = Open();
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->Insert({"Orders", "pc7", "5994"}), S_OK);
    for (const std::string& text : bad) {
        TqServerRecord found;
        EXPECT_EQ(store->Find(text, &found), E_INVALIDARG);
        EXPECT_THAT(store->Message(), HasSubstr("the server name holds a zero character"));
        EXPECT_EQ(store->Insert({text, "pc7", "5994"}), E_INVALIDARG);
        EXPECT_EQ(store->Insert({"New", text, "5994"}), E_INVALIDARG);
        EXPECT_THAT(store->Message(), HasSubstr("the host name"));
        EXPECT_EQ(store->Update("Orders", {"Orders", "pc7", text}), E_INVALIDARG);
        EXPECT_THAT(store->Message(), HasSubstr("the host port"));
        EXPECT_EQ(store->Update(text, {"Orders", "pc7", "5994"}), E_INVALIDARG);
    }
    TqServerRecord found;
    ASSERT_EQ(store->Find("Orders", &found), S_OK);
    EXPECT_EQ(found, (TqServerRecord{"Orders", "pc7", "5994"}));
    EXPECT_EQ(m_database->Count(), 1);
}

TEST_P(StoreTest, OfTwoConnectionsInsertingOneNameAtOnceExactlyOneSucceeds) {
    auto first = Open(), second = Open();
    ASSERT_NE(first, nullptr);
    ASSERT_NE(second, nullptr);
    for (int round = 0; round < 10; ++round) {
        std::string name = "Race " + std::to_string(round);
        HRESULT results[2];
        std::latch start(2);
        auto insert = [&](CTqServerRegistryStore* store, int i) {
            start.arrive_and_wait();
            results[i] = store->Insert({name, "host" + std::to_string(i), "5994"});
        };
        std::thread a(insert, first.get(), 0), b(insert, second.get(), 1);
        a.join();
        b.join();
        ASSERT_EQ(results[0] == S_OK, results[1] == HOST_E_DUPLICATE_NAME)
            << std::hex << results[0] << " " << results[1] << " " << first->Message() << " "
            << second->Message();
        ASSERT_EQ(results[1] == S_OK, results[0] == HOST_E_DUPLICATE_NAME);
        TqServerRecord found;
        ASSERT_EQ(first->Find(name, &found), S_OK);
        EXPECT_EQ(found.hostName, results[0] == S_OK ? "host0" : "host1");
    }
    EXPECT_EQ(m_database->Count(), 10);
}

TEST_P(StoreTest, ALockedTableFailsAfterTheTimeOutAndStaysAsItWas) {
    TqServerStoreOptions options = m_database->Options();
    options.lockTimeout = std::chrono::milliseconds(200);
    auto store = OpenStore(m_database->Configuration(), options);
    ASSERT_NE(store, nullptr);
    ASSERT_EQ(store->Insert({"Orders", "pc7", "5994"}), S_OK);
    {
        std::shared_ptr<void> lock = m_database->LockTable();
        auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(store->Insert({"Stock", "pc8", "5994"}), HOST_E_BUSY);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(200));
        EXPECT_THAT(store->Message(), HasSubstr("cannot write to the server registry "));
        EXPECT_THAT(store->Message(), HasSubstr(": locked by another connection; gave up after "));
        TqServerRecord found;
        EXPECT_EQ(store->Update("Orders", {"Orders", "pc9", "5994"}), HOST_E_BUSY);
        EXPECT_EQ(store->Find("Orders", &found), HOST_E_BUSY);
    }
    TqServerRecord found;
    ASSERT_EQ(store->Find("Orders", &found), S_OK) << store->Message();
    EXPECT_EQ(found, (TqServerRecord{"Orders", "pc7", "5994"}));
    EXPECT_EQ(m_database->Count(), 1);
    EXPECT_EQ(store->Insert({"Stock", "pc8", "5994"}), S_OK);
}

TEST_P(StoreTest, AReadOnlyDatabaseIsReadButNotWritten) {
    {
        auto store = Open();  // closed before the child starts: it opens its own
        ASSERT_NE(store, nullptr);
        ASSERT_EQ(store->Insert({"Orders", "pc7", "5994"}), S_OK);
    }
    std::string configuration = m_database->ReadOnlyConfiguration();
    CForkedChild child(
        [&](CForkedChild&) {
            std::unique_ptr<CTqServerRegistryStore> store;
            std::string message;
            if (TqOpenServerRegistryStore(configuration, {}, &store, &message) != S_OK) return 1;
            TqServerRecord found;
            if (store->Find("Orders", &found) != S_OK || found.hostName != "pc7") return 2;
            if (store->Insert({"Stock", "pc8", "5994"}) != HOST_E_READ_ONLY) return 3;
            if (store->Update("Orders", {"Orders", "pc9", "1"}) != HOST_E_READ_ONLY) return 4;
            return store->Message().find("cannot write to") != std::string::npos ? 0 : 5;
        },
        CForkedChild::User::kUnprivileged);
    EXPECT_EQ(child.Wait(), 0);
    auto store = Open();
    TqServerRecord found;
    ASSERT_EQ(store->Find("Orders", &found), S_OK);
    EXPECT_EQ(found, (TqServerRecord{"Orders", "pc7", "5994"}));
    EXPECT_EQ(m_database->Count(), 1);
}

TEST_P(StoreTest, UnreachableDatabasesFailWithAMessageThatNamesThem) {
    for (const Unreachable& database : m_database->UnreachableDatabases()) {
        SCOPED_TRACE(database.what);
        std::unique_ptr<CTqServerRegistryStore> store;
        std::string message;
        EXPECT_EQ(TqOpenServerRegistryStore(database.configuration, {}, &store, &message),
                  HOST_E_UNAVAILABLE);
        EXPECT_EQ(store, nullptr);
        EXPECT_THAT(message, StartsWith("cannot open the server registry "));
        EXPECT_THAT(message, HasSubstr(database.message));
        EXPECT_THAT(message, Not(HasSubstr("secret-word")));
    }
}

TEST(StoreConfiguration, TheConfigurationChoosesTheDatabase) {
    CTempFolder folder;
    struct Case {
        std::string configuration;
        HRESULT expected;
        std::string message;
    };
    const Case cases[] = {
        {"postgresql://tq@127.0.0.1:1/postgres", HOST_E_UNAVAILABLE,
         "on 127.0.0.1:1: cannot connect"},
        {"postgres://127.0.0.1:1", HOST_E_UNAVAILABLE, "on 127.0.0.1:1: cannot connect"},
        {"host=127.0.0.1 port=1", HOST_E_UNAVAILABLE, "on 127.0.0.1:1: cannot connect"},
        {"  port = 1 host=127.0.0.1", HOST_E_UNAVAILABLE, "on 127.0.0.1:1: cannot connect"},
        // The faulty keyword is named, a part that may be a password's never.
        {"host=127.0.0.1 nonsense=1 password=secret-word", E_INVALIDARG,
         "cannot open the server registry: not a valid PostgreSQL connection string: invalid "
         "connection option \"nonsense\""},
        {"host=127.0.0.1 nonsense password=secret-word", E_INVALIDARG,
         "missing \"=\" after \"nonsense\""},
        {"host=127.0.0.1 password=secret-word nonsense", E_INVALIDARG,
         "missing \"=\" after \"...\""},
        {"postgresql://tq:secret-word@127.0.0.1:1/postgres?nonsense=1", E_INVALIDARG,
         "invalid URI query parameter: \"nonsense\""},
        {"postgresql://tq:secret-word@[127.0.0.1:1/postgres", E_INVALIDARG,
         "not a valid PostgreSQL connection string"},
        {folder.File("a=b.db"), HOST_E_UNAVAILABLE, folder.File("a=b.db") + ": does not exist"},
        {"./a=b.db", HOST_E_UNAVAILABLE, "./a=b.db: does not exist"},
        {"hosts.db", HOST_E_UNAVAILABLE, "hosts.db: does not exist"},
        {"", E_INVALIDARG, "no database given"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.configuration);
        std::unique_ptr<CTqServerRegistryStore> store;
        std::string message;
        EXPECT_EQ(TqOpenServerRegistryStore(c.configuration, {}, &store, &message), c.expected);
        EXPECT_THAT(message, HasSubstr(c.message));
        EXPECT_THAT(message, Not(HasSubstr("secret-word")));
    }
}

TEST_P(StoreTest, AStoreThatMayNotMakeTheTableFailsWithoutMakingIt) {
    // An empty SQLite file is a database without tables.
    if (GetParam() == DatabaseKind::kSqlite) {
        ASSERT_TRUE(WriteFile(m_database->Configuration(), ""));
    }
    TqServerStoreOptions options;
    options.makeTable = false;
    HRESULT result = S_OK;
    auto store = OpenStore(m_database->Configuration(), options, &result);
    EXPECT_EQ(result, HOST_E_NO_TABLE);
    EXPECT_EQ(store, nullptr);
    EXPECT_EQ(m_database->Count(), -1);  // no table

    m_database->Insert({"Orders", "pc7", "5994"});
    store = OpenStore(m_database->Configuration(), options);
    ASSERT_NE(store, nullptr);
    TqServerRecord found;
    EXPECT_EQ(store->Find("Orders", &found), S_OK) << store->Message();
}

// Processes starting together on a new file used to fail at once, saying
// that another connection had kept it locked for the whole time-out: the
// check for the table kept a read open into the write that made it, and
// SQLite does not wait to turn a read into a write.
TEST(SqliteStore, ProcessesStartedAtOnceOnANewFileAllRegister) {
    constexpr int kProcesses = 12;
    constexpr int kRounds = 5;
    for (int round = 0; round < kRounds; ++round) {
        SCOPED_TRACE(round);
        CTempFolder folder;
        const std::string path = folder.File("race.db");
        std::vector<std::unique_ptr<CForkedChild>> children;
        for (int i = 0; i < kProcesses; ++i) {
            children.push_back(std::make_unique<CForkedChild>([&path, i](CForkedChild& child) {
                if (!child.AwaitRelease()) return 2;
                TqServerStoreOptions options;
                options.createMissing = true;
                std::unique_ptr<CTqServerRegistryStore> store;
                std::string message;
                HRESULT result = TqOpenServerRegistryStore(path, options, &store, &message);
                if (SUCCEEDED(result)) {
                    result = store->Insert({"Name" + std::to_string(i), "pc7", "5994"});
                    message = store->Message();
                }
                if (SUCCEEDED(result)) return 0;
                std::fprintf(stderr, "process %d: %s\n", i, message.c_str());
                return 1;
            }));
        }
        for (auto& child : children) child->Release();
        for (auto& child : children) EXPECT_EQ(child->Wait(), 0);
        auto store = OpenStore(path, {});
        ASSERT_NE(store, nullptr);
        for (int i = 0; i < kProcesses; ++i) {
            TqServerRecord found;
            EXPECT_EQ(store->Find("Name" + std::to_string(i), &found), S_OK);
        }
    }
}

TEST(SqliteStore, AFolderThatMayNotBeWrittenIsNamed) {
    CTempFolder folder;
    const std::string existing = folder.File("existing.db");
    {
        TqServerStoreOptions options;
        options.createMissing = true;
        ASSERT_NE(OpenStore(existing, options), nullptr);
    }
    ASSERT_EQ(chmod(existing.c_str(), 0666), 0);
    ASSERT_EQ(chmod(folder.Path().c_str(), 0555), 0);
    const std::string denied = "permission denied to make files in the folder " + folder.Path();
    CForkedChild child(
        [&](CForkedChild&) {
            TqServerStoreOptions options;
            options.createMissing = true;
            std::unique_ptr<CTqServerRegistryStore> store;
            std::string message;
            // A new file cannot be made there.
            if (TqOpenServerRegistryStore(folder.File("new.db"), options, &store, &message) !=
                    HOST_E_UNAVAILABLE ||
                message.find(denied) == std::string::npos) {
                std::fprintf(stderr, "new file: %s\n", message.c_str());
                return 1;
            }
            // Nor the journal that writing a file there needs beside it.
            if (TqOpenServerRegistryStore(existing, options, &store, &message) != S_OK) return 2;
            if (store->Insert({"Orders", "pc7", "5994"}) != HOST_E_READ_ONLY ||
                store->Message().find(denied) == std::string::npos) {
                std::fprintf(stderr, "existing file: %s\n", store->Message().c_str());
                return 3;
            }
            return 0;
        },
        CForkedChild::User::kUnprivileged);
    EXPECT_EQ(child.Wait(), 0);
    chmod(folder.Path().c_str(), 0700);
}

// A server that stops answering (every process of it stopped, as a machine
// that hangs) cannot end a statement itself, nor answer a new connection:
// each call ends within its own bound or the deadline, whichever comes
// first, and a live server ends a statement at its statement time-out.
TEST(PostgresStore, EveryCallEndsWithinItsBoundWhateverTheServerDoes) {
    CTestPostgres* server;
    TQ_REQUIRE_POSTGRES(server);
    PostgresDatabase database(server);
    database.Insert({"Orders", "pc7", "5994"});
    using std::chrono::milliseconds;
    struct Case {
        const char* what;
        bool frozen;
        bool connecting;        // else a statement that waits for a lock
        milliseconds deadline;  // 0: none
        milliseconds statementTimeout;
        HRESULT expected;
        const char* says;
    };
    const Case cases[] = {
        {"a statement, by the deadline", true, false, milliseconds(1500), milliseconds(20000),
         HOST_E_TIMEOUT, "cannot read the server registry database \"postgres\" on 127.0.0.1:"},
        {"a statement, by its time-out", true, false, milliseconds(0), milliseconds(500),
         HOST_E_TIMEOUT, "no answer within the time limit: gave up after "},
        {"a connection, by the deadline", true, true, milliseconds(1500), milliseconds(20000),
         HOST_E_TIMEOUT, "cannot open the server registry database \"postgres\" on 127.0.0.1:"},
        {"a statement of a live server, by its time-out", false, false, milliseconds(0),
         milliseconds(500), HOST_E_TIMEOUT, "statement timeout (statement_timeout 500 ms)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        TqServerStoreOptions options;
        options.lockTimeout = milliseconds(20000);
        options.statementTimeout = c.statementTimeout;
        std::unique_ptr<CTqServerRegistryStore> store;
        std::shared_ptr<void> lock = database.LockTable();
        std::shared_ptr<void> frozen;
        if (c.frozen && c.connecting) frozen = server->Freeze();
        auto start = std::chrono::steady_clock::now();
        if (c.deadline.count() > 0) options.deadline = start + c.deadline;
        if (!c.connecting) store = OpenStore(database.Configuration(), options);
        HRESULT result = S_OK;
        std::string message;
        std::thread call([&] {
            if (c.connecting) {
                result =
                    TqOpenServerRegistryStore(database.Configuration(), options, &store, &message);
            } else if (store != nullptr) {
                TqServerRecord found;
                result = store->Find("Orders", &found);
                message = store->Message();
            }
        });
        // Stopped while the statement waits for the lock.
        std::this_thread::sleep_for(milliseconds(300));
        if (c.frozen && !c.connecting) frozen = server->Freeze();
        call.join();
        auto took = std::chrono::steady_clock::now() - start;
        frozen.reset();
        EXPECT_EQ(result, c.expected) << message;
        EXPECT_THAT(message, HasSubstr(c.says));
        milliseconds bound = c.deadline.count() > 0 ? c.deadline : c.statementTimeout + 1000ms;
        EXPECT_LT(took, bound + 1000ms);
        if (c.frozen && store != nullptr) {
            // The connection is given up: later calls fail at once.
            EXPECT_EQ(store->Insert({"Stock", "pc8", "5994"}), HOST_E_TIMEOUT);
            EXPECT_THAT(store->Message(), HasSubstr("an earlier call got no answer"));
        }
    }
    EXPECT_EQ(database.Count(), 1);
}

}  // namespace
