// The command data of tqclient's requests, taken from its DATA words in
// order: a JSON value written out, @FILE for one JSON value in a file, or "-"
// for one JSON value a line from standard input (blank lines are skipped).
#ifndef TARQUEN_TOOLS_REQUEST_INPUT_H
#define TARQUEN_TOOLS_REQUEST_INPUT_H

#include <cstddef>
#include <istream>
#include <string>
#include <vector>

#include "tarquen/tq_data.h"

// One thread.
class CRequestInput {
  public:
    // lines stands for standard input; it must outlive this object.
    explicit CRequestInput(std::istream& lines) : m_lines(lines) {}

    // Takes the DATA words; without any, lines are read when they do not come
    // from a terminal. Values written out and files are read and parsed now,
    // so that a fault sends nothing; lines are read as Read reaches them.
    // Returns false with a one-line reason that names the word or the file.
    bool Take(const std::vector<std::string>& words, bool linesFromTerminal, std::string* error);

    enum class Next { kValue, kEnd, kFault };

    // The next value: kValue with *value filled, kEnd after the last one, or
    // kFault with a one-line reason in *error for a line that is not a value.
    Next Read(CTqData* value, std::string* error);

  private:
    struct Source {
        bool fromLines;
        CTqData value;  // when not fromLines
    };

    Next ReadLine(CTqData* value, std::string* error);

    std::istream& m_lines;
    std::vector<Source> m_sources;
    std::size_t m_next = 0;
    long long m_lineNumber = 0;
};

#endif
