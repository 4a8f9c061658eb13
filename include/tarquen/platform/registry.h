// The registry: a tree of keys under one root (the class root), kept in a
// SQLite database file that several threads and processes may use at once.
//
// A key path names a key by the names from the root down, separated by "\"
// ("CLSID\{...}\InprocServer32"); the empty path is the root. Key names and
// value names compare without regard to case (Unicode upper case, one
// character at a time) and are stored as they were first given. A name may
// hold any bytes except zero, and a key name no "\"; no part of a key path
// may be empty. Each key has named string values; the
// value whose name is empty is the key's default value. Value data may hold
// any bytes, zeros included, and is read back whole.
//
// Every operation runs in a transaction of CTqRegistry::Read or Write: a
// reader sees all of a writer's transaction or none of it, and a transaction
// that fails, or whose process ends before it commits, leaves nothing.
//
// Failures are HRESULTs; CTqRegistry::Message() then tells what failed and
// names the database file. A missing key or value is REG_E_NOT_FOUND.
#ifndef TARQUEN_PLATFORM_REGISTRY_H
#define TARQUEN_PLATFORM_REGISTRY_H

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "tarquen/platform/export.h"
#include "tarquen/platform/object_runtime.h"

// The key or value asked for is not there.
constexpr HRESULT REG_E_NOT_FOUND = HRESULT(0x80070002u);
// Opened for reading, and there is no database file (or it holds no registry yet).
constexpr HRESULT REG_E_DATABASE_MISSING = HRESULT(0x80070003u);
// The file or its folder may not be read or written, or a write was asked of
// a read transaction.
constexpr HRESULT REG_E_ACCESS_DENIED = HRESULT(0x80070005u);
// Another connection kept the database locked for longer than the time-out.
constexpr HRESULT REG_E_LOCKED = HRESULT(0x80070021u);
// The file is not a database, is corrupt, is another program's database or
// was made by a later version of this library.
constexpr HRESULT REG_E_CORRUPT = HRESULT(0x800703F1u);

// How long an operation waits for another connection's write to end.
constexpr std::chrono::milliseconds kRegistryBusyTimeout{5000};

// The database that hosts and the object runtime use: the path set by
// TqSetRegistryPath, else the environment variable TARQUEN_REGISTRY, else
// $XDG_DATA_HOME/tarquen/registry.db, else ~/.local/share/tarquen/registry.db.
// Empty when none of these can be found (no home folder). Thread safe.
TQ_PLATFORM_EXPORT std::string TqRegistryPath();

// Makes path the result of TqRegistryPath() for the whole process (tools do
// this for --registry PATH); the empty path restores the default. Thread safe.
TQ_PLATFORM_EXPORT void TqSetRegistryPath(std::string path);

struct TqRegistryValue {
    std::string name;  // empty for the default value
    std::string data;

    friend bool operator==(const TqRegistryValue&, const TqRegistryValue&) = default;
};

class CTqRegistryDatabase;

// The operations on keys and values, valid only inside the body of
// CTqRegistry::Read or Write. The operations that change the tree fail with
// REG_E_ACCESS_DENIED in a read transaction. Every operation fails with
// E_INVALIDARG for a path or name that breaks the rules above.
class TQ_PLATFORM_EXPORT CTqRegistryTransaction {
  public:
    CTqRegistryTransaction(const CTqRegistryTransaction&) = delete;
    CTqRegistryTransaction& operator=(const CTqRegistryTransaction&) = delete;

    // S_OK when the key exists, REG_E_NOT_FOUND when it does not.
    HRESULT OpenKey(std::string_view path);

    // Makes the key and every missing key above it. S_OK when the key was
    // made, S_FALSE when it existed (its stored name is kept).
    HRESULT CreateKey(std::string_view path);

    // Sets the value name of the key (its default value for the empty name)
    // to data. REG_E_NOT_FOUND when the key does not exist.
    HRESULT SetValue(std::string_view path, std::string_view name, std::string_view data);

    // Copies the value name of the key into *data. REG_E_NOT_FOUND when the
    // key or the value does not exist. REQUIRES: data is not null.
    HRESULT GetValue(std::string_view path, std::string_view name, std::string* data);

    // Removes the value name of the key. S_OK when it was removed, S_FALSE
    // when the key has no such value; REG_E_NOT_FOUND when the key does not exist.
    HRESULT DeleteValue(std::string_view path, std::string_view name);

    // Replaces *names with the names of the key's subkeys in case-insensitive
    // order. REG_E_NOT_FOUND when the key does not exist. REQUIRES: names is not null.
    HRESULT EnumKeys(std::string_view path, std::vector<std::string>* names);

    // Replaces *values with the key's values, the default value (when set)
    // first, then by case-insensitive name. REG_E_NOT_FOUND when the key does
    // not exist. REQUIRES: values is not null.
    HRESULT EnumValues(std::string_view path, std::vector<TqRegistryValue>* values);

    // Removes the key with all its subkeys and all their values. S_OK when it
    // was removed, S_FALSE when it did not exist; E_INVALIDARG for the root.
    HRESULT DeleteTree(std::string_view path);

  private:
    friend class CTqRegistry;
    CTqRegistryTransaction(CTqRegistryDatabase& database, bool writable)
        : m_database(database), m_writable(writable) {}

    // Fails unless this is a write transaction.
    HRESULT RequireWritable();

    CTqRegistryDatabase& m_database;
    bool m_writable;
};

// One connection to a registry database. An object belongs to one thread at
// a time; any number of objects, in threads or processes, may use one
// database at once.
class TQ_PLATFORM_EXPORT CTqRegistry {
  public:
    enum class Access { kRead, kWrite };
    using Body = std::function<HRESULT(CTqRegistryTransaction&)>;

    CTqRegistry();
    ~CTqRegistry();  // closes the connection
    CTqRegistry(const CTqRegistry&) = delete;
    CTqRegistry& operator=(const CTqRegistry&) = delete;

    // Opens the database at path (closing any database opened before).
    // kRead: the file must exist and hold a registry (REG_E_DATABASE_MISSING
    // otherwise). kWrite: a missing file is made with an empty tree, with the
    // missing folders above it (mode 0700). busyTimeout bounds every wait for
    // another connection. Failures: REG_E_ACCESS_DENIED, REG_E_CORRUPT,
    // REG_E_LOCKED, E_INVALIDARG for an empty path, E_FAIL for other failures.
    HRESULT Open(const std::string& path, Access access,
                 std::chrono::milliseconds busyTimeout = kRegistryBusyTimeout);

    // Runs body in one read transaction: it sees one state of the tree
    // throughout, and never a part of another connection's write. Returns
    // body's result, or the failure to begin or end the transaction;
    // E_OUTOFMEMORY when body or an operation runs out of memory.
    // E_UNEXPECTED when the registry is not open or a transaction of it is
    // already running (body is then not called).
    HRESULT Read(const Body& body);

    // Runs body in one write transaction, waiting (up to the time-out) for
    // other writers to finish. It commits when body succeeds and rolls back
    // when body fails or throws, or when committing fails; returns body's
    // result or that failure, as Read does. E_UNEXPECTED as for Read, and
    // when the registry was opened for kRead.
    HRESULT Write(const Body& body);

    // What the latest failure since Open, Read or Write began was, naming the
    // database file; empty when nothing failed.
    const std::string& Message() const;

  private:
    HRESULT Run(bool writable, const Body& body);

    std::unique_ptr<CTqRegistryDatabase> m_database;
};

#endif
