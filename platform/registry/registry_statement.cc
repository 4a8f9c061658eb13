#include "platform/registry/registry_statement.h"

#include <sqlite3.h>

CTqRegistryStatement::CTqRegistryStatement(CTqRegistryDatabase& database, const char* sql)
    : m_database(database) {
    m_failure = sqlite3_prepare_v2(database.Handle(), sql, -1, &m_statement, nullptr);
}

CTqRegistryStatement::~CTqRegistryStatement() {
    sqlite3_finalize(m_statement);
}

void CTqRegistryStatement::Bind(int index, std::string_view text) {
    if (m_failure != SQLITE_OK) return;
    // A null address would bind SQL NULL instead of the empty text.
    const char* bytes = text.data() != nullptr ? text.data() : "";
    m_failure =
        sqlite3_bind_text64(m_statement, index, bytes, text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
}

void CTqRegistryStatement::Bind(int index, std::int64_t number) {
    if (m_failure != SQLITE_OK) return;
    m_failure = sqlite3_bind_int64(m_statement, index, number);
}

HRESULT CTqRegistryStatement::Step(const char* doing) {
    int code = m_failure != SQLITE_OK ? m_failure : sqlite3_step(m_statement);
    if (code == SQLITE_ROW) return S_OK;
    if (code == SQLITE_DONE) return S_FALSE;
    return m_database.FailSqlite(code, doing);
}

std::string_view CTqRegistryStatement::Text(int column) const {
    // A text's bytes are read before its length, as SQLite asks.
    auto text = reinterpret_cast<const char*>(sqlite3_column_text(m_statement, column));
    int length = sqlite3_column_bytes(m_statement, column);
    return text == nullptr ? std::string_view() : std::string_view(text, std::size_t(length));
}

std::int64_t CTqRegistryStatement::Integer(int column) const {
    return sqlite3_column_int64(m_statement, column);
}
