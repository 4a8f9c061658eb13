#include "tarquen/platform/registration_script.h"

#include <optional>

namespace {

enum class CAction { kCreate, kReplace, kKeep, kValue };

struct CStatement {
    CAction action;
    std::string key;
    std::string name;                 // of a value statement
    std::optional<std::string> data;  // none: the key's default value is left alone
};

// The words of one line, read from its start.
class CLineReader {
  public:
    explicit CLineReader(std::string_view line) : m_rest(line) {}

    bool AtEnd() {
        SkipBlanks();
        return m_rest.empty();
    }

    // A word of letters.
    std::string Word() {
        SkipBlanks();
        std::size_t length = 0;
        while (length < m_rest.size() && IsLetter(m_rest[length])) ++length;
        std::string word(m_rest.substr(0, length));
        m_rest.remove_prefix(length);
        return word;
    }

    // A text in single quotes, its doubled quotes made single.
    bool Text(std::string* text) {
        SkipBlanks();
        if (m_rest.empty() || m_rest[0] != '\'') return false;
        text->clear();
        for (std::size_t i = 1; i < m_rest.size(); ++i) {
            if (m_rest[i] != '\'') {
                text->push_back(m_rest[i]);
            } else if (i + 1 < m_rest.size() && m_rest[i + 1] == '\'') {
                text->push_back('\'');
                ++i;
            } else {
                m_rest.remove_prefix(i + 1);
                return true;
            }
        }
        return false;
    }

    bool Equals() {
        SkipBlanks();
        if (m_rest.empty() || m_rest[0] != '=') return false;
        m_rest.remove_prefix(1);
        return true;
    }

  private:
    static bool IsLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
    void SkipBlanks() {
        while (!m_rest.empty() && (m_rest[0] == ' ' || m_rest[0] == '\t')) m_rest.remove_prefix(1);
    }

    std::string_view m_rest;
};

// line with every %Name% replaced; false, with *what, for an unknown or
// unclosed one.
bool Replace(std::string_view line, const std::vector<TqScriptReplacement>& replacements,
             std::string* replaced, std::string* what) {
    replaced->clear();
    for (std::size_t at = line.find('%'); at != std::string_view::npos; at = line.find('%')) {
        replaced->append(line.substr(0, at));
        std::size_t end = line.find('%', at + 1);
        if (end == std::string_view::npos) {
            *what = "a % without the % that closes its replacement";
            return false;
        }
        std::string_view name = line.substr(at + 1, end - at - 1);
        const TqScriptReplacement* found = nullptr;
        for (const TqScriptReplacement& replacement : replacements) {
            if (replacement.name == name) found = &replacement;
        }
        if (found == nullptr) {
            *what = "%" + std::string(name) + "% is not a replacement this script is given";
            return false;
        }
        for (char c : found->value) {
            replaced->push_back(c);
            if (c == '\'') replaced->push_back('\'');
        }
        line.remove_prefix(end + 1);
    }
    replaced->append(line);
    return true;
}

// Reads one statement; false, with *what, when the line is not one.
bool ReadStatement(std::string_view line, CStatement* statement, std::string* what) {
    CLineReader reader(line);
    std::string action = reader.Word();
    bool isValue = action == "value";
    if (action == "create") {
        statement->action = CAction::kCreate;
    } else if (action == "replace") {
        statement->action = CAction::kReplace;
    } else if (action == "keep") {
        statement->action = CAction::kKeep;
    } else if (!isValue) {
        *what = "a statement begins with create, replace, keep or value";
        return false;
    }
    if (!reader.Text(&statement->key) || (isValue && !reader.Text(&statement->name))) {
        *what = "a text in single quotes is missing or not closed";
        return false;
    }
    bool takesData = statement->action != CAction::kKeep;
    if (takesData && (isValue || !reader.AtEnd())) {
        std::string data;
        if (!reader.Equals() || !reader.Text(&data)) {
            *what = "\"= 'DATA'\" is missing or not closed";
            return false;
        }
        statement->data = std::move(data);
    }
    if (isValue) statement->action = CAction::kValue;
    if (!reader.AtEnd()) {
        *what = "more follows the statement";
        return false;
    }
    return true;
}

bool IsBlankOrComment(std::string_view line) {
    std::size_t first = line.find_first_not_of(" \t");
    return first == std::string_view::npos || line[first] == '#';
}

HRESULT ReadScript(std::string_view script, const std::vector<TqScriptReplacement>& replacements,
                   std::vector<CStatement>* statements, std::string* problem) {
    for (int number = 1; !script.empty(); ++number) {
        std::size_t end = script.find('\n');
        std::string_view line = script.substr(0, end);
        script.remove_prefix(end == std::string_view::npos ? script.size() : end + 1);
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (IsBlankOrComment(line)) continue;
        std::string replaced, what;
        CStatement statement{};
        if (!Replace(line, replacements, &replaced, &what) ||
            !ReadStatement(replaced, &statement, &what)) {
            *problem = "registration script line " + std::to_string(number) + ": " + what;
            return E_INVALIDARG;
        }
        statements->push_back(std::move(statement));
    }
    return S_OK;
}

HRESULT Register(CTqRegistryTransaction& registry, const CStatement& statement) {
    HRESULT result = S_OK;
    if (statement.action == CAction::kValue) {
        return registry.SetValue(statement.key, statement.name, *statement.data);
    }
    if (statement.action == CAction::kReplace) result = registry.DeleteTree(statement.key);
    if (SUCCEEDED(result)) result = registry.CreateKey(statement.key);
    if (SUCCEEDED(result) && statement.data) {
        result = registry.SetValue(statement.key, "", *statement.data);
    }
    return result;
}

HRESULT Unregister(CTqRegistryTransaction& registry, const CStatement& statement) {
    switch (statement.action) {
        case CAction::kCreate:
        case CAction::kReplace:
            return registry.DeleteTree(statement.key);
        case CAction::kKeep:
            return S_OK;
        case CAction::kValue:
            break;
    }
    HRESULT result = registry.DeleteValue(statement.key, statement.name);
    return result == REG_E_NOT_FOUND ? S_OK : result;
}

}  // namespace

HRESULT TqRunRegistrationScript(CTqRegistryTransaction& registry, std::string_view script,
                                const std::vector<TqScriptReplacement>& replacements,
                                TqScriptMode mode, std::string* problem) {
    problem->clear();
    std::vector<CStatement> statements;
    HRESULT result = ReadScript(script, replacements, &statements, problem);
    if (FAILED(result)) return result;
    if (mode == TqScriptMode::kRegister) {
        for (const CStatement& statement : statements) {
            result = Register(registry, statement);
            if (FAILED(result)) return result;
        }
    } else {
        for (auto statement = statements.rbegin(); statement != statements.rend(); ++statement) {
            result = Unregister(registry, *statement);
            if (FAILED(result)) return result;
        }
    }
    return S_OK;
}
