// The fatal error reporter of the value library.
#ifndef TARQUEN_VALUE_ERROR_H
#define TARQUEN_VALUE_ERROR_H

enum VxErrorCode {
    VxErrNoMemory = 0,
    VxErrToDouble = 4113,
    VxErrToString = 4114,
    VxErrNotArray = 4116,
    VxErrBadBlock = 4135,
    VxErrBadSize = 4140,  // a negative or oversized count, length or index
    VxErrBadUse = 4150,   // a call the module's contract forbids, that cannot go on
};

// Writes "Tarquen Internal Error" and the report to standard error, then ends
// the process with VxExitStatus(code). message and context may be null.
// Thread safe. Does not return.
[[noreturn]] void VxError(int code, const char* message, const char* context);

// The exit status a code gives: its low 8 bits, or 255 where those are 0 (so
// that no fatal report ends with the success status 0).
int VxExitStatus(int code);

// Composes the report into out (always terminated, never overrun) and returns
// its length. Exposed for tests.
int VxFormatReport(char* out, int size, int code, const char* message, const char* context);

#endif
