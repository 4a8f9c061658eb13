// Run-length packing of binaries: (count, byte) pairs, count 1 to 127, that
// expand in order to the bytes. Thread safe.
#ifndef TARQUEN_WIRE_PACKING_H
#define TARQUEN_WIRE_PACKING_H

// The number of bytes the pairs for n bytes take, or -1 once that is known to
// exceed limit. REQUIRES: n >= 0.
int VxPackedLength(const unsigned char* bytes, int n, int limit);

// Writes the pairs for n bytes to out, which has VxPackedLength bytes of room.
void VxWritePairs(const unsigned char* bytes, int n, char* out);

#endif
