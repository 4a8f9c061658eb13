// Run-length packing of binaries: (count, byte) pairs, count 1 to 127, that
// expand in order to the bytes. Thread safe.
#ifndef TARQUEN_WIRE_PACKING_H
#define TARQUEN_WIRE_PACKING_H

// Writes the pairs for n bytes to out and returns their length, or -1 (out
// then holds scrap) once they would take more than limit bytes.
// REQUIRES: n >= 0; out has room for limit bytes.
int VxPackInto(const unsigned char* bytes, int n, char* out, int limit);

#endif
