/*
 * Formats one fixed moment at several log levels and compares whole lines, so the field order, the
 * spacing and the trailing Z for UTC are all pinned down.
 */
#include "log_line.h"

#include <gtest/gtest.h>

#include <chrono>

#include "tarquen/tq_listener.h"

namespace {

using namespace std::chrono;

TEST(LogLine, TimestampInUtcToTheMillisecondThenLevelThenText) {
    // The single-digit parts show the zero padding: 5:14:3 and 7 ms must print as 05:14:03.007.
    const system_clock::time_point when =
        sys_days{year{2026} / 12 / 22} + hours{5} + minutes{14} + seconds{3} + milliseconds{7};
    struct Case {
        int level;
        const char* line;
    };
    const Case cases[] = {
        {tqLogInfo, "2026-12-22T05:14:03.007Z info connection 3 from 127.0.0.1"},
        {tqLogWarning, "2026-12-22T05:14:03.007Z warning connection 3 from 127.0.0.1"},
        {tqLogError, "2026-12-22T05:14:03.007Z error connection 3 from 127.0.0.1"},
        {42, "2026-12-22T05:14:03.007Z info connection 3 from 127.0.0.1"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FormatLogLine(when, c.level, "connection 3 from 127.0.0.1"), c.line);
    }
}

}  // namespace
