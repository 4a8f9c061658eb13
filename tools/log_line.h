// The lines that tqserve --verbose writes: each of the listener's log lines
// on standard error, after a UTC timestamp and the level's name:
//
//   2026-12-22T05:14:03.127Z warning connection 3 closed: frame too large
#ifndef TARQUEN_TOOLS_LOG_LINE_H
#define TARQUEN_TOOLS_LOG_LINE_H

#include <chrono>
#include <string>

// The line for text at level (a TqLogLevel; others read as "info") logged at
// when, without a newline.
std::string FormatLogLine(std::chrono::system_clock::time_point when, int level, const char* text);

// A log hook for CTqListener::SetLogHook: writes FormatLogLine(now, level,
// text) and a newline to standard error in one write, so that lines of
// several threads never mix. Thread safe.
void PrintLogLine(int level, const char* text);

#endif
