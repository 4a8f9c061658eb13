/*
 * Turns a moment, a level and a text into one UTC log line; PrintLogLine takes the current time,
 * has FormatLogLine build the line and passes it on with its newline in a single write.
 */
#include "log_line.h"

#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "tarquen/tq_listener.h"

namespace {

const char* LevelName(int level) {
    switch (level) {
        case tqLogWarning:
            return "warning";
        case tqLogError:
            return "error";
        default:
            return "info";
    }
}

}  // namespace

std::string FormatLogLine(std::chrono::system_clock::time_point when, int level, const char* text) {
    using namespace std::chrono;
    std::time_t seconds = system_clock::to_time_t(when);
    // strftime has no field for fractions, so the part below a second is cut out here: 3127 ms
    // since the epoch leaves 127, printed as ".127Z", and 7 is padded to ".007Z".
    auto milliseconds = duration_cast<std::chrono::milliseconds>(when.time_since_epoch()) % 1000;
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y-%m-%dT%H:%M:%S", &utc);
    char fraction[8];
    std::snprintf(fraction, sizeof fraction, ".%03dZ", int(milliseconds.count()));
    return std::string(stamp) + fraction + " " + LevelName(level) + " " + text;
}

void PrintLogLine(int level, const char* text) {
    std::string line = FormatLogLine(std::chrono::system_clock::now(), level, text) + "\n";
    // One write per line; a short write to a full pipe is left as it is.
    ssize_t written = write(STDERR_FILENO, line.data(), line.size());
    (void)written;
}
