#include "wire/read_cursor.h"

#include <cstring>

VxReadCursor VxMakeCursor(char* data, int length, const VxLimits& limits) {
    return VxReadCursor{0, data, length, false, 0, limits.maxDepth, limits.maxDecodedBytes};
}

int VxGetInt32(VxReadCursor* cursor, int* out) {
    if (cursor->failed || VxBytesLeft(cursor) < 4) return VxFail(cursor);
    const auto* p = reinterpret_cast<const unsigned char*>(cursor->data + cursor->position);
    *out = int(std::uint32_t(p[0]) << 24 | std::uint32_t(p[1]) << 16 | std::uint32_t(p[2]) << 8 |
               std::uint32_t(p[3]));
    cursor->position += 4;
    return 1;
}

const char* VxTakeBytes(VxReadCursor* cursor, int n) {
    if (cursor->failed || n < 0 || n > VxBytesLeft(cursor)) {
        VxFail(cursor);
        return nullptr;
    }
    const char* bytes = cursor->data + cursor->position;
    cursor->position += n;
    return bytes;
}

int VxGetBytes(VxReadCursor* cursor, char* destination, int n) {
    const char* bytes = VxTakeBytes(cursor, n);
    if (bytes == nullptr) return 0;
    if (n > 0) std::memcpy(destination, bytes, std::size_t(n));
    return 1;
}
