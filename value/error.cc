/*
 * Turns a code and two optional texts into a short report on standard error, then ends the
 * process. VxError composes the report in a stack buffer through VxFormatReport and takes the
 * status from VxExitStatus; those two helpers return normally.
 */
#include "value/error.h"

#include <cstdio>
#include <cstdlib>

namespace {
constexpr int kReportBytes = 2000;
constexpr const char kCaption[] = "Tarquen Internal Error";

bool Present(const char* text) {
    return text != nullptr && text[0] != '\0';
}
}  // namespace

// The code is printed only when message is null or empty. With size 2000, a report of 2500
// characters is cut and gives 1999.
int VxFormatReport(char* out, int size, int code, const char* message, const char* context) {
    int n;
    if (Present(message) && Present(context)) {
        n = std::snprintf(out, size, "VxError: %s: %s\n", context, message);
    } else if (Present(message)) {
        n = std::snprintf(out, size, "VxError: %s\n", message);
    } else if (Present(context)) {
        n = std::snprintf(out, size, "VxError: %s: Error %d\n", context, code);
    } else {
        n = std::snprintf(out, size, "VxError: Error %d\n", code);
    }
    // snprintf truncates; report what is really in the buffer.
    return n < 0 ? 0 : (n < size ? n : size - 1);
}

// 4113 is 0x1011, so it gives 17; 0 and 256 both give 255.
int VxExitStatus(int code) {
    int status = code & 0xFF;
    return status == 0 ? 255 : status;
}

void VxError(int code, const char* message, const char* context) {
    char report[kReportBytes];
    int length = VxFormatReport(report, kReportBytes, code, message, context);
    // One write per line, so reports of two threads do not mix within a line.
    std::fprintf(stderr, "%s\n", kCaption);
    std::fwrite(report, 1, std::size_t(length), stderr);
    std::fflush(stderr);
    std::exit(VxExitStatus(code));
}
