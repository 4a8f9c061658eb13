#include "wire/read_cursor.h"

#include <cstring>

VxReadCursor VxMakeCursor(char* data, int length, const VxLimits& limits) {
    return VxReadCursor{0, data, length, false, 0, limits.maxDepth, limits.maxDecodedBytes};
}

int VxGetBytes(VxReadCursor* cursor, char* destination, int n) {
    const char* bytes = VxTakeBytes(cursor, n);
    if (bytes == nullptr) return 0;
    if (n > 0) std::memcpy(destination, bytes, std::size_t(n));
    return 1;
}
