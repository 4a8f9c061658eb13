// The value encoder: a value tree to its wire form (compact or plain) inside a
// length-prefixed message buffer. The value is only read. Thread safe for
// different values.
#ifndef TARQUEN_WIRE_ENCODER_H
#define TARQUEN_WIRE_ENCODER_H

#include "value/value.h"

// The encoder's output buffer while it works.
struct VxWriteBuffer {
    int capacity;  // bytes allocated
    int length;    // bytes written so far
    char* data;    // VxMalloc block of capacity bytes
};

// Allocates the message (4-byte big-endian payload length, then the payload),
// stores it in *buffer and returns its size. The caller releases it with VxFree.
int VxEncodeMessage(data_any* value, int compact, char** buffer);

#endif
