// The operations on the tree of keys, inside one transaction.
#include <cstdint>

#include "platform/registry/registry_database.h"
#include "platform/registry/registry_names.h"
#include "platform/registry/registry_schema.h"
#include "platform/registry/registry_statement.h"
#include "tarquen/platform/registry.h"

namespace {

using KeyId = std::int64_t;

HRESULT InvalidPath(CTqRegistryDatabase& database, std::string_view path) {
    return database.Fail(E_INVALIDARG, "key path " + TqQuoteName(path) +
                                           " is not valid (an empty name or a zero character)");
}

HRESULT InvalidValueName(CTqRegistryDatabase& database, std::string_view name) {
    return database.Fail(E_INVALIDARG,
                         "value name " + TqQuoteName(name) + " is not valid (a zero character)");
}

HRESULT NoKey(CTqRegistryDatabase& database, std::string_view path) {
    return database.Fail(REG_E_NOT_FOUND, "no key " + TqQuoteName(path));
}

// The subkey of parent called name: S_OK with *child, S_FALSE when there is none.
HRESULT FindChild(CTqRegistryDatabase& database, KeyId parent, std::string_view name,
                  KeyId* child) {
    CTqRegistryStatement find(database,
                              "SELECT id FROM registry_key WHERE parent = ?1 AND folded_name = ?2");
    find.Bind(1, parent);
    find.Bind(2, TqFoldName(name));
    HRESULT result = find.Step("cannot be read");
    if (result == S_OK) *child = find.Integer(0);
    return result;
}

// The key at the end of names, from the root: S_OK with *key, S_FALSE when
// one of them is missing (*found then counts the keys that exist, and *key
// is the last of them).
HRESULT FindKey(CTqRegistryDatabase& database, const std::vector<std::string_view>& names,
                KeyId* key, std::size_t* found = nullptr) {
    *key = kRegistryRootKey;
    for (std::size_t i = 0; i < names.size(); ++i) {
        KeyId child;
        HRESULT result = FindChild(database, *key, names[i], &child);
        if (result != S_OK) {
            if (found != nullptr) *found = i;
            return result;
        }
        *key = child;
    }
    if (found != nullptr) *found = names.size();
    return S_OK;
}

// The key at path, which must exist: S_OK with *key, or a failure
// (E_INVALIDARG for a bad path, REG_E_NOT_FOUND for a missing key).
HRESULT ExistingKey(CTqRegistryDatabase& database, std::string_view path, KeyId* key) {
    std::vector<std::string_view> names;
    if (!TqSplitKeyPath(path, &names)) return InvalidPath(database, path);
    HRESULT result = FindKey(database, names, key);
    return result == S_FALSE ? NoKey(database, path) : result;
}

// The existing key at path that holds (or is to hold) the value name: as
// ExistingKey, once the name is valid (else E_INVALIDARG).
HRESULT KeyOfValue(CTqRegistryDatabase& database, std::string_view path, std::string_view name,
                   KeyId* key) {
    if (!TqIsValidValueName(name)) return InvalidValueName(database, name);
    return ExistingKey(database, path, key);
}

}  // namespace

HRESULT CTqRegistryTransaction::RequireWritable() {
    return m_writable
               ? S_OK
               : m_database.Fail(REG_E_ACCESS_DENIED, "cannot be changed in a read transaction");
}

HRESULT CTqRegistryTransaction::OpenKey(std::string_view path) {
    KeyId key;
    return ExistingKey(m_database, path, &key);
}

HRESULT CTqRegistryTransaction::CreateKey(std::string_view path) {
    HRESULT result = RequireWritable();
    if (FAILED(result)) return result;
    std::vector<std::string_view> names;
    if (!TqSplitKeyPath(path, &names)) return InvalidPath(m_database, path);
    KeyId key;
    std::size_t found;
    result = FindKey(m_database, names, &key, &found);
    if (result != S_FALSE) return FAILED(result) ? result : S_FALSE;
    for (std::size_t i = found; i < names.size(); ++i) {
        CTqRegistryStatement insert(m_database,
                                    "INSERT INTO registry_key (parent, name, folded_name) VALUES "
                                    "(?1, ?2, ?3) RETURNING id");
        insert.Bind(1, key);
        insert.Bind(2, names[i]);
        insert.Bind(3, TqFoldName(names[i]));
        result = insert.Step("cannot be written");
        if (result != S_OK) return FAILED(result) ? result : E_FAIL;
        key = insert.Integer(0);
    }
    return S_OK;
}

