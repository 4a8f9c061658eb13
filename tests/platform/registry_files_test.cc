// The registry's database file: bad files, locks, crashes, and many
// writers at once in threads and processes.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>

#include "registry_fixture.h"
#include "support/forked_child.h"
#include "tarquen/platform/registry.h"

namespace {

using ::testing::HasSubstr;
using Access = CTqRegistry::Access;

// Runs sql on the SQLite database at path, made when missing.
void RunSql(const std::string& path, const char* sql) {
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(path.c_str(), &db), SQLITE_OK);
    // EXPECT and not ASSERT, so that a failed statement still reaches the close below.
    EXPECT_EQ(sqlite3_exec(db, sql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
}

// Reads every key and value of the tree, as a full listing would.
HRESULT ReadWholeTree(CTqRegistryTransaction& t, const std::string& path = "") {
    // Goes depth first from path, where "" is the root: a top-level key is passed on as it is, a
    // deeper one as parent\key. The lists are thrown away, since fetching them is the point. After
    // the first failure the remaining calls are skipped and that failure is returned.
    std::vector<std::string> keys;
    std::vector<TqRegistryValue> values;
    HRESULT result = t.EnumKeys(path, &keys);
    if (SUCCEEDED(result)) result = t.EnumValues(path, &values);
    for (const std::string& key : keys) {
        if (SUCCEEDED(result)) result = ReadWholeTree(t, path.empty() ? key : path + "\\" + key);
    }
    return result;
}

TEST_F(RegistryTest, BadDatabaseFilesFailWithAMessageThatNamesThem) {
    // Each case makes its file beside path and returns the path to open.
    using Make = std::function<std::string(const std::string& path)>;
    struct Case {
        const char* what;
        Make make;
        Access access;
        HRESULT expected;
        const char* message;
    };
    const Case cases[] = {
        {"missing", [](const std::string& path) { return path; }, Access::kRead,
         REG_E_DATABASE_MISSING, "does not exist"},
        {"empty",
         [](const std::string& path) {
             // A file of no bytes gives the same code as no file at all; the message tells the two
             // apart.
             WriteFile(path, "");
             return path;
         },
         Access::kRead, REG_E_DATABASE_MISSING, "holds no registry yet"},
        {"a folder",
         [](const std::string& path) {
             mkdir(path.c_str(), 0700);
             return path;
         },
         Access::kWrite, REG_E_ACCESS_DENIED, "is a folder"},
        {"a folder, for reading",
         [](const std::string& path) {
             mkdir(path.c_str(), 0700);
             return path;
         },
         Access::kRead, REG_E_ACCESS_DENIED, "is a folder"},
        {"below a file",
         [](const std::string& path) {
             // The returned path has a plain file as its parent, and the message must name this
             // longer path, not the file that was made.
             WriteFile(path, "x");
             return path + "/registry.db";
         },
         Access::kWrite, REG_E_ACCESS_DENIED, "(Not a directory)"},
        {"not a database",
         [](const std::string& path) {
             WriteFile(path, std::string(8192, 'x'));
             return path;
         },
         Access::kWrite, REG_E_CORRUPT, "file is not a database"},
        {"another program's database",
         [](const std::string& path) {
             // This is a sound SQLite file, so SQLite has no complaint and the registry itself
             // must notice that the tables are not its own.
             RunSql(path, "CREATE TABLE orders (id INTEGER)");
             return path;
         },
         Access::kWrite, REG_E_CORRUPT, "is not a registry database"},
        {"from a later version",
         [](const std::string& path) {
             // A real registry is made first, so that its version number is the one thing wrong
             // with it. The temporary is destroyed at the end of this statement, before RunSql
             // opens the same file.
             CTqRegistry().Open(path, Access::kWrite);
             RunSql(path, "PRAGMA user_version = 99");
             return path;
         },
         Access::kRead, REG_E_CORRUPT, "was made by a later version (schema 99"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // A new folder for each case, since they all use the same file name and would otherwise
        // find what the case before had made.
        CTempFolder folder;
        std::string path = c.make(folder.File("registry.db"));
        CTqRegistry registry;
        EXPECT_EQ(registry.Open(path, c.access), c.expected) << registry.Message();
        EXPECT_THAT(registry.Message(), HasSubstr("registry database " + path + ": "));
        EXPECT_THAT(registry.Message(), HasSubstr(c.message));
        // The callback would return S_OK, so E_UNEXPECTED must come from Read itself, which
        // refuses to work after a failed Open.
        EXPECT_EQ(registry.Read([](CTqRegistryTransaction&) { return S_OK; }), E_UNEXPECTED);
    }
}

TEST_F(RegistryTest, ACorruptDatabaseFailsItsReadsInsteadOfCrashing) {
    {
        // The inner scope destroys this connection before the file is overwritten behind SQLite's
        // back.
        CTqRegistry registry;
        OpenForWriting(registry);
        ASSERT_EQ(registry.Write([](CTqRegistryTransaction& t) {
            HRESULT result = S_OK;
            // The values alone take 400 * 200 = 80,000 bytes. The noise ends at 4096 + 60000 =
            // 64,096, so it falls on pages in use and does not merely lengthen the file.
            for (int i = 0; SUCCEEDED(result) && i < 400; ++i) {
                std::string key = "Key" + std::to_string(i) + "\\" + std::string(100, 'n');
                result = t.CreateKey(key);
                if (SUCCEEDED(result)) result = t.SetValue(key, "", std::string(200, 'v'));
            }
            return result;
        }),
                  S_OK);
    }
    // Pages after the first one, where the tree lives, overwritten with noise.
    FILE* file = fopen(m_path.c_str(), "r+b");
    ASSERT_NE(file, nullptr);
    // The first 4096 bytes hold SQLite's header. Left whole, they let the file still pass for a
    // database, so the damage is met further in.
    fseek(file, 4096, SEEK_SET);
    for (int i = 0; i < 60000; ++i) fputc((i * 131) & 0xFF, file);
    fclose(file);

    CTqRegistry registry;
    HRESULT result = registry.Open(m_path, Access::kRead);
    // The damage may show up while opening or not before the reading; either will do, as long as
    // the code is REG_E_CORRUPT.
    if (SUCCEEDED(result))
        result = registry.Read([](CTqRegistryTransaction& t) { return ReadWholeTree(t); });
    EXPECT_EQ(result, REG_E_CORRUPT);
    EXPECT_THAT(registry.Message(), HasSubstr(m_path));
}

TEST_F(RegistryTest, AnUnreadableDatabaseIsRefused) {
    {
        CTqRegistry registry;
        OpenForWriting(registry);
    }
    ASSERT_EQ(chmod(m_folder.Path().c_str(), 0755), 0);  // the unprivileged user may look in
    ASSERT_EQ(chmod(m_path.c_str(), 0), 0);
    // Root may read a file whatever its mode, so the attempt is made in a child that runs as an
    // unprivileged user. The child reports through its exit status, because a failed expectation
    // there would not reach this process.
    CForkedChild child(
        [this](CForkedChild&) {
            CTqRegistry registry;
            HRESULT result = registry.Open(m_path, Access::kRead);
            bool named = registry.Message().find(m_path) != std::string::npos &&
                         registry.Message().find("Permission denied") != std::string::npos;
            return result == REG_E_ACCESS_DENIED && named ? 0 : 1;
        },
        CForkedChild::User::kUnprivileged);
    EXPECT_EQ(child.Wait(), 0);
}

TEST_F(RegistryTest, ADatabaseLockedByAnotherProcessFailsAfterTheTimeOut) {
    CForkedChild holder([this](CForkedChild& self) {
        CTqRegistry registry;
        if (FAILED(registry.Open(m_path, Access::kWrite))) return 1;
        // The signal is sent from inside the callback, when the key is made but not committed, and
        // the wait for the release keeps the transaction, and with it the write lock, open.
        HRESULT result = registry.Write([&](CTqRegistryTransaction& t) {
            HRESULT made = t.CreateKey("Held");
            self.Signal();
            self.AwaitRelease();
            return made;
        });
        return result == S_OK ? 0 : 2;
    });
    // Without this wait the parent could write before the holder has the lock, and would succeed.
    ASSERT_TRUE(holder.AwaitSignal());

    CTqRegistry registry;
    ASSERT_EQ(registry.Open(m_path, Access::kWrite, 100ms), S_OK) << registry.Message();
    // Just the lower bound is checked, as a busy machine may take any time longer.
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(registry.Write([](CTqRegistryTransaction& t) { return t.CreateKey("Mine"); }),
              REG_E_LOCKED);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 100ms);
    EXPECT_EQ(registry.Message(), "registry database " + m_path +
                                      ": cannot begin a transaction: locked by another "
                                      "connection for longer than 100 ms");
    // Readers go on meanwhile, and see nothing of the unfinished write.
    EXPECT_EQ(registry.Read([](CTqRegistryTransaction& t) { return t.OpenKey("Held"); }),
              REG_E_NOT_FOUND);

    // The release must come before the wait, since the holder does not end until it is let go. The
    // same connection that timed out must then be able to write.
    holder.Release();
    EXPECT_EQ(holder.Wait(), 0);
    EXPECT_EQ(registry.Write([](CTqRegistryTransaction& t) { return t.CreateKey("Mine"); }), S_OK);
    EXPECT_EQ(registry.Read([](CTqRegistryTransaction& t) { return t.OpenKey("Held"); }), S_OK);
}

TEST_F(RegistryTest, AProcessThatDiesInARegistrationLeavesThePreviousOne) {
    // The parent has no connection open when it forks either child; SQLite connections must not be
    // carried across a fork.
    CForkedChild first([this](CForkedChild&) {
        CTqRegistry registry;
        HRESULT result = registry.Open(m_path, Access::kWrite);
        if (SUCCEEDED(result))
            result = registry.Write(
                [](CTqRegistryTransaction& t) { return WriteRegistration(t, "first"); });
        return result == S_OK ? 0 : 1;
    });
    ASSERT_EQ(first.Wait(), 0);
    CForkedChild dying([this](CForkedChild&) {
        CTqRegistry registry;
        if (FAILED(registry.Open(m_path, Access::kWrite))) return 1;
        // SIGKILL cannot be caught and runs no destructors, so the process gets no chance to roll
        // back. Whoever opens the database next has to cope with what it left.
        registry.Write([](CTqRegistryTransaction& t) {
            WriteRegistration(t, "second");
            kill(getpid(), SIGKILL);  // before the commit
            return S_OK;
        });
        return 2;
    });
    // Death by a signal is reported as 128 plus its number, here 128 + 9 = 137. A 2 would mean
    // that the child outlived the kill.
    EXPECT_EQ(dying.Wait(), 128 + SIGKILL);

    CTqRegistry registry;
    OpenForWriting(registry);
    std::string marker, problem;
    EXPECT_EQ(registry.Read([&](CTqRegistryTransaction& t) {
        return ReadRegistration(t, &marker, &problem);
    }),
              S_OK)
        << problem;
    EXPECT_EQ(marker, "first");
}

// Writes count registrations, marked "writer.i"; empty when all succeeded,
// else what failed. The busy time-out is long: on a loaded machine the
// writers queue for the lock, and these tests are about whole
// registrations, not about waiting.
std::string RegisterRepeatedly(const std::string& path, int writer, int count) {
    CTqRegistry registry;
    HRESULT result = registry.Open(path, Access::kWrite, 60s);
    // The loop stops at the first failure, so Message() below still belongs to it; when Open
    // failed, the loop does not run at all. The fourth marker of writer 2 is "2.3".
    for (int i = 0; SUCCEEDED(result) && i < count; ++i) {
        std::string marker = std::to_string(writer) + "." + std::to_string(i);
        result =
            registry.Write([&](CTqRegistryTransaction& t) { return WriteRegistration(t, marker); });
    }
    return SUCCEEDED(result) ? "" : "writer " + std::to_string(writer) + ": " + registry.Message();
}

// Reads the registration again and again while writing() says the writers
// are at work: every registration that the reader sees is whole and from
// one writer. Once they are done, the last one is whole too. (On a loaded
// machine the reader may not get to run until the writers are done.)
void ExpectWholeRegistrations(const std::string& path, const std::function<bool()>& writing) {
    CTqRegistry registry;
    // Opening for reading does not make the file, so this retries until some writer has done so.
    ASSERT_TRUE(WaitUntil([&] { return SUCCEEDED(registry.Open(path, Access::kRead)); }, 60s))
        << registry.Message();
    bool done;
    do {
        // Asked before the read, not after it: when done is true, the read that follows starts
        // after the last commit and must find a registration. In the other order the loop could
        // end on a read from before that commit.
        done = !writing();
        std::string marker, problem;
        HRESULT result = registry.Read(
            [&](CTqRegistryTransaction& t) { return ReadRegistration(t, &marker, &problem); });
        // During the writing any success code passes, because the file can exist before the first
        // registration is committed. Afterwards S_OK is required.
        ASSERT_TRUE(done ? result == S_OK : SUCCEEDED(result)) << problem << registry.Message();
    } while (!done);
}

TEST_F(RegistryTest, ProcessesRegisteringAtOnceLeaveWholeRegistrations) {
    constexpr int kWriters = 4, kRegistrations = 15;
    std::vector<std::unique_ptr<CForkedChild>> writers;
    for (int w = 0; w < kWriters; ++w) {
        writers.push_back(std::make_unique<CForkedChild>([this, w](CForkedChild&) {
            std::string failure = RegisterRepeatedly(m_path, w, kRegistrations);
            if (!failure.empty()) std::fprintf(stderr, "%s\n", failure.c_str());
            return failure.empty() ? 0 : 1;
        }));
    }
    std::vector<int> statuses(kWriters, -1);
    // Remembers who has ended, so that a child whose status was already collected is not asked
    // again. The loop below polls all the writers instead of stopping at the first that still
    // runs.
    std::vector<bool> ended(kWriters, false);
    ExpectWholeRegistrations(m_path, [&] {
        bool running = false;
        for (int w = 0; w < kWriters; ++w) {
            if (!ended[w]) ended[w] = writers[w]->HasEnded(&statuses[w]);
            running = running || !ended[w];
        }
        return running;
    });
    for (int w = 0; w < kWriters; ++w) {
        // Reached when an assertion made ExpectWholeRegistrations return early, with writers still
        // at work.
        if (!ended[w]) statuses[w] = writers[w]->Wait(60s);
        EXPECT_EQ(statuses[w], 0) << "writer " << w;
    }
}

// Each connection that opens a new file for writing switches it to the
// write-ahead log, which needs the file to itself for a moment; connections
// that try at once must take turns, not fail.
TEST_F(RegistryTest, ProcessesOpeningANewRegistryAtOnceAllOpenIt) {
    constexpr int kProcesses = 4, kRounds = 10;
    for (int round = 0; round < kRounds; ++round) {
        // A new name each round, because the switch to the write-ahead log happens on a new file;
        // ten rounds give the race more chances to occur.
        std::string path = m_folder.File("new" + std::to_string(round) + ".db");
        std::vector<std::unique_ptr<CForkedChild>> openers;
        for (int p = 0; p < kProcesses; ++p) {
            openers.push_back(std::make_unique<CForkedChild>([&path](CForkedChild& self) {
                // Holds the child back until all four exist, so that their opens fall close
                // together.
                if (!self.AwaitRelease()) return 2;
                CTqRegistry registry;
                HRESULT result = registry.Open(path, Access::kWrite);
                if (FAILED(result)) std::fprintf(stderr, "%s\n", registry.Message().c_str());
                return SUCCEEDED(result) ? 0 : 1;
            }));
        }
        // Two loops on purpose: waiting for each child right after its release would make them
        // open one after another.
        for (auto& opener : openers) opener->Release();
        for (auto& opener : openers) EXPECT_EQ(opener->Wait(), 0) << "round " << round;
    }
}

TEST_F(RegistryTest, ThreadsRegisteringAtOnceLeaveWholeRegistrations) {
    constexpr int kWriters = 6, kRegistrations = 10;
    // Starts at the full count instead of being raised by the threads, so the reader cannot see 0
    // before they have begun.
    std::atomic<int> running{kWriters};
    std::mutex mutex;
    std::vector<std::string> failures;
    // Declared after the counter, the mutex and the list, and so destroyed before them: the
    // threads are joined while what they refer to still exists.
    std::vector<std::jthread> writers;  // joined also when an assertion leaves early
    for (int w = 0; w < kWriters; ++w) {
        writers.emplace_back([&, w] {
            std::string failure = RegisterRepeatedly(m_path, w, kRegistrations);
            if (!failure.empty()) {
                std::lock_guard<std::mutex> lock(mutex);
                failures.push_back(failure);
            }
            // Comes after the writer's last commit, so a count of 0 means that all the
            // registrations are in.
            --running;
        });
    }
    ExpectWholeRegistrations(m_path, [&] { return running > 0; });
    // Joined here so that failures can be read below without the mutex.
    for (std::jthread& writer : writers) writer.join();
    EXPECT_THAT(failures, ::testing::ElementsAre());
}

}  // namespace
