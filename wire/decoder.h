// The value decoder: a payload of either wire form (freely mixed) to a value
// tree. It never reads past length bytes, never allocates beyond what the
// bytes left can justify, and keeps to the limits; a payload that breaks any
// of them, or whose tree cannot be had for want of memory, yields the empty
// value with nothing leaked. Exhausted memory never ends the process here. The payload is scratch:
// decoding writes into it (run counts), so it is decoded once, by one thread.
// Different payloads may be decoded on several threads at once.
#ifndef TARQUEN_WIRE_DECODER_H
#define TARQUEN_WIRE_DECODER_H

#include "value/value.h"
#include "wire/limits.h"
#include "wire/read_cursor.h"

// Decodes the value that starts at payload[0]; bytes after it are ignored.
// The caller owns the result. A malformed payload (a field cut short, a count
// or length the rest cannot hold, a limit broken) gives the empty value, as do
// a null payload, a negative length and a tree that memory cannot hold.
data_any* VxDecodeMessage(char* payload, int length, const VxLimits& limits = VxLimits());

// Reads one value at the cursor (an array with all its elements) and leaves
// the cursor after it; the caller owns the result. On a malformed payload the
// result is the empty value, cursor->failed is set, and nothing built is kept;
// cursor->outOfMemory tells a block the allocator could not give.
// A run pair read here stands for one empty value (see docs/wire-format.md).
data_any* VxDecodeValue(VxReadCursor* cursor);

// Expands packedLength bytes of (count, byte) pairs into destination, which has
// length bytes and VxBinaryScratchBytes of scratch after them (as a block of
// VxNewUnfilledBinary has); positions no pair reaches are set to 0. Returns 1,
// or 0 when packedLength is odd or the pairs would expand past length bytes;
// nothing past the scratch bytes is ever written.
int VxUnpackBinary(const char* packed, char* destination, int packedLength, int length);

#endif
