/*
 * Conversions come in two layers: the Try functions report a value that does not convert through
 * their result, and the fatal forms call them and turn that report into VxError. Integers other
 * than immediates are read as a double first and then rounded, so text, doubles and empty share
 * one path. Text goes the other way: a number is formatted into the caller's scratch array, and
 * only the fatal form copies it into a process-wide list that is never freed.
 */
#include "value/convert.h"

#include <atomic>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "value/allocator.h"
#include "value/error.h"

namespace {

// Formatted numbers are kept for the life of the process, newest first, so
// that a text handed out stays valid whatever happens later on any thread.
struct KeptText {
    KeptText* link;
    char text[VxNumberTextBytes];
};
std::atomic<KeptText*> g_keptTexts{nullptr};

// Pushes without a lock. A failed exchange writes the current head into block->link, so the empty
// loop body retries with a fresh link. Nodes are never removed, so a head that was read stays
// valid.
const char* Keep(const char* text) {
    auto* block = static_cast<KeptText*>(VxMalloc(sizeof(KeptText)));
    std::memcpy(block->text, text, sizeof block->text);
    block->link = g_keptTexts.load(std::memory_order_relaxed);
    while (!g_keptTexts.compare_exchange_weak(block->link, block, std::memory_order_release,
                                              std::memory_order_relaxed)) {
    }
    return block->text;
}

// An integer as "%d"; a double as "%d" when it is integral within the int
// range, else as "%.15g".
void FormatNumber(data_any* v, char (&text)[VxNumberTextBytes]) {
    if (VxIsImmediate(v)) {
        std::snprintf(text, sizeof text, "%d", VxImmediateValue(v));
        return;
    }
    double x = VxAsDouble(v)->value;
    // The range test comes before int(x), since converting a double outside int is undefined. NaN
    // fails the comparisons and takes the other branch. 3.0 gives "3", 2.5 gives "2.5" and 3e9
    // gives "3000000000".
    if (x >= double(INT_MIN) && x <= double(INT_MAX) && x == std::trunc(x)) {
        std::snprintf(text, sizeof text, "%d", int(x));
    } else {
        std::snprintf(text, sizeof text, "%.15g", x);
    }
}

bool IsCSpace(char c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

// Empty, or one number with white space around it.
bool ParseWholeText(const char* text, double* out) {
    if (text[0] == '\0') {
        *out = 0.0;
        return true;
    }
    char* end = nullptr;
    double x = VxStrToDouble(text, &end);
    while (IsCSpace(*end)) ++end;
    // Anything left after the number refuses the text, such as the 2 in "1 2". Text of blanks
    // alone passes as 0, since strtod then consumes nothing.
    if (*end != '\0') return false;
    *out = x;
    return true;
}

// 2.5 gives 3 and -2.5 gives -3. NaN gives 0, and values beyond int are clamped before the cast.
int RoundHalfAwayFromZero(double x) {
    if (std::isnan(x)) return 0;
    double r = x >= 0 ? std::trunc(x + 0.5) : std::trunc(x - 0.5);
    if (r >= double(INT_MAX)) return INT_MAX;
    if (r <= double(INT_MIN)) return INT_MIN;
    return int(r);
}

}  // namespace

double VxStrToDouble(const char* text, char** end) {
    const char* comma = std::strchr(text, ',');
    if (comma == nullptr) return std::strtod(text, end);
    constexpr std::size_t kBufferBytes = 100;
    std::size_t length = strnlen(text, kBufferBytes);
    // Text with a comma must fit the buffer with its zero byte, so 99 characters at most; longer
    // text reports that nothing was read.
    if (length >= kBufferBytes) {
        *end = const_cast<char*>(text);
        return 0.0;
    }
    char copy[kBufferBytes];
    std::memcpy(copy, text, length + 1);
    for (char* c = copy; *c != '\0'; ++c) {
        if (*c == ',') *c = '.';
    }
    // Each comma was replaced by one character, so an offset in the copy holds in text too: "1,5
    // kg" ends at offset 3 in both.
    char* copy_end = nullptr;
    double x = std::strtod(copy, &copy_end);
    *end = const_cast<char*>(text) + (copy_end - copy);
    return x;
}

int VxTryFloatFromDataPtr(data_any* v, double* out) {
    if (v == nullptr) {
        *out = 0.0;
        return 1;
    }
    if (VxIsImmediate(v)) {
        *out = double(VxImmediateValue(v));
        return 1;
    }
    switch (VxBlockKind(v)) {
        case VxKindDouble:
            *out = VxAsDouble(v)->value;
            return 1;
        case VxKindString:
            return ParseWholeText(VxAsString(v)->text, out) ? 1 : 0;
        default:
            return 0;
    }
}

int VxTryIntFromDataPtr(data_any* v, int* out) {
    if (VxIsImmediate(v)) {
        *out = VxImmediateValue(v);
        return 1;
    }
    double x;
    if (!VxTryFloatFromDataPtr(v, &x)) return 0;
    *out = RoundHalfAwayFromZero(x);
    return 1;
}

double VxFloatFromDataPtr(data_any* v) {
    double x;
    if (!VxTryFloatFromDataPtr(v, &x)) {
        VxError(VxErrToDouble, "VxFloatFromDataPtr cannot convert value", nullptr);
    }
    return x;
}

int VxIntFromDataPtr(data_any* v) {
    int n;
    if (!VxTryIntFromDataPtr(v, &n)) {
        VxError(VxErrToDouble, "VxFloatFromDataPtr cannot convert value", nullptr);
    }
    return n;
}

const char* VxTryTextFromDataPtr(data_any* v, char (&scratch)[VxNumberTextBytes]) {
    if (v == nullptr) return "";
    if (VxIsImmediate(v) || VxBlockKind(v) == VxKindDouble) {
        FormatNumber(v, scratch);
        return scratch;
    }
    return VxBlockKind(v) == VxKindString ? VxAsString(v)->text : nullptr;
}

const char* VxStrFromDataPtr(data_any* v) {
    char scratch[VxNumberTextBytes];
    const char* text = VxTryTextFromDataPtr(v, scratch);
    if (text == nullptr) VxError(VxErrToString, "VxStrFromDataPtr cannot convert value", nullptr);
    // Only scratch dies with this call, so only a formatted number is copied; each such call keeps
    // a new block, even for a number seen before.
    return text == scratch ? Keep(scratch) : text;
}

int VxBinarySize(data_any* v) {
    if (v == nullptr) return 0;
    if (!VxIsBlock(v) || VxBlockKind(v) != VxKindBinary) {
        VxError(VxErrBadBlock, "VxBinarySize not passed a binary object", nullptr);
    }
    return int(VxAsBinary(v)->length);
}

int VxBinaryFromDataPtr(data_any* v, char** bytes) {
    // Also checks the kind, so the cast below sees only a binary or null.
    int length = VxBinarySize(v);
    *bytes = v == nullptr ? nullptr : reinterpret_cast<char*>(VxAsBinary(v)->bytes);
    return length;
}
