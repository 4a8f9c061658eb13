// The encoder's growing output buffer and the writers that append to it.
// Every multi-byte number is written big-endian. A buffer belongs to one
// thread at a time.
#ifndef TARQUEN_WIRE_WRITE_BUFFER_H
#define TARQUEN_WIRE_WRITE_BUFFER_H

struct VxWriteBuffer {
    int capacity;  // bytes allocated
    int length;    // bytes written so far
    char* data;    // VxMalloc block of capacity bytes
    // A buffer that cannot grow ends the process, or, when tolerant, throws
    // VxBufferFailed (VxTryEncodeMessage's buffers, which catch it).
    bool tolerant = false;
};

// Thrown by a tolerant buffer that cannot grow: memory ran out, or the message
// would pass 2^31 - 1 bytes. The buffer is then as it was before the request.
// The writers assume room, so the whole encoding unwinds instead of checking
// at each of them.
struct VxBufferFailed {};

// Makes room for n more bytes: doubles the capacity until length + n fits and
// moves the block with VxRealloc. A buffer that would pass 2^31 - 1 bytes ends
// the process with VxErrBadSize, as exhausted memory does with VxErrNoMemory
// (a tolerant buffer throws instead). REQUIRES: n >= 0.
void VxReserve(VxWriteBuffer* out, int n);

// bytes of scratch for the encoder to use beside out (the caller releases it
// with VxFree), had as out's own growth is: exhausted memory ends the process,
// or for a tolerant buffer throws VxBufferFailed. REQUIRES: bytes >= 0.
void* VxBufferScratch(const VxWriteBuffer* out, int bytes);

// Appends n bytes. REQUIRES: n >= 0.
void VxPutBytes(VxWriteBuffer* out, const void* bytes, int n);

// Appends the low 8 bits of b.
inline void VxPutByte(VxWriteBuffer* out, int b) {
    if (out->length == out->capacity) VxReserve(out, 1);
    out->data[out->length++] = char(b);
}

// Writes n big-endian at destination (4 bytes).
inline void VxStoreInt32(char* destination, int n) {
    unsigned u = unsigned(n);
    destination[0] = char(u >> 24);
    destination[1] = char(u >> 16);
    destination[2] = char(u >> 8);
    destination[3] = char(u);
}

// Room for n more bytes at out->data + out->length (the caller then adds what
// it wrote to length). REQUIRES: n >= 0.
inline char* VxRoom(VxWriteBuffer* out, int n) {
    if (n > out->capacity - out->length) VxReserve(out, n);
    return out->data + out->length;
}

// Appends n as a big-endian 32-bit field.
inline void VxPutInt32(VxWriteBuffer* out, int n) {
    VxStoreInt32(VxRoom(out, 4), n);
    out->length += 4;
}

// Appends a count byte and the text's characters. REQUIRES: strlen(text) <= 255.
void VxPutShortText(VxWriteBuffer* out, const char* text);

// Appends strlen(text) + 1 as a 32-bit field, the characters and a zero byte.
void VxPutLongText(VxWriteBuffer* out, const char* text);

// The two text writers for a text whose length the caller already knows.
// REQUIRES: length is the text's length; at most 255 for the short form.
void VxPutShortText(VxWriteBuffer* out, const char* text, int length);
void VxPutLongText(VxWriteBuffer* out, const char* text, int length);

#endif
