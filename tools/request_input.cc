/*
 * Turns DATA words into a queue of sources and hands their values out one by one. Take fills the
 * queue, parsing literal values and files at once, while each "-" becomes a marker for lines. Read
 * walks the queue with m_next and calls ReadLine for a marker until the lines run out.
 */
#include "request_input.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

#include "json_value.h"

namespace {

// The whole file at path in *text, or false with the reason in *error.
bool ReadFile(const std::string& path, std::string* text, std::string* error) {
    std::unique_ptr<std::FILE, int (*)(std::FILE*)> file(std::fopen(path.c_str(), "rb"),
                                                         std::fclose);
    if (file != nullptr) {
        char buffer[65536];
        std::size_t got = 0;
        while ((got = std::fread(buffer, 1, sizeof buffer, file.get())) > 0)
            text->append(buffer, got);
        // fread gives 0 at the end of the file and on an error alike; ferror tells them apart. An
        // empty file counts as read, and its empty text goes to the JSON parser.
        if (!std::ferror(file.get())) return true;
    }
    *error = "cannot read @" + path + ": " + std::strerror(errno) +
             "; give the path of a readable file after @";
    return false;
}

// An empty line counts as blank too, and so does the lone "\r" that a CRLF file leaves.
bool IsBlank(const std::string& line) {
    return line.find_first_not_of(" \t\r") == std::string::npos;
}

}  // namespace

bool CRequestInput::Take(const std::vector<std::string>& words, bool linesFromTerminal,
                         std::string* error) {
    if (words.empty()) {
        if (linesFromTerminal) {
            *error =
                "no DATA given; give the command data of each request as JSON or @FILE, or - to "
                "type one JSON value a line";
            return false;
        }
        m_sources.push_back({true, CTqData()});
        return true;
    }
    for (std::size_t i = 0; i < words.size(); ++i) {
        const std::string& word = words[i];
        if (word == "-") {
            m_sources.push_back({true, CTqData()});
            continue;
        }
        std::string text = word;
        std::string label = "DATA " + std::to_string(i + 1);
        // An empty word is safe to index: word[0] is then '\0', and the word goes on to the
        // parser.
        if (word[0] == '@') {
            text.clear();
            if (!ReadFile(word.substr(1), &text, error)) return false;
            label = word;
        }
        Source source{false, CTqData()};
        if (!ParseJsonValue(text, &source.value, error)) {
            *error = label + ": " + *error + "; " + kJsonValueForms;
            return false;
        }
        m_sources.push_back(std::move(source));
    }
    return true;
}

CRequestInput::Next CRequestInput::Read(CTqData* value, std::string* error) {
    while (m_next < m_sources.size()) {
        Source& source = m_sources[m_next];
        if (!source.fromLines) {
            *value = source.value;
            ++m_next;
            return Next::kValue;
        }
        Next next = ReadLine(value, error);
        // A fault returns without moving m_next, so the next Read goes on with the line after the
        // bad one.
        if (next != Next::kEnd) return next;
        ++m_next;
    }
    return Next::kEnd;
}

CRequestInput::Next CRequestInput::ReadLine(CTqData* value, std::string* error) {
    std::string line;
    while (std::getline(m_lines, line)) {
        ++m_lineNumber;
        if (IsBlank(line)) continue;
        if (ParseJsonValue(line, value, error)) return Next::kValue;
        *error = "standard input line " + std::to_string(m_lineNumber) + ": " + *error + "; " +
                 kJsonValueForms + ", one value a line";
        return Next::kFault;
    }
    return Next::kEnd;
}
