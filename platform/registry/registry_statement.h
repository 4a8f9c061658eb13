// Inside the platform library: one prepared statement of a registry
// database, with its values bound as parameters, finalised on destruction.
#ifndef TARQUEN_PLATFORM_REGISTRY_REGISTRY_STATEMENT_H
#define TARQUEN_PLATFORM_REGISTRY_REGISTRY_STATEMENT_H

#include <cstdint>
#include <string_view>

#include "platform/registry/registry_database.h"

struct sqlite3_stmt;

class CTqRegistryStatement {
  public:
    // Prepares sql on database; a failure is reported by the first Step.
    CTqRegistryStatement(CTqRegistryDatabase& database, const char* sql);
    ~CTqRegistryStatement();
    CTqRegistryStatement(const CTqRegistryStatement&) = delete;
    CTqRegistryStatement& operator=(const CTqRegistryStatement&) = delete;

    // Bind parameter index (from 1). The text is copied; a failure to bind
    // is reported by the next Step.
    void Bind(int index, std::string_view text);
    void Bind(int index, std::int64_t number);

    // Runs the statement to its next row. S_OK with a row, S_FALSE when it
    // is done, or the failure (recorded on the database) met while doing.
    HRESULT Step(const char* doing);

    // Columns of the current row (from 0); the text is lent until the next Step.
    std::string_view Text(int column) const;
    std::int64_t Integer(int column) const;

  private:
    CTqRegistryDatabase& m_database;
    sqlite3_stmt* m_statement = nullptr;
    int m_failure;  // the first failure of prepare or bind, or SQLITE_OK
};

#endif
