// The value decoder: a payload of either wire form (freely mixed) to a value
// tree. It never reads past length bytes, never allocates beyond what the
// bytes left can justify, and keeps to the limits; a payload that breaks any
// of them yields the empty value with nothing leaked. The payload is scratch:
// decoding writes into it (run counts), so it is decoded once, by one thread.
#ifndef TARQUEN_WIRE_DECODER_H
#define TARQUEN_WIRE_DECODER_H

#include "value/value.h"
#include "wire/limits.h"

// Decodes the value that starts at payload[0]; bytes after it are ignored.
// The caller owns the result.
data_any* VxDecodeMessage(char* payload, int length, const VxLimits& limits = VxLimits());

#endif
