// The value encoder: a value tree to its wire form (compact or plain) inside a
// length-prefixed message buffer. The value is only read. Thread safe for
// different values; a value must not change while it is encoded. The encoder
// limits neither a message's size nor its depth: receivers apply the limits.
#ifndef TARQUEN_WIRE_ENCODER_H
#define TARQUEN_WIRE_ENCODER_H

#include "value/value.h"
#include "wire/write_buffer.h"

// Allocates the message (4-byte big-endian payload length, then the payload),
// stores it in *buffer and returns its size. The caller releases it with VxFree.
// compact non-zero writes the compact form, 0 the plain form. Exhausted memory
// ends the process.
int VxEncodeMessage(data_any* value, int compact, char** buffer);

// VxEncodeMessage for code that serves clients: -1 (and *buffer untouched,
// nothing kept) when memory runs out or the message would pass 2^31 - 1
// bytes, instead of the end of the process.
int VxTryEncodeMessage(data_any* value, int compact, char** buffer);

// Appends the wire form of value (for an array, with all its elements). A
// block of a kind that has no wire form writes nothing. A tolerant buffer that
// cannot grow throws VxBufferFailed (see write_buffer.h).
void VxEncodeValue(VxWriteBuffer* out, data_any* value, int compact);

// Compact arrays of 5 or more slots: slots points at slot *index of an array of
// count slots. A run of 3 or more empty slots starting there is written as run
// pairs (42, k), k <= 127; then *index moves past the run and the result is 1.
// A shorter run writes nothing and gives 0. REQUIRES: 0 <= *index < count.
int VxEncodeEmptyRun(VxWriteBuffer* out, data_any** slots, int* index, int count);

// Packs a binary into (count, byte) pairs, count 1..127. When the pairs take no
// more bytes than the binary, *packed receives a new VxMalloc buffer (the caller
// releases it with VxFree), *packedLength its length, and the result is 1;
// otherwise the result is 0 and nothing is handed out. REQUIRES: a binary block.
int VxPackBinary(data_any* binary, char** packed, int* packedLength);

#endif
