#include "wire/write_buffer.h"

#include <climits>
#include <cstring>

#include "value/allocator.h"
#include "value/error.h"

namespace {

[[noreturn]] void TooLarge(const VxWriteBuffer* out) {
    if (out->tolerant) throw VxBufferFailed();
    VxError(VxErrBadSize, "VxEncodeMessage message too large", nullptr);
}

}  // namespace

void VxReserve(VxWriteBuffer* out, int n) {
    if (n > INT_MAX - out->length) TooLarge(out);
    int needed = out->length + n;
    if (needed <= out->capacity) return;
    long long capacity = out->capacity > 0 ? out->capacity : 1;
    while (capacity < needed) capacity *= 2;
    if (capacity > INT_MAX) capacity = INT_MAX;
    void* grown = out->tolerant ? VxTryRealloc(out->data, int(capacity))
                                : VxRealloc(out->data, int(capacity));
    if (grown == nullptr) throw VxBufferFailed();
    out->data = static_cast<char*>(grown);
    out->capacity = int(capacity);
}

void* VxBufferScratch(const VxWriteBuffer* out, int bytes) {
    if (!out->tolerant) return VxMalloc(bytes);
    void* scratch = VxTryMalloc(bytes);
    if (scratch == nullptr) throw VxBufferFailed();
    return scratch;
}

void VxPutBytes(VxWriteBuffer* out, const void* bytes, int n) {
    char* at = VxRoom(out, n);
    if (n > 0) std::memcpy(at, bytes, std::size_t(n));
    out->length += n;
}

void VxPutShortText(VxWriteBuffer* out, const char* text, int length) {
    char* at = VxRoom(out, 1 + length);
    at[0] = char(length);
    std::memcpy(at + 1, text, std::size_t(length));
    out->length += 1 + length;
}

void VxPutShortText(VxWriteBuffer* out, const char* text) {
    VxPutShortText(out, text, int(std::strlen(text)));
}

void VxPutLongText(VxWriteBuffer* out, const char* text, int length) {
    if (length > INT_MAX - 5) TooLarge(out);
    char* at = VxRoom(out, 5 + length);
    VxStoreInt32(at, length + 1);
    std::memcpy(at + 4, text, std::size_t(length));
    at[4 + length] = '\0';
    out->length += 5 + length;
}

void VxPutLongText(VxWriteBuffer* out, const char* text) {
    VxPutLongText(out, text, int(std::strlen(text)));
}
