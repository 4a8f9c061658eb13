// A status line on a terminal, rewritten in place at most once a second while
// a tool works, and erased before the tool prints its results.
#ifndef TARQUEN_TOOLS_PROGRESS_LINE_H
#define TARQUEN_TOOLS_PROGRESS_LINE_H

#include <chrono>
#include <cstdio>
#include <string>

// One thread.
class CProgressLine {
  public:
    // Writes to out, which must be a terminal and outlive this object.
    explicit CProgressLine(std::FILE* out);

    // True when a second has passed since the last line was shown (or since
    // this object was made): the time to Show the next one.
    bool Due() const;

    // Shows text in place of the line shown before.
    void Show(const std::string& text);

    // Erases the line shown, if any.
    void Clear();

  private:
    std::FILE* m_out;
    std::chrono::steady_clock::time_point m_lastShown;
    bool m_showing = false;
};

#endif