HRESULT CTqRegistryTransaction::SetValue(std::string_view path, std::string_view name,
                                         std::string_view data) {
    HRESULT result = RequireWritable();
    if (FAILED(result)) return result;
    KeyId key;
    result = KeyOfValue(m_database, path, name, &key);
    if (FAILED(result)) return result;
    CTqRegistryStatement set(m_database,
                             "INSERT INTO registry_value (key, name, folded_name, data) "
                             "VALUES (?1, ?2, ?3, ?4) "
                             "ON CONFLICT (key, folded_name) DO UPDATE SET data = excluded.data");
    set.Bind(1, key);
    set.Bind(2, name);
    set.Bind(3, TqFoldName(name));
    set.Bind(4, data);
    result = set.Step("cannot be written");
    return FAILED(result) ? result : S_OK;
}

HRESULT CTqRegistryTransaction::GetValue(std::string_view path, std::string_view name,
                                         std::string* data) {
    KeyId key;
    HRESULT result = KeyOfValue(m_database, path, name, &key);
    if (FAILED(result)) return result;
    CTqRegistryStatement get(m_database,
                             "SELECT data FROM registry_value WHERE key = ?1 AND folded_name = ?2");
    get.Bind(1, key);
    get.Bind(2, TqFoldName(name));
    result = get.Step("cannot be read");
    if (result == S_FALSE) {
        return m_database.Fail(REG_E_NOT_FOUND,
                               "no value " + TqQuoteName(name) + " in key " + TqQuoteName(path));
    }
    if (result == S_OK) data->assign(get.Text(0));
    return result;
}

HRESULT CTqRegistryTransaction::DeleteValue(std::string_view path, std::string_view name) {
    HRESULT result = RequireWritable();
    if (FAILED(result)) return result;
    KeyId key;
    result = KeyOfValue(m_database, path, name, &key);
    if (FAILED(result)) return result;
    CTqRegistryStatement remove(
        m_database, "DELETE FROM registry_value WHERE key = ?1 AND folded_name = ?2 RETURNING key");
    remove.Bind(1, key);
    remove.Bind(2, TqFoldName(name));
    return remove.Step("cannot be written");  // a row: one was removed
}

HRESULT CTqRegistryTransaction::EnumKeys(std::string_view path, std::vector<std::string>* names) {
    KeyId key;
    HRESULT result = ExistingKey(m_database, path, &key);
    if (FAILED(result)) return result;
    CTqRegistryStatement list(
        m_database, "SELECT name FROM registry_key WHERE parent = ?1 ORDER BY folded_name, name");
    list.Bind(1, key);
    names->clear();
    while ((result = list.Step("cannot be read")) == S_OK) names->emplace_back(list.Text(0));
    return FAILED(result) ? result : S_OK;
}

HRESULT CTqRegistryTransaction::EnumValues(std::string_view path,
                                           std::vector<TqRegistryValue>* values) {
    KeyId key;
    HRESULT result = ExistingKey(m_database, path, &key);
    if (FAILED(result)) return result;
    CTqRegistryStatement list(m_database,
                              "SELECT name, data FROM registry_value WHERE key = ?1 "
                              "ORDER BY folded_name, name");
    list.Bind(1, key);
    values->clear();
    while ((result = list.Step("cannot be read")) == S_OK) {
        values->push_back({std::string(list.Text(0)), std::string(list.Text(1))});
    }
    return FAILED(result) ? result : S_OK;
}

HRESULT CTqRegistryTransaction::DeleteTree(std::string_view path) {
    HRESULT result = RequireWritable();
    if (FAILED(result)) return result;
    std::vector<std::string_view> names;
    if (!TqSplitKeyPath(path, &names)) return InvalidPath(m_database, path);
    if (names.empty()) return m_database.Fail(E_INVALIDARG, "the root key cannot be deleted");
    KeyId key;
    result = FindKey(m_database, names, &key);
    if (result != S_OK) return result;
    // The whole subtree goes in one statement, so no key is ever left without
    // its parent and no depth limit applies; the values go with their keys.
    CTqRegistryStatement remove(m_database,
                                "WITH RECURSIVE tree (id) AS ("
                                "  SELECT ?1 UNION ALL"
                                "  SELECT registry_key.id FROM registry_key"
                                "  JOIN tree ON registry_key.parent = tree.id) "
                                "DELETE FROM registry_key WHERE id IN tree");
    remove.Bind(1, key);
    result = remove.Step("cannot be written");
    return FAILED(result) ? result : S_OK;
}
